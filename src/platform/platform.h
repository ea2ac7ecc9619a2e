// The platform under the framework: the event loop and posting to it, native top-level windows
// with their input, states and monitors, window icons, the desktop's monitors, pointer and theme,
// and modal message dialogs. One implementation per toolkit
// (gtk/, win32/), chosen by the build; this header is the same for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/result.h"
#include "context/window_icon.h"

namespace tarvisk::platform {

// A web view's native object as its engine hands it over. Only the engine module and the
// platform of the same toolkit look inside: a GtkWidget* under GTK, a child HWND under Win32.
struct native_view {
  void* handle = nullptr;
};

// The keys the framework acts on; everything else is `other`. Letters are case-free.
enum class key {
  other,
  f,
  p,
  r,
  digit_0,
  plus,
  equal,
  minus,
  underscore,
  keypad_add,
  keypad_subtract,
  keypad_0,
  keypad_insert,  // keypad 0 without Num Lock
  f3,
  f5,
  left,
  right,
  keypad_left,
  keypad_right,
  browser_back,
  browser_forward,
  browser_reload,
  browser_refresh,
  enter,
  escape,
};

// Modifier keys held with a key, a button or the wheel. Lock keys do not count; `other` is any
// further modifier (Super, Hyper, Meta).
struct modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool other = false;
};

struct key_event {
  platform::key key = key::other;
  modifiers held;
};

struct wheel_event {
  enum class kind { up, down, smooth, other };
  kind type = kind::other;
  double delta_y = 0;  // for `smooth`: positive scrolls down, one notch is 1
  modifiers held;
};

// What a native window reports, always on the main thread. The input calls return true when
// they took the event, which then goes no further.
class native_window_client {
 public:
  virtual ~native_window_client() = default;
  // The user asked to close the window. false keeps it open.
  virtual bool on_close_requested() = 0;
  // The window is gone. The last call: the native window may be deleted from inside it.
  virtual void on_destroyed() = 0;
  // A key pressed in the window, before the focused element (the page, the find bar) sees it.
  virtual bool on_key(const key_event& event) = 0;
  // A key that the hosted view gave its page first and that the page did not cancel.
  virtual bool on_view_key(const key_event& event) = 0;
  // A mouse button pressed over the hosted view (1 primary … 8 back, 9 forward).
  virtual bool on_view_button(unsigned button) = 0;
  // Wheel and pinch over the hosted view, only when it was hosted with zoom input.
  virtual bool on_view_wheel(const wheel_event& event) = 0;
  virtual void on_pinch_begin() = 0;
  virtual void on_pinch(double scale) = 0;
};

// What the find bar reports, on the main thread.
class find_bar_client {
 public:
  virtual ~find_bar_client() = default;
  virtual void on_find_changed() = 0;
  // Enter, Shift+Enter or the bar's next and previous buttons.
  virtual void on_find_step(bool backward) = 0;
  // Esc or the bar's close button.
  virtual void on_find_close() = 0;
};

// A find bar below a window's view: an entry, the count of matches and three buttons.
class find_bar {
 public:
  virtual ~find_bar() = default;
  virtual void set_client(find_bar_client* client) = 0;
  virtual bool visible() const = 0;
  // Shows the bar and moves the focus into its entry, with the entry's text selected.
  virtual void show() = 0;
  // Hides the bar and gives the focus back to the view.
  virtual void hide() = 0;
  virtual std::string text() const = 0;
  // Replaces the entry's text and selects it.
  virtual void set_text(const std::string& text) = 0;
  virtual void set_count(const std::string& text) = 0;
};

// What the prompt bar reports, on the main thread.
class prompt_bar_client {
 public:
  virtual ~prompt_bar_client() = default;
  // The user pressed the bar's Allow (true) or Block (false) button, or closed the bar (false).
  virtual void on_prompt_answer(bool allow) = 0;
};

// A bar above a window's view that asks the user one question: a text and two buttons.
class prompt_bar {
 public:
  virtual ~prompt_bar() = default;
  virtual void set_client(prompt_bar_client* client) = 0;
  virtual bool visible() const = 0;
  // Shows the bar with `text` and the two buttons' labels, replacing what it showed. A button
  // whose label is empty is not shown.
  virtual void show(const std::string& text, const std::string& allow,
                    const std::string& block) = 0;
  virtual void hide() = 0;
};

// What the download bar reports, on the main thread, naming the row by its id.
class download_bar_client {
 public:
  virtual ~download_bar_client() = default;
  virtual void on_download_action(unsigned id, int action) = 0;
  // The bar's close button.
  virtual void on_download_bar_close() = 0;
};

