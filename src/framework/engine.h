// The engine boundary: what the framework needs from a web view engine. The WebKitGTK backend
// implements it in a module loaded at start-up, the WebView2 backend beside it. Creation is
// asynchronous (a view, and the answer to a page's request for a window, come through a
// completion), as the slower of the two engines needs; the framework makes every decision, and
// the engines report events and carry out requests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/result.h"
#include "framework/load_failure.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// A navigation that a page is about to start in a frame of a view, as the engine describes it.
struct navigation_action {
  std::string uri;
  // The address of the document the view shows ("" before its first): the page that starts it.
  std::string requester;
  // A link the user clicked, with the mouse button (1 primary, 2 middle) and the modifiers held.
  bool link_click = false;
  unsigned button = 0;
  platform::modifiers held;
  // The engine would open the address in a new window (a link with a target, say).
  bool new_window = false;
};

// What becomes of a navigation.
enum class navigation_decision {
  allow,       // it takes the engine's own course
  refuse,      // the frame stays as it is
  new_window,  // the frame stays; the engine raises on_new_window_request for the address, as
               // the page's window.open would without an opener
};

// Position and size that a page asked for when it opened a window, in logical pixels.
struct requested_geometry {
  bool has_position = false;
  double x = 0;
  double y = 0;
  bool has_size = false;
  double width = 0;
  double height = 0;
};

