// Top-level windows on GTK: a GtkWindow around a box that holds a menu bar, if any, and the
// hosted view between its bars.
#include "platform/gtk/gtk_window.h"

#include "platform/gtk/certificate_dialogs.h"
#include "platform/gtk/gtk_download_bar.h"
#include "platform/gtk/gtk_find_bar.h"
#include "platform/gtk/gtk_prompt_bar.h"
#include "platform/gtk/gtk_screen.h"
#include "platform/gtk/system_icon.h"

#include <memory>
#include <optional>
#include <string>

namespace tarvisk::platform {
namespace {

// Owns one GtkWindow and turns its signals into calls on the client. The handlers get `this` as
// their data, so the object must stay at one address and they must be disconnected before it goes.
// Input from the hosted view goes through handlers that host_view connects and disconnect_view
// takes off again. The end comes one of two ways: GTK destroys the window and on_destroy tells the
// client, or the owner deletes this object and the client hears nothing.
class gtk_native_window final : public native_window {
 public:
  // `client` is kept by reference and must outlive this object. The window is built here but stays
  // unseen until show().
  explicit gtk_native_window(native_window_client& client)
      : client_(client),
        find_bar_(gtk::make_find_bar()),
        prompt_bar_(gtk::make_prompt_bar()),
        download_bar_(gtk::make_download_bar()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  }

  // After on_destroy has run, `window_` is nullptr and nothing is left to take down. Otherwise the
  // handlers come off before gtk_widget_destroy, whose "destroy" signal would reach on_destroy and
  // the client.
  ~gtk_native_window() override {
    certificate_dialogs_.reset();
    if (!window_) return;
    // Destroyed by its owner rather than by GTK: the client hears nothing of it.
    disconnect_view();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  GtkBox* content() const { return GTK_BOX(content_); }

  void set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  // The default size counts when the window is first shown, and a visible window has to be resized
  // as well. Fractions are cut off: 800.9 becomes 800.
  void set_inner_size(logical_size size) override {
    // GTK's application pixels are logical pixels: GTK applies the monitor's scale itself.
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    if (gtk_widget_get_visible(window_)) gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  void set_position(logical_point position) override {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x),
                    static_cast<int>(position.y));
  }
  void set_resizable(bool resizable) override {
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
  }
  // `icon_` changes only after the conversion worked, so a refused image leaves both the window's
  // icon and icon() as they were. GTK takes its own reference to the pixbuf.
  status set_icon(const context::window_icon& icon) override {
    result<gtk::pixbuf_ptr> pixbuf = gtk::make_system_icon(icon);
    if (!pixbuf) return pixbuf.failure();
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.value().get());
    icon_ = icon;
    return ok_status();
  }