// One row of the download bar: the file's name, a line of status, a fraction for the progress
// bar (none: no bar), and up to two buttons, each an action number with its label.
struct download_row {
  std::string name;
  std::string status;
  std::optional<double> fraction;
  struct button {
    int action = 0;
    std::string label;
  };
  std::vector<button> buttons;
  std::string close_label;  // the bar's close button, for screen readers
};

// A bar below a window's view that lists downloads, newest last.
class download_bar {
 public:
  virtual ~download_bar() = default;
  virtual void set_client(download_bar_client* client) = 0;
  virtual bool visible() const = 0;
  // Adds the row `id`, or replaces what it shows.
  virtual void set_row(unsigned id, const download_row& row) = 0;
  virtual void remove_row(unsigned id) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};

// A certificate on one of the user's PKCS#11 tokens (a smart card, the keyring) that can
// identify the user: one with a private key beside it.
struct token_certificate {
  std::string subject;  // the certificate's subject as people read it (its common name)
  std::string issuer;   // the common name of whoever signed it
  std::string token;    // the token's label
  std::string certificate_uri;  // PKCS#11 address of the certificate
  std::string key_uri;          // PKCS#11 address of its private key
};

// The texts of the certificate chooser, in the user's language.
struct certificate_chooser_text {
  std::string title;
  std::string question;     // who asks, and what for
  std::string none_found;   // shown instead of the list when it is empty
  std::string choose_file;  // the button that picks a PKCS#12 file
  std::string file_title;   // the file chooser's title
  std::string file_filter;  // the name of the file chooser's filter
  std::string ok;
  std::string cancel;
};

// What the user did with the certificate chooser.
struct certificate_choice {
  enum class kind { cancel, listed, file };
  kind type = kind::cancel;
  std::size_t index = 0;  // `listed`: the entry chosen
  std::string path;       // `file`: the file chosen
};

// The texts of a dialog that asks for a secret (a PIN, a password) without showing it.
struct secret_prompt_text {
  std::string title;
  std::string question;
  std::string problem;  // why it is asked again ("" the first time)
  std::string ok;
  std::string cancel;
};

// Dialogs over one window that ask for a client certificate and the secrets that open it. At
// most one shows at a time; a new one replaces it, calling nothing.
class certificate_dialogs {
 public:
  virtual ~certificate_dialogs() = default;
  // The certificates of the user's PKCS#11 tokens that may identify the user.
  virtual std::vector<token_certificate> token_certificates() = 0;
  // Shows the chooser with one line per entry, the first chosen; `done` hears what the user
  // did, once, unless close() or the window's end comes first.
  virtual void choose_certificate(const certificate_chooser_text& text,
                                  const std::vector<std::string>& entries,
                                  std::function<void(certificate_choice)> done) = 0;
  // Asks for a secret; `done` gets it, or nothing when the user cancels, once, unless close()
  // or the window's end comes first. The platform keeps no copy of it.
  virtual void ask_secret(const secret_prompt_text& text,
                          std::function<void(std::optional<std::string>)> done) = 0;
  // Takes away the dialog that shows, calling nothing.
  virtual void close() = 0;
};

struct logical_size {
  double width = 0;
  double height = 0;
};
struct logical_point {
  double x = 0;
  double y = 0;
};
struct logical_rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One monitor of the desktop. Its rectangles are logical pixels; times `scale_factor` they are
// the monitor's physical pixels.
struct monitor {
  std::optional<std::string> name;  // the model or device name, when the system knows one
  logical_rect area;
  logical_rect work_area;  // the area without the desktop's panels and task bars
  double scale_factor = 1;
};

// What a window is and allows at the moment, as the system has it.
struct window_states {
  bool always_on_top = false;
  bool closable = false;
  bool decorated = false;
  bool enabled = false;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = false;
  bool maximized = false;
  bool minimizable = false;
  bool minimized = false;
  bool resizable = false;
  bool visible = false;
};

// One top-level window. Owned by the framework's window; used on the main thread only. Sizes and
// positions are logical pixels, which the platform scales by the monitor's factor.
class native_window {
 public:
  virtual ~native_window() = default;
  virtual void set_title(const std::string& title) = 0;
  // The client area's size, without title bar and borders. Size and position are kept where
  // the frame fits the work area of the monitor that holds it; otherwise the frame is moved,
  // then shrunk, to fit (on Win32 the platform does it, on GTK the window manager).
  virtual void set_inner_size(logical_size size) = 0;
  // Where the window's frame goes, in the logical pixels of the monitor whose logical area holds
  // the point; without a call, where the system places new windows.
  virtual void set_position(logical_point position) = 0;
  virtual void set_resizable(bool resizable) = 0;
  // Sets the window's icon; fails when the icon's pixels do not match its size. The build's
  // default icon comes, where the program carries it (Win32: its icon group), at the sizes the
  // system asks for.
  virtual status set_icon(const context::window_icon& icon) = 0;
  // Puts a view into the client area, filling it and following its size. With `zoom_input` the
  // view's wheel and pinch come to the client.
  virtual void host_view(native_view view, bool zoom_input) = 0;
  // Takes the hosted view out; the window stays, empty. Its input reaches the client no more.
  virtual void remove_view() = 0;
  // Shows the window, brings it to the front and gives the hosted view the keyboard focus.
  virtual void show() = 0;
  // Asks to close the window as its close button does.
  virtual void close() = 0;
  // Destroys the window now; on_destroyed comes before this returns.
  virtual void destroy() = 0;