// A drag that carries files, as the shell reports it. Positions are in the web view's coordinates.
struct drag_event {
  enum class kind { enter, over, drop, leave };
  kind type = kind::enter;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

// A request that a page of a view made to one of the custom schemes the views serve.
struct scheme_request {
  std::string scheme;  // Lower case, as registered.
  std::string uri;     // The whole address, as the engine writes it.
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// The answer to a scheme request. The engine sends `content_type` as the Content-Type header too.
struct scheme_response {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// A plain-text answer with `status`.
inline scheme_response plain_text_response(unsigned status, const std::string& text) {
  scheme_response response;
  response.status = status;
  response.content_type = "text/plain";
  response.body.assign(text.begin(), text.end());
  return response;
}

// Calls that get no answer (a wrong invoke key) are held by the engine, so their pages wait; a
// page that keeps sending them cannot make a view hold more than this many. Beyond it the oldest
// is let go, answered with nothing the page can read.
inline constexpr std::size_t kMaxHeldCalls = 64;

class engine_view;
class engine_view_client;
class new_window_responder;
class permission_request;
class engine_download;
class certificate_request;

// What a message-channel call gets back: an answer for the page's bridge, or the reason that
// the message could not be read, for the page's console.
struct channel_reply {
  enum class kind { answer, console };
  kind type = kind::answer;
  std::string text;
};

// What a view is made with, known before its first page loads: the labels that its pages see in
// the bridge, and whether the user may zoom its pages (an engine that zooms by itself turns its
// own zoom keys and gestures on or off with it).
struct view_setup {
  std::string window;
  std::string webview;
  bool user_zoom = false;
};

// Completes the creation of a view, on the main thread: the view, or why there is none. It may
// run before the call that started the creation returns.
using view_ready = std::function<void(result<std::unique_ptr<engine_view>>)>;

// Events that an engine view reports to whoever hosts it, always on the main thread.
class engine_view_client {
 public:
  virtual ~engine_view_client() = default;
  // A page of this view asked for a new window. The host answers through `responder`, now or
  // later, once; a responder dropped without an answer refuses.
  virtual void on_new_window_request(std::unique_ptr<new_window_responder> responder) = 0;
  // A view made for a request is ready to be shown with the geometry its page asked.
  virtual void on_ready_to_show(const requested_geometry& geometry) = 0;
  // The page asked to close its window (window.close()), or agreed to go after try_close.
  virtual void on_close_request() = 0;
  // The engine's question whether to leave the page shows (true) or was answered (false).
  virtual void on_leave_question(bool shown) = 0;
  // The page went fullscreen (true) or came back (false).
  virtual void on_fullscreen(bool fullscreen) = 0;
  // A drag that carries files entered, moved over, was dropped on or left the view.
  virtual void on_drag(const drag_event& event) = 0;
  // The view began showing another page; what the previous page set up is gone.
  virtual void on_page_committed() = 0;
  // A message-channel message from the document at `address` in this view. The address is the
  // sending document's own, fixed when its bridge was set up, never what its frame shows when
  // the message arrives; an engine passes on no message of a document that its frame no longer
  // shows. nullopt: no reply.
  virtual std::optional<channel_reply> on_channel_message(const std::string& message,
                                                          const std::string& address) = 0;
  // Whether a frame of this view, the main frame or any other, may go to `uri`. Asked before
  // every navigation; a refused one leaves the frame as it is.
  virtual bool allows_navigation(const std::string& uri) = 0;
  // What a navigation that a page starts becomes, asked before it starts by an engine that
  // tells its clicks apart. allows_navigation is not asked for it as well.
  virtual navigation_decision decide_navigation(const navigation_action& action) = 0;
  // A page of this view asked one of the custom schemes for `request`. nullopt: the request
  // stays without an answer, held so that its page waits, at most kMaxHeldCalls per view.
  virtual std::optional<scheme_response> on_scheme_request(const scheme_request& request) = 0;
  // The view's main-frame load of `uri` failed. An engine with error pages of its own shows its
  // page; otherwise it shows nothing, and the host shows its own through error_pages(), now,
  // or leaves the page as it is.
  virtual void on_load_failed(const std::string& uri, load_failure failure) = 0;
  // The renderer of the view's page ended unexpectedly while it showed `uri`; the view still
  // shows its last frame until the host reloads or shows its page.
  virtual void on_renderer_failed(const std::string& uri) = 0;
  // A page was committed to the view; `error_page` when it is one the host gave the view.
  virtual void on_load_committed(bool error_page) = 0;
  // A search of find() found `matches` matches (0: none).
  virtual void on_find_result(unsigned matches) = 0;
  // A page of this view asks for a permission. The host answers through `request`, now or
  // later, once; a request dropped without an answer is denied.
  virtual void on_permission_request(std::unique_ptr<permission_request> request) = 0;
  // A page of this view, or download(), started a download whose name is known. The host calls
  // save_to now or later; until then the download waits and writes nothing, and dropping it
  // unsaved cancels it.
  virtual void on_download(std::unique_ptr<engine_download> download) = 0;
  // A server that a page of this view loads from asks for the user's client certificate, or for
  // the PIN of the token that holds the chosen one. The host answers through `request`, now or
  // later, once; a request dropped without an answer gives the server no certificate. Only an
  // engine without a chooser of its own asks.
  virtual void on_certificate_request(std::unique_ptr<certificate_request> request) = 0;
};

// What a page asks to be allowed, in the words of the permission it needs.
enum class permission_kind {
  notifications,
  geolocation,
  camera,
  microphone,
  camera_and_microphone,
  screen_capture,
  clipboard_read,
  pointer_lock,
  device_list,     // the names of the cameras and microphones
  storage_access,  // a site's cookies and data inside another site's page
  protected_media,
  media_plugins,
  multiple_downloads,  // a burst of downloads a page started by itself: the host asks, no engine
  external_link,       // a link that the desktop's application for its scheme opens: the host asks
  other,
};

// A page's pending request for a permission, held by the host until it answers. Main thread.
// A request that outlives its page (the view navigated or went) answers nothing.
class permission_request {
 public:
  virtual ~permission_request() = default;
  virtual permission_kind kind() const = 0;
  // The address of the document that asks, as the engine knows it ("" when it knows none).
  virtual const std::string& requester() const = 0;
  // Grants or denies, once; later calls change nothing.
  virtual void answer(bool allow) = 0;
  // What an answer is kept for besides the origin and kind (an external link's scheme).
  virtual std::string scope() const { return {}; }
  // What the prompt names as asked for, when the kind alone does not say ("the mail
  // application"); "" for the kind's own words.
  virtual std::string subject() const { return {}; }
};

// Why a download ended without its file.
enum class download_failure { cancelled, network, destination, other };

// What a download reports to whoever saves it, on the main thread, until it ends.
class download_observer {
 public:
  virtual ~download_observer() = default;
  // `received` bytes are written; `total` is the whole size when the server said it.
  virtual void on_download_progress(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
  // Every byte is written to the path given to save_to, which is closed now.
  virtual void on_download_finished() = 0;
  // The download ended without its file; `detail` is the engine's own words, maybe empty.
  virtual void on_download_failed(download_failure failure, const std::string& detail) = 0;
};

// A download that an engine started, held by the host. Main thread. Dropping it cancels the
// download if it still runs, and nothing is reported after that.
class engine_download {
 public:
  virtual ~engine_download() = default;
  // The address the data comes from.
  virtual const std::string& url() const = 0;
  // The file name the server or the link suggests, as it came (unchecked, maybe empty).
  virtual const std::string& suggested_name() const = 0;
  // The address of the page whose link or script started the download, as its view showed it
  // then; "" for one that the host started with engine_view::download().
  virtual const std::string& initiator() const = 0;
  // Writes the data to `path`, a file that must not exist yet, reporting to `observer`, which
  // must outlive this object. Once.
  virtual void save_to(const std::string& path, download_observer& observer) = 0;
  // Stops the download; on_download_failed(cancelled) follows unless it had ended.
  virtual void cancel() = 0;
};

// The engine's side of a page's request for a new window: only the engine's work. The rules
// (one answer, the opener still there, only a view made for the request) are
// new_window_responder's. Main thread.
class new_window_backend {
 public:
  virtual ~new_window_backend() = default;
  // Whether the request is over for the engine: answered, or ended by the engine itself (a
  // deferral it could not keep, say).
  virtual bool ended() const = 0;
  // Makes a view for the request in the opener's environment, never navigated (the engine
  // loads the request into the view that answers it), hosted by `client`.
  virtual void create_view(const view_setup& labels, engine_view_client& client,
                           view_ready ready) = 0;
  // Gives the engine `view` as the answer: the page's window.open returns it. The engine may
  // turn it down (it ended the request itself, say).
  virtual status open(engine_view& view) = 0;
  // Gives the engine the answer that nothing opens: window.open returns null.
  virtual void refuse() = 0;
};

// A page's pending request for a new window, held by the host until it answers, once. Main
// thread. The request may outlive its opener: then every answer fails and changes nothing. One
// class for every engine, written here in full because an engine module cannot call into the
// executable that loads it.
class new_window_responder final {
 public:
  // `opener_alive` expires when the opener's view goes.
  new_window_responder(std::string url, std::weak_ptr<const void> opener_alive,
                       std::unique_ptr<new_window_backend> backend)
      : url_(std::move(url)), opener_alive_(std::move(opener_alive)), backend_(std::move(backend)) {}
  // A request dropped without an answer opens nothing; the engine hears so even when the
  // opener is gone, as it may still wait.
  ~new_window_responder() {
    if (!answered_ && !backend_->ended()) backend_->refuse();
  }
  new_window_responder(const new_window_responder&) = delete;
  new_window_responder& operator=(const new_window_responder&) = delete;

