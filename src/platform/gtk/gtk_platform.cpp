// The platform on GTK 3: the GLib main loop, timers, monitors, the pointer, the theme and the
// error dialog.
#include "platform/gtk/gtk_screen.h"

#include <atomic>
#include <optional>
#include <string>

namespace tarvisk::platform {
namespace gtk {

logical_rect rect_of(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// GDK's rectangles are application pixels already: the logical pixels of the platform.
std::optional<monitor> monitor_of(GdkMonitor* gdk) {
  if (!gdk) return std::nullopt;
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(gdk, &area);
  gdk_monitor_get_workarea(gdk, &work);
  const char* model = gdk_monitor_get_model(gdk);
  return monitor{model ? std::optional<std::string>(model) : std::nullopt, rect_of(area),
                 rect_of(work), static_cast<double>(gdk_monitor_get_scale_factor(gdk))};
}

GdkDevice* pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace gtk

namespace {

GMainLoop* main_loop = nullptr;

class gtk_timer final : public timer {
 public:
  gtk_timer(std::chrono::milliseconds delay, std::function<void()> fn) : fn_(std::move(fn)) {
    // Whole seconds share their wake-ups with the rest of the system's timers.
    const auto ms = static_cast<guint>(delay.count());
    source_ = ms >= 1000 && ms % 1000 == 0 ? g_timeout_add_seconds(ms / 1000, on_timeout, this)
                             : g_timeout_add(ms, on_timeout, this);
  }
  ~gtk_timer() override {
    if (source_) g_source_remove(source_);
  }

 private:
  static gboolean on_timeout(gpointer data) noexcept {
    auto* self = static_cast<gtk_timer*>(data);
    self->source_ = 0;
    // The call may destroy this timer, so it runs from here.
    std::function<void()> fn = std::move(self->fn_);
    fn();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> fn_;
  guint source_ = 0;
};

}  // namespace

status init_main_thread(const std::string& app_id) {
  // The windows' class and the Wayland application id: the desktop entry's name, so a desktop
  // finds the program's icon and groups its windows.
  g_set_prgname(app_id.c_str());
  // Our arguments are not GTK's to interpret either: nothing on the command line has an effect.
  if (!gtk_init_check(nullptr, nullptr)) return error{"cannot open the display"};
  // Set after start-up, which would give the class a capital first letter.
  gdk_set_program_class(app_id.c_str());
  return ok_status();
}

std::string app_identity() {
  const char* name = g_get_prgname();
  return name ? name : "";
}

void run_loop() {
  main_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(main_loop);
  g_main_loop_unref(main_loop);
  main_loop = nullptr;
}

void quit_loop() {
  if (main_loop) g_main_loop_quit(main_loop);
}

void iterate_loop(bool may_block) { g_main_context_iteration(nullptr, may_block); }

void wake_loop() { g_main_context_wakeup(nullptr); }

namespace {

// Work handed to the loop. GLib orders the hand-off with locks of its own, which ThreadSanitizer
// cannot see; the release/acquire pair on `handed` states the same order in a way it can.
struct posted_work {
  std::function<void()> fn;
  std::atomic<bool> handed{false};
};

}  // namespace

void post(std::function<void()> fn, bool urgent) {
  auto* work = new posted_work{std::move(fn)};
  work->handed.store(true, std::memory_order_release);
  g_idle_add_full(
      urgent ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* work = static_cast<posted_work*>(data);
        work->handed.load(std::memory_order_acquire);  // pairs with the store in post()
        work->fn();
        return G_SOURCE_REMOVE;
      },
      work,
      [](gpointer data) {
        auto* work = static_cast<posted_work*>(data);
        work->handed.load(std::memory_order_acquire);
        delete work;
      });
}

std::unique_ptr<timer> start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  return std::make_unique<gtk_timer>(delay, std::move(fn));
}

std::vector<monitor> monitors() {
  std::vector<monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    if (auto m = gtk::monitor_of(gdk_display_get_monitor(display, i))) out.push_back(*m);
  return out;
}

std::optional<monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Wayland has no primary monitor: the first one stands in for it, as on a one-monitor desktop.
  if (!primary && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  return gtk::monitor_of(primary);
}

result<logical_point> cursor_position() {
  GdkDevice* device = gtk::pointer();
  if (!device) return error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return logical_point{static_cast<double>(x), static_cast<double>(y)};
}

// The shell follows the system's colour scheme through the toolkit's dark preference.
theme current_theme() {
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? theme::dark : theme::light;
}

void show_error_dialog(const std::string& title, const std::vector<dialog_paragraph>& paragraphs) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // GTK 3 message dialogs no longer draw their type's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string markup;
  for (const dialog_paragraph& paragraph : paragraphs) {
    if (!markup.empty()) markup += "\n\n";
    g_autofree char* text = g_markup_escape_text(paragraph.text.c_str(), -1);
    markup += text;
    if (!paragraph.link.empty()) {
      g_autofree char* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>",
                                                      paragraph.link.c_str(),
                                                      paragraph.link.c_str());
      markup += link;
    }
  }
  // The text goes in the primary label so that it reads as one message without a heading.
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());
  // A clicked link opens in the default browser (GtkLabel's own handling); the dialog stays.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace tarvisk::platform