  virtual std::string title() const = 0;
  virtual bool visible() const = 0;
  virtual logical_size inner_size() const = 0;
  virtual logical_point position() const = 0;
  // Physical pixels per logical pixel on the window's monitor.
  virtual double scale_factor() const = 0;
  // The icon the window shows, as set.
  virtual const context::window_icon* icon() const = 0;
  // True while the keyboard focus is in the hosted view.
  virtual bool view_has_focus() const = 0;
  // The find bar below the hosted view; nullptr where the platform has none.
  virtual platform::find_bar* find_bar() = 0;
  // The prompt bar above the hosted view, and the download bar below it; nullptr where the
  // platform has none.
  virtual platform::prompt_bar* prompt_bar() = 0;
  virtual platform::download_bar* download_bar() = 0;
  // The dialogs that ask for a client certificate over this window; nullptr where the engine
  // brings a chooser of its own.
  virtual platform::certificate_dialogs* certificate_dialogs() { return nullptr; }

  // Hides the prompt, find and download bars while the view fills the screen (true), and brings
  // back those that show (false). The bars keep their state meanwhile.
  virtual void set_bars_hidden(bool hidden) = 0;

  // The client area's top-left corner on the desktop.
  virtual logical_point inner_position() const = 0;
  // The frame as the desktop draws it, title bar and borders included; the client area when
  // nothing is drawn around it.
  virtual logical_rect outer_bounds() const = 0;
  virtual window_states states() const = 0;
  // The monitor that holds the window; none before the window exists on the desktop.
  virtual std::optional<monitor> current_monitor() const = 0;
  // Where the hosted view sits in the client area; none without a hosted view.
  virtual std::optional<logical_rect> view_bounds() const = 0;
  // Maximizes the window, or restores it when it is maximized; nothing when it cannot be resized.
  virtual void toggle_maximize() = 0;
  // Hands the window to the system for a move that follows the pointer, as a title bar's drag
  // does. Fails unless the window is shown and the primary button is held.
  virtual status start_move() = 0;
};

// Every monitor of the desktop; the primary one, when the system names one.
std::vector<monitor> monitors();
std::optional<monitor> primary_monitor();

// The pointer's position on the desktop in logical pixels. Fails when there is no pointer.
result<logical_point> cursor_position();

// The colour scheme the shell's windows follow: the system's light or dark preference.
enum class theme { light, dark };
theme current_theme();
// Keeps current_theme() following the system's preference from now on, and the toolkit's own
// widgets with it. Main thread; idempotent.
void follow_system_theme();

// Whether `icon` can be a window's icon: some pixels, and exactly 4 bytes for each.
status check_icon(const context::window_icon& icon);

// Creates a hidden top-level window reporting to `client`. Main thread, after init_main_thread.
result<std::unique_ptr<native_window>> create_window(native_window_client& client);

// Prepares the calling thread to run the event loop and own every window: the display, the
// process's application id (`app_id`: the desktop's name for the program) and per-monitor
// scaling. Fails when there is no display.
status init_main_thread(const std::string& app_id);

// The application id that the system groups the program's windows under, as the system reports
// it (GTK: the windows' class and Wayland application id; Windows: the process's explicit
// AppUserModelID, which the installed shortcut carries too). After init_main_thread.
std::string app_identity();

// Runs the event loop on the main thread until quit_loop.
void run_loop();
// Ends run_loop once the events in hand are done. Main thread.
void quit_loop();
// Handles pending events; with `may_block`, waits for one first. Main thread.
void iterate_loop(bool may_block);
// Makes a blocked iterate_loop return. Safe from any thread.
void wake_loop();

// Runs `fn` on the main thread, soon; `urgent` before other pending work. Safe from any thread.
void post(std::function<void()> fn, bool urgent = false);

// A timer on the main thread's loop; destroying it cancels it.
class timer {
 public:
  virtual ~timer() = default;
};
// Calls `fn` once, `delay` from now, unless the timer goes first. Main thread.
std::unique_ptr<timer> start_timer(std::chrono::milliseconds delay, std::function<void()> fn);