  // The address the page asked for, as the engine wrote it.
  const std::string& url() const { return url_; }

  // Makes a view that can answer the request, hosted by `client`. Fails, through `ready`, once
  // the request is answered or its opener gone.
  void create_view(const view_setup& labels, engine_view_client& client, view_ready ready) {
    if (!waiting()) return ready(error{"the page that asked for the window no longer waits for it"});
    backend_->create_view(labels, client,
                          [this, alive = std::weak_ptr<bool>(alive_), ready = std::move(ready)](
                              result<std::unique_ptr<engine_view>> view) {
                            // A view that comes after the responder went answers nothing.
                            if (view && !alive.expired()) made_.push_back(view.value().get());
                            ready(std::move(view));
                          });
  }

  // Answers with `view`, made by this responder's create_view: the page's window.open returns
  // it. Fails when the request was answered already, its opener is gone, `view` was made for
  // another request, or the engine turns it down.
  status open(engine_view& view) {
    if (!waiting()) return error{"the request for a new window was already answered"};
    // An engine aborts the process when the view it gets back belongs to another opener.
    if (std::find(made_.begin(), made_.end(), &view) == made_.end())
      return error{"the new web view was not made for the page that opened it"};
    answered_ = true;
    return backend_->open(view);
  }

  // Answers that nothing opens: the page's window.open returns null. Fails when the request
  // was answered already or its opener is gone.
  status refuse() {
    if (!waiting()) return error{"the request for a new window was already answered"};
    answered_ = true;
    backend_->refuse();
    return ok_status();
  }