  // Replaces any view hosted before, connects the new one's input and builds a fresh column: top
  // bars, view, bottom bars. The prompt, find and download bars are the same widgets for every
  // view and only move into the new boxes. `zoom_input` decides whether wheel and pinch are
  // reported to the client at all.
  void host_view(native_view view, bool zoom_input) override {
    remove_view();
    view_ = gtk::widget_of(view);
    // A view with nothing to show (a test's) leaves the window empty.
    if (!view_) return;
    // After the view's own handler: that one gives the key to the page first, and hands it back
    // here only when the page did not cancel it.
    g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_view_key_press), this);
    // GDK delivers only the events in a widget's mask; without this the handler below could stay
    // silent.
    gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button_press), this);
    if (zoom_input) {
      gtk_widget_add_events(view_, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
      // Connected before the view's own handlers run, so a zooming wheel never scrolls the page.
      g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
      // The gesture is not owned by the view: this reference is ours, and disconnect_view gives it
      // back.
      pinch_ = gtk_gesture_zoom_new(view_);
      // In the capture phase the gesture sees the touches before the view handles them.
      gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch_), GTK_PHASE_CAPTURE);
      g_signal_connect(pinch_, "begin", G_CALLBACK(on_pinch_begin), this);
      g_signal_connect(pinch_, "scale-changed", G_CALLBACK(on_pinch_scale), this);
    }
    gtk::set_focus_target(*find_bar_, view_);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A widget can have only one parent, and destroying a box destroys what is in it. So the bars
    // leave their old boxes before those are destroyed below; each bar object's own hold on its
    // widget keeps it alive in between. On the first call there is no parent to leave.
    for (GtkWidget* bar :
         {gtk::widget_of(*prompt_bar_), gtk::widget_of(*find_bar_),
          gtk::widget_of(*download_bar_)})
      if (GtkWidget* old = gtk_widget_get_parent(bar)) gtk_container_remove(GTK_CONTAINER(old), bar);
    // The bars sit in boxes of their own above and below the view, which fullscreen hides
    // without touching the bars' own state.
    for (GtkWidget* old : {top_bars_, bottom_bars_})
      if (old) gtk_widget_destroy(old);
    top_bars_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    bottom_bars_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(top_bars_), gtk::widget_of(*prompt_bar_), FALSE, FALSE, 0);
    // The download bar lowest, the find bar above it.
    gtk_box_pack_start(GTK_BOX(bottom_bars_), gtk::widget_of(*find_bar_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bottom_bars_), gtk::widget_of(*download_bar_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), top_bars_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), bottom_bars_, FALSE, FALSE, 0);
    // The boxes are left out of gtk_widget_show_all, so show() can neither reveal bars that are
    // hidden for fullscreen nor open a find or prompt bar nobody asked for. That is also why their
    // visibility is set by hand here.
    for (GtkWidget* bars : {top_bars_, bottom_bars_}) {
      gtk_widget_set_visible(bars, !bars_hidden_);
      gtk_widget_set_no_show_all(bars, TRUE);
    }
    // Packed from the end, so whatever is packed at the start of `content_`, even later, stays
    // above the view.
    gtk_box_pack_end(GTK_BOX(content_), box, TRUE, TRUE, 0);
  }

  // Does nothing without a view. The find and prompt bars are hidden, since they belong to the
  // view that goes; the download bar keeps its state. The emptied boxes stay until the next
  // host_view replaces them.
  void remove_view() override {
    if (!view_) return;
    // disconnect_view clears `view_`, so the pointer is kept here for the removal. It has to run
    // first, because removing the view may drop the last reference to it.
    GtkWidget* view = view_;
    disconnect_view();
    gtk_widget_hide(gtk::widget_of(*find_bar_));
    gtk_widget_hide(gtk::widget_of(*prompt_bar_));
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
    set_bars_hidden(false);
  }

  // The flag is kept even when no boxes exist yet: host_view applies it to the ones it makes. Only
  // the boxes change, so a find bar that was open is open again once they come back.
  void set_bars_hidden(bool hidden) override {
    bars_hidden_ = hidden;
    for (GtkWidget* bars : {top_bars_, bottom_bars_})
      if (bars) gtk_widget_set_visible(bars, !hidden);
  }

  // The focus goes to the view last, so that typing reaches the page rather than another widget of
  // the window.
  void show() override {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    if (view_) gtk_widget_grab_focus(view_);
  }
  // gtk_window_close acts like the title bar's close button: the client is asked through on_delete
  // and may refuse. It does nothing for a window that was never realized, so such a window is
  // destroyed at once, without asking.
  void close() override {
    if (gtk_widget_get_realized(window_))
      gtk_window_close(GTK_WINDOW(window_));
    else
      gtk_widget_destroy(window_);
  }
  // Does not ask the client first, but on_destroy still tells it that the window is gone.
  void destroy() override { gtk_widget_destroy(window_); }

  std::string title() const override {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title ? title : "";
  }
  bool visible() const override { return gtk_widget_get_visible(window_); }
  // Mirrors set_inner_size: before the window is visible the default size is the one that will
  // apply.
  logical_size inner_size() const override {
    int width = 0, height = 0;
    if (gtk_widget_get_visible(window_))
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    else
      gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
  }
  logical_point position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  // GTK 3 reports whole factors only, such as 1 or 2.
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  // Points into this object: a later set_icon changes what the caller sees through it. nullptr
  // until an icon has been set.
  const context::window_icon* icon() const override { return icon_ ? &*icon_ : nullptr; }
  // The focus may sit on a widget inside the view, which counts as well.
  bool view_has_focus() const override {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    return view_ && focus && (focus == view_ || gtk_widget_is_ancestor(focus, view_));
  }
  platform::find_bar* find_bar() override { return find_bar_.get(); }
  platform::prompt_bar* prompt_bar() override { return prompt_bar_.get(); }
  platform::download_bar* download_bar() override { return download_bar_.get(); }
  platform::certificate_dialogs* certificate_dialogs() override {
    if (!certificate_dialogs_)
      certificate_dialogs_ = gtk::create_certificate_dialogs(GTK_WINDOW(window_));
    return certificate_dialogs_.get();
  }

  // The content's corner on the screen, without the window manager's frame, which position()
  // includes. An unrealized window has no GdkWindow, so the position GTK has noted for it stands
  // in.
  logical_point inner_position() const override {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  logical_rect outer_bounds() const override {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
      gdk_window_get_frame_extents(gdk, &frame);
    } else {
      gtk_window_get_position(GTK_WINDOW(window_), &frame.x, &frame.y);
      gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
    }
    // Only the size is replaced; x and y stay as read above.
    if (std::optional<GdkRectangle> drawn = drawn_frame()) {
      frame.width = drawn->width;
      frame.height = drawn->height;
    }
    return gtk::rect_of(frame);
  }
  // A frame GTK draws itself (always on Wayland) lies inside an invisible shadow that is part of
  // the window's surface, and of its frame extents, but not of the window the user sees: that
  // one is the title bar and the content together, the window's children.
  std::optional<GdkRectangle> drawn_frame() const {
    if (!gtk_widget_get_realized(window_) ||
        !gtk_style_context_has_class(gtk_widget_get_style_context(window_), "csd"))
      return std::nullopt;
    std::optional<GdkRectangle> drawn;
    // gtk_container_forall also visits internal children, and the title bar is one;
    // gtk_container_foreach would leave it out. A title bar of 800x46 at (26, 23) and content of
    // 800x600 at (26, 69) join to 800x646 at (26, 23).
    gtk_container_forall(
        GTK_CONTAINER(window_),
        [](GtkWidget* child, gpointer data) {
          if (!gtk_widget_get_visible(child)) return;
          auto& area = *static_cast<std::optional<GdkRectangle>*>(data);
          GdkRectangle box{};
          gtk_widget_get_allocation(child, &box);
          // The first visible child starts the area; a union with an empty rectangle at (0, 0)
          // would stretch it to the window's corner.
          if (area)
            gdk_rectangle_union(&*area, &box, &*area);
          else
            area = box;
        },
        &drawn);
    return drawn;
  }
  window_states states() const override {
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Without a GdkWindow no state bit is set, so an unrealized window counts as neither
    // minimized, fullscreen nor always on top.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    window_states out;
    out.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    out.closable = gtk_window_get_deletable(w);
    out.decorated = gtk_window_get_decorated(w);
    out.enabled = gtk_widget_get_sensitive(window_);
    out.focused = gtk_window_has_toplevel_focus(w);
    out.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    // GTK offers maximizing exactly when the window can be resized.
    out.maximizable = gtk_window_get_resizable(w);
    out.maximized = gtk_window_is_maximized(w);
    // A normal top-level window can always be minimized; GTK has no switch for it.
    out.minimizable = gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
    out.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    out.resizable = gtk_window_get_resizable(w);
    out.visible = gtk_widget_is_visible(window_);
    return out;
  }
  // None until the window is realized, since GDK looks the monitor up by the GdkWindow.
  std::optional<monitor> current_monitor() const override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::nullopt;
    return gtk::monitor_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  }
  std::optional<logical_rect> view_bounds() const override {
    if (!view_) return std::nullopt;
    int x = 0, y = 0;
    // Relative to the window widget, not to the screen. GTK stores nothing while either widget is
    // unrealized, and x and y then stay 0.
    gtk_widget_translate_coordinates(view_, window_, 0, 0, &x, &y);
    return logical_rect{static_cast<double>(x), static_cast<double>(y),
                        static_cast<double>(gtk_widget_get_allocated_width(view_)),
                        static_cast<double>(gtk_widget_get_allocated_height(view_))};
  }
  void toggle_maximize() override {
    GtkWindow* w = GTK_WINDOW(window_);
    if (!gtk_window_get_resizable(w)) return;
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  }
  // Hands the drag to the window manager, which moves the window until the button is released. So
  // the primary button must be down right now, and it is read from the device rather than from an
  // earlier event.
  status start_move() override {
    GdkDevice* device = gtk::pointer();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!device || !gdk) return error{"the window is not shown"};
    GdkModifierType mask{};
    gdk_device_get_state(device, gdk, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return error{"the primary button is not pressed"};
    int x = 0, y = 0;
    // The drag needs screen coordinates, which the call above does not give.
    gdk_device_get_position(device, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    return ok_status();
  }

 private:
  // FALSE lets GTK go on to destroy the window, which leads to on_destroy; TRUE keeps it open.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_close_requested() ? FALSE : TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto* self = static_cast<gtk_native_window*>(data);
    // The widgets are still there while the signal runs; GTK takes them down after it.
    self->disconnect_view();
    // The client comes last, after `window_` is cleared: nothing here touches the object
    // afterwards, so the client may delete it, and the destructor then finds no window to destroy.
    g_signal_handlers_disconnect_by_data(self->window_, self);
    self->window_ = nullptr;
    self->client_.on_destroyed();
  }
  // Runs before GtkWindow's own key handling, which passes the key to the focused widget. A true
  // result from the client therefore keeps the key from the view.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_key(
        gtk::key_from_gdk(event->keyval, static_cast<GdkModifierType>(event->state)));
  }
  static gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_view_key(
        gtk::key_from_gdk(event->keyval, static_cast<GdkModifierType>(event->state)));
  }
  static gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    // GDK reports a double click as two plain presses and an extra double-press event; the client
    // gets the two presses.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    return static_cast<gtk_native_window*>(data)->client_.on_view_button(event->button);
  }
  // Every direction reaches the client, but sideways steps keep the type a new wheel_event has. A
  // true result stops the event before the view scrolls.
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
    wheel_event wheel;
    switch (event->direction) {
      case GDK_SCROLL_UP:
        wheel.type = wheel_event::kind::up;
        break;
      case GDK_SCROLL_DOWN:
        wheel.type = wheel_event::kind::down;
        break;
      case GDK_SCROLL_SMOOTH:
        wheel.type = wheel_event::kind::smooth;
        wheel.delta_y = event->delta_y;
        break;
      default:
        break;
    }
    wheel.held = gtk::modifiers_from_gdk(static_cast<GdkModifierType>(event->state));
    return static_cast<gtk_native_window*>(data)->client_.on_view_wheel(wheel);
  }
  static void on_pinch_begin(GtkGesture*, GdkEventSequence*, gpointer data) noexcept {
    static_cast<gtk_native_window*>(data)->client_.on_pinch_begin();
  }
  // `scale` is measured from the start of the gesture, not from the last event: fingers that began
  // 100 pixels apart and are now 150 apart give 1.5.
  static void on_pinch_scale(GtkGestureZoom*, gdouble scale, gpointer data) noexcept {
    static_cast<gtk_native_window*>(data)->client_.on_pinch(scale);
  }

  // The view's input reaches the client no more; the view stays where it is.
  void disconnect_view() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (pinch_) {
      g_signal_handlers_disconnect_by_data(pinch_, this);
      g_object_unref(pinch_);
      pinch_ = nullptr;
    }
    // Undoes host_view's call, so the find bar is not left with a view that is going away.
    gtk::set_focus_target(*find_bar_, nullptr);
    view_ = nullptr;
  }

  native_window_client& client_;
  GtkWidget* window_ = nullptr;   // nullptr once GTK destroyed it
  GtkWidget* content_ = nullptr;  // a vertical box: a menu bar, if any, above the view
  // The container holds the widget, not this class; nullptr whenever no view's input is connected.
  GtkWidget* view_ = nullptr;
  GtkGesture* pinch_ = nullptr;
  std::unique_ptr<platform::find_bar> find_bar_;
  std::unique_ptr<platform::prompt_bar> prompt_bar_;
  // Made on first use; its dialogs go with the window.
  std::unique_ptr<platform::certificate_dialogs> certificate_dialogs_;
  // The boxes that hold the bars above and below the hosted view; hidden while it is fullscreen.
  GtkWidget* top_bars_ = nullptr;
  GtkWidget* bottom_bars_ = nullptr;
  bool bars_hidden_ = false;
  std::unique_ptr<platform::download_bar> download_bar_;
  std::optional<context::window_icon> icon_;
};

}  // namespace

namespace gtk {

// The cast is unchecked: `window` must come from create_window. The result belongs to the window
// and goes with it.
GtkWindow* window_of(native_window& window) {
  return static_cast<gtk_native_window&>(window).gtk_window();
}
GtkBox* content_of(native_window& window) {
  return static_cast<gtk_native_window&>(window).content();
}
// The handle must be a GtkWidget or nullptr; host_view takes nullptr as a view with nothing to
// show.
GtkWidget* widget_of(native_view view) { return static_cast<GtkWidget*>(view.handle); }

}  // namespace gtk

result<std::unique_ptr<native_window>> create_window(native_window_client& client) {
  return std::unique_ptr<native_window>(std::make_unique<gtk_native_window>(client));
}

}  // namespace tarvisk::platform