// A modal dialog without owner: the error icon, `title`, paragraphs separated by an empty line
// and one OK button. A paragraph's `link` follows its text as a clickable address, opened with
// the system's default handler; the dialog stays open then. Returns when the user closes it.
struct dialog_paragraph {
  std::string text;
  std::string link;
};
void show_error_dialog(const std::string& title, const std::vector<dialog_paragraph>& paragraphs);


// ---- Menus, tray icons and images --------------------------------------------------------------
// The framework keeps the model (menus and their items, tray icons' state, images' pixels); the
// platform draws it and reports back what the user chose.

// The system's name as answers that refuse something give it: "Linux", "Windows".
const char* system_name();

// The most pixels an image may hold: well inside what every toolkit's int sizes and a JSON
// answer can carry.
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

// An image decoded by the system's codecs, as RGBA rows top down with straight alpha.
struct image_decoding {
  enum class outcome {
    decoded,
    not_an_image,  // the bytes or the file are no image the system can decode
    unreadable,    // the file could not be read
    too_large,     // more than kMaxImagePixels; `pixels` holds the size, no pixels
  };
  outcome result = outcome::not_an_image;
  context::window_icon pixels;
  std::string reason;  // why not, as the decoder says it
};
image_decoding decode_image(std::span<const std::uint8_t> bytes);
image_decoding read_image_file(const std::string& path);

// An accelerator as the menu model read it once: `key` is one character in lower case or one of
// the key names F1…F24, Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, Up, Down, Left, Right, Plus, Minus.
struct accelerator {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

// What one item of a menu shows.
struct menu_entry {
  enum class kind { item, check, submenu, separator };
  kind type = kind::item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<platform::accelerator> accelerator;
  std::shared_ptr<const context::window_icon> icon;  // drawn at the menu's icon size
};

class menu_view;

// A menu or one of its items as the framework's model holds it. Main thread.
class menu_source {
 public:
  virtual ~menu_source() = default;
  virtual menu_entry entry() const = 0;
  // The items of a menu or submenu, in order; none for an item.
  virtual std::vector<menu_source*> children() const = 0;
  // The native forms of this node, made once through create_menu_view.
  virtual menu_view& view() = 0;
  // The user chose the item in a menu shown for `window_tag` (the name the caller gave when it
  // showed the menu); `checked` is a check item's state after the click.
  virtual void on_menu_activate(const std::string& window_tag, bool checked) = 0;
};

// Every native form of one menu node (its items in menu bars, pop-ups and tray menus). The forms
// follow the node until the view goes, which takes them with it.
class menu_view {
 public:
  virtual ~menu_view() = default;
  // The node's items changed: the forms that show them are filled again.
  virtual void items_changed() = 0;
  // The node's own entry changed.
  virtual void state_changed() = 0;
};
std::unique_ptr<menu_view> create_menu_view(menu_source& source);

// Shows `menu`'s items as `window`'s menu bar, in place of the one it had, with their
// accelerators working in the window.
status set_menu_bar(native_window& window, menu_source& menu, const std::string& window_tag);
// Pops `menu` up over `window`, at `at` (logical pixels of the client area) or else at the
// pointer. It lives until it is dismissed.
status popup_menu(native_window& window, menu_source& menu, std::optional<logical_point> at,
                  const std::string& window_tag);

// What the predefined menu items do to a window.
enum class window_action { minimize, toggle_maximize, toggle_fullscreen };
void apply_window_action(native_window& window, window_action action);
// The product's about box, over `parent` when given.
void show_about_dialog(native_window* parent, const std::string& product,
                       const std::string& version);

// What a page may ask of a tray icon beyond its icon, title, menu and visibility.
struct tray_options {
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
};
// Whether this system's tray can honour `options`; otherwise why not, in words.
status check_tray_options(const tray_options& options);

// An icon in the desktop's notification area. Main thread.
class tray_icon {
 public:
  virtual ~tray_icon() = default;
  // None: the system's generic program icon.
  virtual status set_icon(const context::window_icon* icon) = 0;
  // The menu the icon opens, none for an empty one; `window_tag` as for popup_menu.
  virtual void set_menu(menu_source* menu, const std::string& window_tag) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_visible(bool visible) = 0;
  // Options that check_tray_options accepted.
  virtual void set_options(const tray_options& options) = 0;
  // The folder for icon files, where the tray's host reads icons from files; empty: the
  // default. An absolute path.
  virtual void set_icon_folder(const std::string& folder) = 0;
};
// A shown tray icon named `id` with an empty menu, for the application `app_identifier`.
result<std::unique_ptr<tray_icon>> create_tray_icon(const std::string& id,
                                                    const std::string& app_identifier);

}  // namespace tarvisk::platform