 private:
  bool waiting() const { return !answered_ && !opener_alive_.expired() && !backend_->ended(); }

  std::string url_;
  std::weak_ptr<const void> opener_alive_;
  std::unique_ptr<new_window_backend> backend_;
  bool answered_ = false;
  std::vector<const engine_view*> made_;  // only compared
  // For views that the engine completes after the responder went.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A client certificate with its private key, made ready by a certificate_request, for that
// request or a later one of the same engine. What it holds of the key stays inside; no secret
// that opened it is kept.
class client_certificate {
 public:
  virtual ~client_certificate() = default;
};

// A server's request for the client certificate that identifies the user, or for the PIN of
// the token whose key signs for the chosen one. Main thread; held by the host until it
// answers, once. A request whose load is gone answers nothing.
class certificate_request {
 public:
  enum class kind { certificate, pin };
  virtual ~certificate_request() = default;
  virtual kind type() const = 0;
  // The server that asks, as the connection names it.
  virtual const std::string& host() const = 0;
  virtual unsigned port() const = 0;
  // A PIN request that follows a wrong PIN.
  virtual bool retry() const = 0;
  // The certificate at `certificate_uri` with the private key at `key_uri`, both PKCS#11
  // addresses on a token; fails when the token does not give the certificate.
  virtual result<std::shared_ptr<client_certificate>> load_token_certificate(
      const std::string& certificate_uri, const std::string& key_uri) = 0;
  // The certificate and key of the PKCS#12 file at `path`, opened with `password`; fails when
  // the file cannot be read or the password does not open it. The password is not kept.
  virtual result<std::shared_ptr<client_certificate>> load_file_certificate(
      const std::string& path, const std::string& password) = 0;
  // Answers a certificate request with `certificate` (one that load_… made), or with none.
  virtual void answer(std::shared_ptr<client_certificate> certificate) = 0;
  // Answers a PIN request; an empty one gives up. The PIN is not kept.
  virtual void answer_pin(const std::string& pin) = 0;
};

enum class find_direction { forward, backward };

// The editing commands a page can be given, as a menu's items name them.
enum class editing_command { undo, redo, cut, copy, paste, select_all };

// The features that an engine may give its pages itself, in its own user interface. For each
// one that it has, the host's own stays off: the engine raises none of the events that would
// feed the host's, and its views offer none of the calls that would serve it. Each engine says
// so once, for all its views.
struct engine_features {
  // Its own page for a load that failed. The host may still load the address again when the
  // network comes back.
  bool error_pages = false;
  // Its own find bar, with the search behind it.
  bool find_bar = false;
  // Its own download prompts and list: no on_download.
  bool downloads = false;
  // It asks the user itself for what pages ask: no on_permission_request.
  bool permission_prompts = false;
  // It deals with a renderer that ended itself: no on_renderer_failed.
  bool renderer_recovery = false;
  // Its own reload, history, find and print keys and mouse buttons.
  bool browser_keys = false;
  // Its own chooser of client certificates: no on_certificate_request.
  bool certificate_chooser = false;
};

// A view's search in its page, for a host that draws the find bar.
class engine_find {
 public:
  virtual ~engine_find() = default;
  // Highlights the matches of `text` and moves to the next one in `direction`; the count comes
  // to on_find_result. A new text starts a new search.
  virtual void find(const std::string& text, find_direction direction) = 0;
  // Ends the search and removes its highlights.
  virtual void find_finish() = 0;
};

// A view's place for the host's own error pages.
class engine_error_pages {
 public:
  virtual ~engine_error_pages() = default;
  // Shows the host's page `html` for the failed load of `failed_uri`, which stays the view's
  // address: reload and history go to it, and the page takes the failed load's place in the
  // history. on_load_committed(true) follows once it shows.
  virtual void show_error_page(const std::string& html, const std::string& failed_uri) = 0;
};

// One web view of the engine. Owned by its host; used on the main thread only.
class engine_view {
 public:
  virtual ~engine_view() = default;
  // The view's native object, for the platform to host in a window. The view keeps it alive.
  virtual platform::native_view view_handle() = 0;
  virtual void load_uri(const std::string& uri) = 0;
  virtual double zoom_level() const = 0;
  virtual void set_zoom_level(double level) = 0;
  // Runs `script` in the page's main frame, without waiting for it and ignoring its result.
  virtual void run_script(const std::string& script) = 0;
  // Runs an editing command on the page's focused element or selection.
  virtual void run_editing_command(editing_command command) = 0;
  // What the view's engine does itself (the same for every view of the engine).
  virtual engine_features features() const = 0;
  // The search of an engine that leaves the find bar to the host; nullptr where
  // features().find_bar.
  virtual engine_find* finder() = 0;
  // Where the host shows its error pages; nullptr where features().error_pages.
  virtual engine_error_pages* error_pages() = 0;
  // Loads the current address again; with `bypass_cache` every resource comes from the network.
  // On an error page that is the address that failed.
  virtual void reload(bool bypass_cache) = 0;
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  // Calls `done` with the page's selected text ("" when none), unless the view goes first.
  virtual void selected_text(std::function<void(std::string)> done) = 0;
  // Runs the print dialog for the page, modal to the view's window, and prints what it says.
  virtual void print() = 0;
  // Downloads `uri` as a link to it with the download attribute would: on_download follows.
  virtual void download(const std::string& uri) = 0;
  // Asks the page whether it may go, as closing its window does: the engine runs its
  // beforeunload, which may ask the user. on_close_request follows once it may; nothing follows
  // when the user keeps it. false: the engine cannot ask, and the page may go now.
  virtual bool try_close() = 0;
};

// Values that every view of the process runs with.
struct engine_settings {
  std::string data_dir;
  std::string cache_dir;
  std::vector<std::string> languages;  // BCP 47, most preferred first
  // The spell checker's dictionaries ("en_US"), most preferred first; none: no spell checking.
  std::vector<std::string> spelling_languages;
  std::string bridge_script;           // runs at the start of every page, in every frame
  // The bridge's inner part, which holds the invoke key: a function of the engine's native
  // object for one document (see bridge_scripts::inner), run once per document that runs
  // bridge_script, where no script of the page can reach it if the engine allows.
  std::string bridge_inner_script;
  // Schemes every view serves through its client's on_scheme_request, each addressed
  // <scheme>://localhost/...; secure and CORS-enabled, so pages of https origins may use them.
  std::vector<std::string> custom_schemes;
  // Answers a request to one of those schemes that no view of ours asked (its view is gone).
  std::function<scheme_response(const scheme_request&)> answer_without_view;
};

// A loaded engine. One per process; main thread.
class engine {
 public:
  virtual ~engine() = default;
  // Sets up the process's environment with `settings`: once, before the first view.
  virtual status start(const engine_settings& settings) = 0;
  // Makes a view of the process's environment for a window of its own, hosted by `client`.
  virtual void create_view(const view_setup& labels, engine_view_client& client,
                           view_ready ready) = 0;
};

}  // namespace tarvisk::framework
