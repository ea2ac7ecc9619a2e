// The WebView2 engine. Everything here runs on the event-loop thread: the engine calls its
// completion handlers and raises its events there, from the message loop, so nothing waits.
#include "webview/webview2/webview2_engine.h"

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/access.h"
#include "context/invoke_key.h"
#include "context/ipc.h"
#include "framework/app.h"
#include "platform/platform.h"
#include "platform/win32/win32_menu.h"
#include "webview/webview2/com.h"

namespace tarvisk::webview2 {
namespace {

using framework::engine_view;
using framework::engine_view_client;
using framework::kMaxHeldCalls;
using framework::scheme_request;
using framework::scheme_response;
using framework::view_ready;
using framework::view_setup;

class webview2_engine;
class webview2_view;

constexpr wchar_t kParkingClass[] = L"TarviskWebViewParking";
constexpr wchar_t kHostClass[] = L"TarviskWebViewHost";
constexpr UINT_PTR kRootSubclassId = 0x7476;  // one per host, told apart by its data

// The frozen `ipc` object pages may post text through, defined before anything of the page runs.
constexpr wchar_t kIpcScript[] =
    LR"js((function () {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: (message) => post(message) }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

// The bridge's inner part, called with its native side: posting a message with its reply's
// callback, and this view's labels. WebView2 runs document scripts in the page's own world
// only, so the native side is a value of this script alone, never a global. Replies come back
// as the engine's web messages, each naming the message it answers. What carries a message
// (and so the invoke key) has no prototype, so that no toJSON or accessor a page puts on
// Object.prototype sees it; the callbacks wait in a record without one too.
// The engine may name a message of a document that its view no longer shows (a kept
// postMessage) with the address the view shows now, so every message carries the token that
// the host gave this document once it started loading, and calls wait for it. The engine drops
// a message that arrives before anything listens, so the bridge asks for its token once more
// when it starts: the host's answer, too, reaches only the document that the view shows. A
// frame's messages never reach the view's event: a frame's bridge has no channel.
std::string native_script(const view_setup& setup, const std::string& inner) {
  const nlohmann::json labels = {{"window", setup.window}, {"webview", setup.webview}};
  return "(" + inner + R"js()((function () {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return null;
  const labels = )js" +
         labels.dump() + R"js(;
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const pending = { __proto__: null };
  let next = 0;
  let token = null;
  const waiting = { __proto__: null };
  let waitingCount = 0;
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object") return;
    if (typeof data.tarviskDocument === "string") {
      if (token !== null) return;
      token = data.tarviskDocument;
      for (let i = 0; i < waitingCount; i++) waiting[i]();
      waitingCount = 0;
      return;
    }
    if (typeof data.tarviskReply !== "number") return;
    const done = pending[data.tarviskReply];
    if (!done) return;
    delete pending[data.tarviskReply];
    if (data.console) console.error(data.text);
    else done(data.text);
  });
  post(stringify({ __proto__: null, tarviskHello: true }));
  return Object.freeze({
    post(message, reply) {
      const id = ++next;
      pending[id] = reply;
      const send = () => post(stringify({ __proto__: null, tarvisk: id, document: token, message }));
      if (token === null) waiting[waitingCount++] = send;
      else send();
    },
    windowLabel: () => labels.window,
    webviewLabel: () => labels.webview,
  });
})());
)js";
}

// The engine's error, for the window that could not be built.
std::string engine_error(const char* what, HRESULT code) {
  return std::string("the WebView2 engine could not ") + what + ": " + describe(code);
}

const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::vector<unsigned char> read_stream(IStream* stream) {
  std::vector<unsigned char> out;
  if (!stream) return out;
  unsigned char chunk[16384];
  for (;;) {
    ULONG read = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
    out.insert(out.end(), chunk, chunk + read);
    if (FAILED(result) || read == 0) break;
  }
  return out;
}

// The host of `address` in lower case, as written between "://" and the path.
std::wstring host_of(const std::wstring& address) {
  const std::size_t start = address.find(L"://");
  if (start == std::wstring::npos) return {};
  std::wstring host = address.substr(start + 3);
  host = host.substr(0, host.find_first_of(L"/?#"));
  for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(c));
  return host;
}

framework::load_failure failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using framework::load_failure;
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return load_failure::connection_refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return load_failure::host_not_found;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return load_failure::timed_out;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return load_failure::network_down;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return load_failure::tls;
    default:
      return load_failure::other;
  }
}

// The environment options the shell sets; everything else stays the engine's default.
class environment_options final : public ICoreWebView2EnvironmentOptions,
                                  public ICoreWebView2EnvironmentOptions6 {
 public:
  explicit environment_options(std::wstring language) : language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(value, arguments_);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return copy_in(value, language_);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = extensions_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }

 private:
  static HRESULT copy_out(const std::wstring& from, LPWSTR* to) {
    if (!to) return E_POINTER;
    *to = co_copy(from);
    return *to ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT copy_in(LPCWSTR from, std::wstring& to) {
    to = from ? from : L"";
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring arguments_ = kBrowserArguments;
  std::wstring language_;
  std::wstring target_version_ = kTargetVersion;
  BOOL single_sign_on_ = FALSE;
  BOOL extensions_ = FALSE;
};

// The shell's own drop target: files only, reported to the view's host; the page gets nothing.
class drop_target final : public com_object<IDropTarget> {
 public:
  drop_target(HWND host, engine_view_client& client)
      : com_object<IDropTarget>(IID_IDropTarget), host_(host), client_(&client) {}
  // The view is going: nothing more is reported.
  void detach() { client_ = nullptr; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    paths_ = files_of(data);
    taking_ = !paths_.empty();
    if (taking_) report(framework::drag_event::kind::enter, point, paths_);
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    if (taking_) report(framework::drag_event::kind::over, point, {});
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (taking_) report(framework::drag_event::kind::leave, {}, {});
    taking_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) override {
    if (taking_) report(framework::drag_event::kind::drop, point, paths_);
    const HRESULT result = answer(effect);
    taking_ = false;
    return result;
  }

 private:
  static std::vector<std::string> files_of(IDataObject* data) {
    std::vector<std::string> paths;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!data || FAILED(data->GetData(&format, &medium))) return paths;
    if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        const UINT length = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
        path.resize(length);
        paths.push_back(narrow(path.c_str()));
      }
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return paths;
  }

  HRESULT answer(DWORD* effect) const {
    if (effect) *effect = taking_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  void report(framework::drag_event::kind kind, POINTL screen, std::vector<std::string> paths) {
    if (!client_) return;
    POINT point{screen.x, screen.y};
    ScreenToClient(host_, &point);
    const double scale = GetDpiForWindow(host_) / 96.0;
    framework::drag_event event;
    event.type = kind;
    event.paths = std::move(paths);
    event.x = point.x / (scale > 0 ? scale : 1);
    event.y = point.y / (scale > 0 ? scale : 1);
    client_->on_drag(event);
  }

  HWND host_;
  engine_view_client* client_;
  std::vector<std::string> paths_;
  bool taking_ = false;
};

// A page's request for a new window, while it waits for its answer.
struct pending_request {
  com_ptr<ICoreWebView2NewWindowRequestedEventArgs> args;
  com_ptr<ICoreWebView2Deferral> deferral;  // taken once the event returns unanswered
  bool answered = false;
  framework::requested_geometry geometry;

  // Answers with `view` (null: nothing opens) and ends the request: once. The engine may turn
  // the view down; the request then ends with nothing opened, and its error comes back.
  HRESULT answer(ICoreWebView2* view) {
    answered = true;
    const HRESULT taken = view ? args->put_NewWindow(view) : S_OK;
    args->put_Handled(TRUE);
    if (deferral) deferral->Complete();
    deferral.reset();
    args.reset();
    return taken;
  }
};

class webview2_engine final : public framework::engine {
 public:
  explicit webview2_engine(const loader& loader) : loader_(loader) {}
  ~webview2_engine() override {
    if (parking_) DestroyWindow(parking_);
  }

  status start(const framework::engine_settings& settings) override;
  void create_view(const view_setup& setup, engine_view_client& client, view_ready ready) override {
    make_view(setup, client, std::move(ready), nullptr);
  }

  // Makes a view; for a request, in the environment of the request's opener (the only one).
  void make_view(const view_setup& setup, engine_view_client& client, view_ready ready,
                 std::shared_ptr<pending_request> request);

  const framework::engine_settings& settings() const { return settings_; }
  ICoreWebView2Environment* environment() const { return environment_.get(); }
  void add_view(webview2_view* view) { views_.push_back(view); }
  void remove_view(webview2_view* view) {
    std::erase(views_, view);
    if (worker_view_ == view) worker_view_ = nullptr;
  }
  void theme_changed();
  // Runs `then` once the environment exists (its error otherwise); creates it on first need.
  void with_environment(std::function<void(HRESULT)> then);

  // Whether `view` hears the requests of workers: the engine raises a worker's request on every
  // view with a matching filter, so one view only has such filters. The first that asks keeps
  // them while it lives.
  bool claim_workers(webview2_view* view) {
    if (!worker_view_) worker_view_ = view;
    return worker_view_ == view;
  }

  // Counts the environments made: a view's handlers name the one they were added in.
  unsigned generation() const { return generation_; }
  // The browser process of environment `generation` exited and took every view with it: a new
  // environment, and every view made again on the address it showed. Once per environment,
  // however many views report it.
  void browser_exited(unsigned generation);

  // The scheme served at `host`, or "" when the host is none of ours.
  std::string scheme_of_host(const std::wstring& host) const {
    for (const std::string& scheme : settings_.custom_schemes)
      if (host == widen(scheme) + L".localhost") return scheme;
    return {};
  }

 private:
  static LRESULT CALLBACK parking_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const loader& loader_;
  framework::engine_settings settings_;
  bool started_ = false;
  // Where hosts wait until a window takes them; it also hears the system's setting changes.
  HWND parking_ = nullptr;
  com_ptr<ICoreWebView2Environment> environment_;
  bool creating_environment_ = false;
  std::vector<std::function<void(HRESULT)>> waiting_;
  std::vector<webview2_view*> views_;
  webview2_view* worker_view_ = nullptr;
  unsigned generation_ = 0;
};

COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_for_theme() {
  return platform::current_theme() == platform::theme::dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                            : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT;
}

class webview2_view final : public engine_view {
 public:
  webview2_view(webview2_engine& engine, HWND host, engine_view_client& client)
      : engine_(engine), host_(host), client_(client) {
    SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    engine_.add_view(this);
  }

  ~webview2_view() override {
    engine_.remove_view(this);
    *alive_ = false;
    lose();
    if (root_) RemoveWindowSubclass(root_, root_proc, kRootSubclassId);
    SetWindowLongPtrW(host_, GWLP_USERDATA, 0);
    DestroyWindow(host_);
  }

  // Lets the engine's view go: its handlers, the calls it held, its drop target, its controller.
  void lose() {
    if (connected_) {
      webview_->remove_WebMessageReceived(tokens_.message);
      webview_->remove_NewWindowRequested(tokens_.new_window);
      webview_->remove_WindowCloseRequested(tokens_.close);
      if (takes_requests_) webview_->remove_WebResourceRequested(tokens_.resource);
      webview_->remove_ContentLoading(tokens_.content);
      webview_->remove_NavigationCompleted(tokens_.navigation);
      webview_->remove_NavigationStarting(tokens_.starting);
      webview_->remove_ProcessFailed(tokens_.process_failed);
      if (frame_starting_) webview_->remove_FrameNavigationStarting(tokens_.frame_starting);
      controller_->remove_AcceleratorKeyPressed(tokens_.accelerator_key);
    }
    connected_ = takes_requests_ = frame_starting_ = false;
    while (!held_.empty()) release_oldest_held();
    if (drop_) drop_->detach();
    drop_.reset();
    for (HWND window : drop_windows_)
      if (IsWindow(window)) RevokeDragDrop(window);
    drop_windows_.clear();
    if (controller_) controller_->Close();
    controller_.reset();
    webview_.reset();
    document_token_.clear();
  }

  // Makes the view again in the engine's new environment, on the address it showed; nothing
  // when it went meanwhile or the engine could not make it (its window then stays empty).
  void rebuild() {
    engine_.with_environment([this, alive = std::weak_ptr<bool>(alive_),
                              generation = engine_.generation()](HRESULT code) {
      if (alive.expired() || FAILED(code)) return;
      auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [this, alive, generation](HRESULT code, ICoreWebView2Controller* controller) {
            // A view that went meanwhile, or whose environment went too (a later rebuild makes
            // it), takes nothing.
            if (alive.expired() || generation != engine_.generation()) {
              if (controller) controller->Close();
              return S_OK;
            }
            if (FAILED(code) || !controller) return S_OK;
            set_up(com_ptr<ICoreWebView2Controller>::share(controller), setup_, false,
                   [this, alive, address = shown_](HRESULT code) {
                     if (!alive.expired() && SUCCEEDED(code) && !address.empty()) load_uri(address);
                   });
            return S_OK;
          });
      engine_.environment()->CreateCoreWebView2Controller(host_, made.get());
    });
  }

  // Sets the view up on its new controller: colour scheme, settings, handlers, scripts, then
  // shows it; `done` runs once the engine has taken both scripts.
  // A view made for a page's request takes the shell's hosts only once it answers the request.
  void set_up(com_ptr<ICoreWebView2Controller> controller, const view_setup& setup,
              bool for_request, std::function<void(HRESULT)> done);

  // The requests to the shell's hosts go to the shell from now on. A new window's view takes
  // them once it is the request's window, as the engine asks: a subscription made earlier may
  // never hear the window's requests, which would then go to the network.
  void take_requests() {
    webview_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return on_resource(args);
            })
            .get(),
        &tokens_.resource);
    takes_requests_ = true;
    add_filters();
  }

  void add_filters() {
    auto with_kinds = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    // Workers' requests on one view only: every view with such a filter would answer them.
    const auto kinds = takes_workers_ ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL
                                      : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    for (const std::string& scheme : engine_.settings().custom_schemes) {
      const std::wstring filter = L"http://" + widen(scheme) + L".localhost/*";
      if (with_kinds) {
        with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, kinds);
      } else {
        webview_->AddWebResourceRequestedFilter(filter.c_str(),
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      }
    }
  }

  void set_color_scheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) {
    // A failure keeps the previous scheme.
    if (auto with_profile = webview_.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
      com_ptr<ICoreWebView2Profile> profile;
      if (SUCCEEDED(with_profile->get_Profile(profile.put())) && profile)
        profile->put_PreferredColorScheme(scheme);
    }
  }

  ICoreWebView2* webview() const { return webview_.get(); }
  engine_view_client& client() { return client_; }
  std::weak_ptr<bool> alive() const { return alive_; }

  // Posts `fn` to run from the loop, unless the view is gone by then.
  void later(std::function<void(webview2_view&)> fn) {
    platform::post([this, alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
      if (auto still = alive.lock(); still && *still) fn(*this);
    });
  }

  platform::native_view view_handle() override { return {host_}; }
  // While the view is made again after its engine's browser process exited, it has no engine
  // view: what the host asks meanwhile changes nothing.
  void load_uri(const std::string& uri) override {
    if (webview_) webview_->Navigate(widen(uri).c_str());
  }
  double zoom_level() const override {
    double factor = 1;
    if (controller_) controller_->get_ZoomFactor(&factor);
    return factor;
  }
  void set_zoom_level(double level) override {
    if (controller_) controller_->put_ZoomFactor(level);
  }
  void run_script(const std::string& script) override { execute(script, nullptr); }
  void run_editing_command(framework::editing_command command) override {
    static constexpr const char* names[] = {"undo", "redo", "cut", "copy", "paste", "selectAll"};
    execute(std::string("document.execCommand(\"") + names[static_cast<int>(command)] + "\")",
            nullptr);
  }
  void reload(bool) override {
    if (webview_) webview_->Reload();
  }
  void go_back() override {
    if (webview_) webview_->GoBack();
  }
  void go_forward() override {
    if (webview_) webview_->GoForward();
  }
  // The engine shows its own error page, which keeps the failed address; the host hears that a
  // page for the failure shows, so that it may retry when the network returns.
  void show_error_page(const std::string&, const std::string&) override {
    later([](webview2_view& self) { self.client_.on_load_committed(true); });
  }
  // The engine's own find bar serves its pages.
  void find(const std::string&, framework::find_direction) override {}
  void find_finish() override {}
  void selected_text(std::function<void(std::string)> done) override {
    execute("window.getSelection().toString()", [done = std::move(done)](const std::string& json) {
      const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
      done(value.is_string() ? value.get<std::string>() : std::string());
    });
  }
  void print() override { execute("window.print()", nullptr); }
  // WebView2 cannot ask a page's beforeunload before its host closes it: the window closes
  // at once, as the engine's own hosts do.
  bool try_close() override { return false; }
  // The engine shows its own downloads; this one starts as a link with the download attribute.
  void download(const std::string& uri) override {
    execute("(() => { const a = document.createElement(\"a\"); a.href = " +
                nlohmann::json(uri).dump() + "; a.download = \"\"; a.click(); })()",
            nullptr);
  }

 private:
  struct tokens {
    EventRegistrationToken message{}, new_window{}, close{}, resource{}, content{}, navigation{},
        starting{}, frame_starting{}, process_failed{}, accelerator_key{};
  };
  // A call left without an answer: the request's arguments and the deferral that holds it.
  struct held_call {
    com_ptr<ICoreWebView2WebResourceRequestedEventArgs> args;
    com_ptr<ICoreWebView2Deferral> deferral;
  };

  // Ends the oldest held call. A deferral completed without a response sends its request to the
  // network, so the call gets a bare response of its own, which its page reads as a failed
  // request, as it reads a held request that the shell lets go on every system.
  void release_oldest_held() {
    held_call held = std::move(held_.front());
    held_.pop_front();
    if (com_ptr<ICoreWebView2WebResourceResponse> response = bare_response())
      held.args->put_Response(response.get());
    held.deferral->Complete();
  }

  // A response without CORS headers or body: the page that asked reads it as a failed request.
  // Empty once the engine's browser process is gone.
  com_ptr<ICoreWebView2WebResourceResponse> bare_response() {
    com_ptr<ICoreWebView2WebResourceResponse> response;
    if (ICoreWebView2Environment* environment = engine_.environment())
      environment->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"",
                                             response.put());
    return response;
  }

  static LRESULT CALLBACK root_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR data);
  friend LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  void fit() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(host_, &bounds);
    controller_->put_Bounds(bounds);
    // The engine places its pop-ups (menus, pickers) from the top window's position.
    HWND root = GetAncestor(host_, GA_ROOT);
    if (root != root_ && root != nullptr) {
      if (root_) RemoveWindowSubclass(root_, root_proc, kRootSubclassId);
      root_ = SetWindowSubclass(root, root_proc, kRootSubclassId, reinterpret_cast<DWORD_PTR>(this))
                  ? root
                  : nullptr;
    }
    controller_->NotifyParentWindowPositionChanged();
  }

  void execute(const std::string& script, std::function<void(const std::string&)> done) {
    if (!webview_) return;
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [alive = std::weak_ptr<bool>(alive_), done = std::move(done)](HRESULT code, LPCWSTR json) {
          if (done && SUCCEEDED(code) && !alive.expired()) done(narrow(json));
          return S_OK;
        });
    webview_->ExecuteScript(widen(script).c_str(), handler.get());
  }

  void take_drops() {
    // The engine's own drop handling is off too, so that no drop reaches a page even where the
    // shell's drop target could not be registered.
    if (auto c4 = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
      c4->put_AllowExternalDrop(FALSE);
    drop_ = com_ptr<drop_target>::adopt(new drop_target(host_, client_));
    std::vector<HWND> windows{host_};
    EnumChildWindows(
        host_,
        [](HWND child, LPARAM list) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows) {
      RevokeDragDrop(window);
      if (SUCCEEDED(RegisterDragDrop(window, drop_.get()))) drop_windows_.push_back(window);
    }
  }

  // The document that starts loading gets a token of its own, which its bridge sends with every
  // message: the engine never delivers a message posted now to a document shown before. Without
  // a token (no random source) no message of the document counts.
  void give_document_token() {
    result<std::string> token = context::draw_invoke_key();
    document_token_ = token ? std::move(token).value() : std::string();
    post_document_token();
  }
  void post_document_token() {
    if (document_token_.empty()) return;
    const nlohmann::json message = {{"tarviskDocument", document_token_}};
    webview_->PostWebMessageAsJson(widen(message.dump()).c_str());
  }

  void connect();
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);

  webview2_engine& engine_;
  HWND host_;
  engine_view_client& client_;
  com_ptr<ICoreWebView2Controller> controller_;
  com_ptr<ICoreWebView2> webview_;
  com_ptr<drop_target> drop_;
  std::vector<HWND> drop_windows_;
  HWND root_ = nullptr;
  tokens tokens_;
  bool frame_starting_ = false;  // whether the engine took the frames' navigation handler
  bool takes_requests_ = false;  // whether WebResourceRequested is subscribed
  bool takes_workers_ = false;   // whether its filters hear workers' requests
  bool connected_ = false;
  view_setup setup_;
  std::string shown_;           // the address of the document it shows, for a rebuild
  std::string document_token_;  // given to the document it shows; "" before one loads
  std::deque<held_call> held_;  // requests left without an answer, oldest first
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<webview2_view*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view) {
    switch (message) {
      case WM_SIZE:
      case WM_MOVE:
        view->fit();
        return 0;
      case WM_SETFOCUS:
        if (view->controller_)
          view->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK webview2_view::root_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR, DWORD_PTR data) {
  if (message == WM_MOVE || message == WM_WINDOWPOSCHANGED) {
    auto* view = reinterpret_cast<webview2_view*>(data);
    if (view->controller_) view->controller_->NotifyParentWindowPositionChanged();
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void webview2_view::set_up(com_ptr<ICoreWebView2Controller> controller, const view_setup& setup,
                           bool for_request, std::function<void(HRESULT)> done) {
  controller_ = std::move(controller);
  setup_ = setup;
  if (HRESULT got = controller_->get_CoreWebView2(webview_.put()); FAILED(got) || !webview_)
    return done(FAILED(got) ? got : E_NOINTERFACE);
  set_color_scheme(scheme_for_theme());

  com_ptr<ICoreWebView2Settings> settings;
  if (HRESULT got = webview_->get_Settings(settings.put()); FAILED(got)) return done(got);
  // In this order; a setting that an older engine lacks is left as it is.
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(setup.user_zoom);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsScriptEnabled(TRUE);
  if (auto s4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4))
    s4->put_IsGeneralAutofillEnabled(TRUE);
  if (auto s5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
    s5->put_IsPinchZoomEnabled(setup.user_zoom);
  if (auto s6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
    s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9))
    s9->put_IsNonClientRegionSupportEnabled(TRUE);

  connect();
  if (!for_request) {
    takes_workers_ = engine_.claim_workers(this);
    take_requests();
  }

  // Both scripts run before anything of the page; the view is ready once the engine took them.
  struct script_wait {
    int left = 2;
    HRESULT failure = S_OK;
    std::function<void(HRESULT)> done;
  };
  auto wait = std::make_shared<script_wait>();
  wait->done = std::move(done);
  const std::wstring scripts[] = {kIpcScript,
                                  widen(native_script(setup, engine_.settings().bridge_inner_script) +
                                        engine_.settings().bridge_script)};
  for (const std::wstring& script : scripts) {
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [wait](HRESULT code, LPCWSTR) {
          if (FAILED(code) && SUCCEEDED(wait->failure)) wait->failure = code;
          if (--wait->left == 0) wait->done(wait->failure);
          return S_OK;
        });
    if (HRESULT called = webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
        FAILED(called)) {
      // The handler never runs: count it here.
      if (SUCCEEDED(wait->failure)) wait->failure = called;
      if (--wait->left == 0) wait->done(wait->failure);
    }
  }

  controller_->put_IsVisible(TRUE);
  fit();
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  take_drops();
}

void webview2_view::connect() {
  connected_ = true;
  webview_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_message(args);
          })
          .get(),
      &tokens_.message);
  webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          })
          .get(),
      &tokens_.new_window);
  webview_->add_WindowCloseRequested(
      make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
          IID_ICoreWebView2WindowCloseRequestedEventHandler,
          [this](ICoreWebView2*, IUnknown*) {
            // The host lets the view go, which the engine must not see inside its own event.
            later([](webview2_view& self) { self.client_.on_close_request(); });
            return S_OK;
          })
          .get(),
      &tokens_.close);
  webview_->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            BOOL error_page = FALSE;
            args->get_IsErrorPage(&error_page);
            co_string source;
            if (SUCCEEDED(webview_->get_Source(source.put()))) shown_ = source.utf8();
            give_document_token();
            client_.on_page_committed();
            // The engine's own error page is reported once the host asked for its page.
            if (!error_page) client_.on_load_committed(false);
            return S_OK;
          })
          .get(),
      &tokens_.content);
  // A navigation that the host refuses, of the page or of any frame in it, never starts.
  // One handler serves the page's navigations and its frames'.
  auto refuse = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        co_string uri;
        if (SUCCEEDED(args->get_Uri(uri.put())) && !client_.allows_navigation(uri.utf8()))
          args->put_Cancel(TRUE);
        return S_OK;
      });
  webview_->add_NavigationStarting(refuse.get(), &tokens_.starting);
  frame_starting_ =
      SUCCEEDED(webview_->add_FrameNavigationStarting(refuse.get(), &tokens_.frame_starting));
  webview_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = TRUE;
            args->get_IsSuccess(&success);
            if (success) return S_OK;
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            // A load that another one replaced failed for nobody.
            if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return S_OK;
            co_string source;
            webview_->get_Source(source.put());
            client_.on_load_failed(source.utf8(), failure_of(status));
            return S_OK;
          })
          .get(),
      &tokens_.navigation);
  // A failing renderer is the engine's to handle: its own page, and its own reload. A browser
  // process that exits takes every view with it, and only the shell can make them again.
  webview_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this, generation = engine_.generation()](ICoreWebView2*,
                                                    ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
              engine_.browser_exited(generation);
            return S_OK;
          })
          .get(),
      &tokens_.process_failed);
  // The engine keeps the keys of a focused page in its own process: a menu bar's accelerators
  // come through here, or they would work only while the shell's own window has the focus.
  controller_->add_AcceleratorKeyPressed(
      make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_accelerator_key(args);
          })
          .get(),
      &tokens_.accelerator_key);
}

// A key of the window's menu bar is the menu's, before the page or the engine's own browser
// keys see it; every other key goes on as the engine would have it.
HRESULT webview2_view::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
    return S_OK;
  // The engine keeps this thread's keyboard state as the key was pressed: the modifiers held
  // are read from it, as the window's accelerator table reads them in the loop.
  const UINT command = platform::win32::menu_accelerator_command(host_, key);
  if (!command) return S_OK;
  args->put_Handled(TRUE);
  // Sent as the accelerator table sends it, from the loop: the item may close the window, and
  // the view with it, which the engine must not see inside its own event.
  PostMessageW(GetAncestor(host_, GA_ROOT), WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return S_OK;
}

// A message of the bridge names the call it carries, so that its reply finds its callback, and
// the document that sent it. A message that names no document (the `ipc` object's text) cannot
// be told from a kept one of a document gone, so it counts for nobody.
HRESULT webview2_view::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  co_string source, text;
  args->get_Source(source.put());
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  std::string message = text.utf8();
  nlohmann::json id;
  const nlohmann::json wrapped = nlohmann::json::parse(message, nullptr, false);
  // A bridge that starts asks for its document's token: whichever document asks, only the one
  // shown now gets it.
  if (wrapped.is_object() && wrapped.contains("tarviskHello")) {
    post_document_token();
    return S_OK;
  }
  if (wrapped.is_object() && wrapped.contains("tarvisk") && wrapped["tarvisk"].is_number_unsigned() &&
      wrapped.contains("message") && wrapped["message"].is_string()) {
    id = wrapped["tarvisk"];
    message = wrapped["message"].get<std::string>();
  }
  // The engine may deliver a message of a document that the view no longer shows, named with
  // the address that the view shows now: only the current document's token makes the source
  // its address. Any other message is dropped, unanswered, as on every system.
  const auto token = wrapped.is_object() ? wrapped.find("document") : wrapped.end();
  if (document_token_.empty() || token == wrapped.end() || !token->is_string() ||
      token->get<std::string>() != document_token_)
    return S_OK;
  const std::optional<framework::channel_reply> reply =
      client_.on_channel_message(message, source.utf8());
  if (!reply || id.is_null()) return S_OK;
  const nlohmann::json answer = {
      {"tarviskReply", id},
      {"text", reply->text},
      {"console", reply->type == framework::channel_reply::kind::console}};
  webview_->PostWebMessageAsJson(widen(answer.dump()).c_str());
  return S_OK;
}

HRESULT webview2_view::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  com_ptr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  co_string uri, method;
  request->get_Uri(uri.put());
  request->get_Method(method.put());
  const std::string scheme = engine_.scheme_of_host(host_of(uri.get() ? uri.get() : L""));
  if (scheme.empty()) return S_OK;  // not ours: the network answers

  scheme_request read;
  read.scheme = scheme;
  read.uri = uri.utf8();
  read.method = method.utf8();
  com_ptr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    com_ptr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
      BOOL more = FALSE;
      while (SUCCEEDED(iterator->get_HasCurrentHeader(&more)) && more) {
        co_string name, value;
        if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put())))
          read.headers.emplace_back(name.utf8(), value.utf8());
        if (FAILED(iterator->MoveNext(&more))) break;
      }
    }
  }
  com_ptr<IStream> content;
  if (SUCCEEDED(request->get_Content(content.put()))) read.body = read_stream(content.get());

  // The engine may leave Origin out of a page's call, which then names no caller. The page must
  // not read a refusal for that (its bridge would hand it on as the call's answer): a bare
  // response fails its request, and its bridge goes over the message channel, bound to the
  // document, instead.
  if (scheme == context::kIpcScheme && read.method == "POST" &&
      std::none_of(read.headers.begin(), read.headers.end(), [](const auto& header) {
        return lstrcmpiA(header.first.c_str(), context::kOriginHeader.data()) == 0;
      })) {
    args->put_Response(bare_response().get());
    return S_OK;
  }

  const std::optional<scheme_response> answer = client_.on_scheme_request(read);
  if (!answer) {
    // No answer at all, as on every system: the request waits until its view goes, or until
    // too many wait.
    held_call held{com_ptr<ICoreWebView2WebResourceRequestedEventArgs>::share(args), {}};
    if (SUCCEEDED(args->GetDeferral(held.deferral.put())) && held.deferral) {
      held_.push_back(std::move(held));
      if (held_.size() > kMaxHeldCalls) release_oldest_held();
    }
    return S_OK;
  }
  std::wstring header_text = L"Content-Type: " + widen(answer->content_type);
  for (const auto& [name, value] : answer->headers) header_text += L"\r\n" + widen(name + ": " + value);
  com_ptr<IStream> body = com_ptr<IStream>::adopt(
      SHCreateMemStream(answer->body.data(), static_cast<UINT>(answer->body.size())));
  com_ptr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = engine_.environment()->CreateWebResourceResponse(
      body.get(), static_cast<int>(answer->status), widen(reason_phrase(answer->status)).c_str(),
      header_text.c_str(), response.put());
  if (SUCCEEDED(made) && response) args->put_Response(response.get());
  return S_OK;
}

// The host answers through this, now or later, once.
class webview2_responder final : public framework::new_window_responder {
 public:
  webview2_responder(webview2_engine& engine, std::weak_ptr<bool> opener_alive, std::string url,
                     std::shared_ptr<pending_request> request)
      : engine_(engine), opener_alive_(std::move(opener_alive)), url_(std::move(url)),
        request_(std::move(request)) {}
  // A request dropped without an answer opens nothing.
  ~webview2_responder() override {
    if (!request_->answered) request_->answer(nullptr);
  }

  const std::string& url() const override { return url_; }

  void create_view(const view_setup& setup, engine_view_client& client, view_ready ready) override {
    if (request_->answered || opener_alive_.expired())
      return ready(error{"the page that asked for the window no longer waits for it"});
    engine_.make_view(setup, client,
                      [this, alive = std::weak_ptr<bool>(alive_),
                       ready = std::move(ready)](result<std::unique_ptr<engine_view>> view) {
                        if (view && !alive.expired()) made_.push_back(view.value().get());
                        ready(std::move(view));
                      },
                      request_);
  }

  status open(engine_view& view) override {
    if (request_->answered) return error{"the request for a new window was already answered"};
    if (std::find(made_.begin(), made_.end(), &view) == made_.end())
      return error{"the new web view was not made for the page that opened it"};
    auto& opened = static_cast<webview2_view&>(view);
    // Turned down, the view goes with its window, which the host closes on this error.
    if (HRESULT taken = request_->answer(opened.webview()); FAILED(taken))
      return error{engine_error("open the new window", taken)};
    // The engine loads the request into the view now; the shell's hosts answer it from here on.
    opened.take_requests();
    opened.later([geometry = request_->geometry](webview2_view& self) {
      self.client().on_ready_to_show(geometry);
    });
    return ok_status();
  }

  status refuse() override {
    if (request_->answered) return error{"the request for a new window was already answered"};
    request_->answer(nullptr);
    return ok_status();
  }

 private:
  webview2_engine& engine_;
  std::weak_ptr<bool> opener_alive_;
  std::string url_;
  std::shared_ptr<pending_request> request_;
  std::vector<const engine_view*> made_;  // only compared
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

HRESULT webview2_view::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  auto request = std::make_shared<pending_request>();
  request->args = com_ptr<ICoreWebView2NewWindowRequestedEventArgs>::share(args);
  co_string uri;
  args->get_Uri(uri.put());
  com_ptr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL has = FALSE;
    UINT32 a = 0, b = 0;
    if (SUCCEEDED(features->get_HasPosition(&has)) && has && SUCCEEDED(features->get_Left(&a)) &&
        SUCCEEDED(features->get_Top(&b))) {
      request->geometry.has_position = true;
      request->geometry.x = a;
      request->geometry.y = b;
    }
    if (SUCCEEDED(features->get_HasSize(&has)) && has && SUCCEEDED(features->get_Width(&a)) &&
        SUCCEEDED(features->get_Height(&b))) {
      request->geometry.has_size = true;
      request->geometry.width = a;
      request->geometry.height = b;
    }
  }
  client_.on_new_window_request(
      std::make_unique<webview2_responder>(engine_, alive_, uri.utf8(), request));
  // Not decided at once: the engine keeps the page's window.open waiting until it is.
  if (!request->answered && FAILED(args->GetDeferral(request->deferral.put())))
    request->answer(nullptr);
  return S_OK;
}

LRESULT CALLBACK webview2_engine::parking_proc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message == WM_SETTINGCHANGE && lparam &&
      std::wstring(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
    if (auto* engine = reinterpret_cast<webview2_engine*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      engine->theme_changed();
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void webview2_engine::theme_changed() {
  const COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme = scheme_for_theme();
  for (webview2_view* view : views_)
    if (view->webview()) view->set_color_scheme(scheme);
}

status webview2_engine::start(const framework::engine_settings& settings) {
  if (started_) return error{"the engine's environment is already set up"};
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW parking{};
  parking.cbSize = sizeof parking;
  parking.lpfnWndProc = parking_proc;
  parking.hInstance = instance;
  parking.lpszClassName = kParkingClass;
  WNDCLASSEXW host{};
  host.cbSize = sizeof host;
  host.lpfnWndProc = host_proc;
  host.hInstance = instance;
  host.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  host.lpszClassName = kHostClass;
  if (!RegisterClassExW(&parking) || !RegisterClassExW(&host))
    return error{"the web view's window class could not be registered"};
  // A top-level window that is never shown: message-only windows hear no broadcasts.
  parking_ = CreateWindowExW(WS_EX_TOOLWINDOW, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, instance, nullptr);
  if (!parking_) return error{"the web view's window could not be created"};
  SetWindowLongPtrW(parking_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  settings_ = settings;
  started_ = true;
  return ok_status();
}

void webview2_engine::browser_exited(unsigned generation) {
  if (generation != generation_) return;
  ++generation_;
  environment_.reset();
  worker_view_ = nullptr;
  // Every view lets its dead engine view go before any is made again.
  const std::vector<webview2_view*> views = views_;
  for (webview2_view* view : views) view->lose();
  for (webview2_view* view : views) view->rebuild();
}

void webview2_engine::with_environment(std::function<void(HRESULT)> then) {
  if (environment_) return then(S_OK);
  waiting_.push_back(std::move(then));
  if (creating_environment_) return;
  creating_environment_ = true;
  const std::wstring folder = widen(settings_.data_dir);
  const std::wstring language = settings_.languages.empty() ? L"" : widen(settings_.languages[0]);
  auto options = com_ptr<environment_options>::adopt(new environment_options(language));
  auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT code, ICoreWebView2Environment* environment) {
        creating_environment_ = false;
        if (SUCCEEDED(code) && environment)
          environment_ = com_ptr<ICoreWebView2Environment>::share(environment);
        else if (SUCCEEDED(code))
          code = E_POINTER;
        // A later window tries again after a failure.
        for (auto& waiter : std::exchange(waiting_, {})) waiter(code);
        return S_OK;
      });
  const HRESULT called = loader_.create_environment(
      nullptr, folder.empty() ? nullptr : folder.c_str(),
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), created.get());
  if (FAILED(called)) {
    creating_environment_ = false;
    for (auto& waiter : std::exchange(waiting_, {})) waiter(called);
  }
}

void webview2_engine::make_view(const view_setup& setup, engine_view_client& client,
                                view_ready ready, std::shared_ptr<pending_request> request) {
  if (!started_) return ready(error{"the engine's environment is not set up"});
  // The window that will hold the view; it waits here until its window takes it.
  HWND host = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                              0, 0, parking_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!host) return ready(error{engine_error("create the web view's window", HRESULT_FROM_WIN32(GetLastError()))});
  auto view = std::make_unique<webview2_view>(*this, host, client);
  auto shared_ready = std::make_shared<view_ready>(std::move(ready));
  auto state = std::make_shared<std::unique_ptr<webview2_view>>(std::move(view));
  with_environment([this, host, setup, state, shared_ready, request](HRESULT code) {
    if (FAILED(code)) return (*shared_ready)(error{engine_error("create its environment", code)});
    // A request whose page stopped waiting gets no view.
    if (request && request->answered)
      return (*shared_ready)(error{"the page that asked for the window no longer waits for it"});
    auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [setup, state, shared_ready, for_request = request != nullptr](
            HRESULT code, ICoreWebView2Controller* controller) {
          if (FAILED(code) || !controller) {
            (*shared_ready)(error{engine_error("create a web view", FAILED(code) ? code : E_POINTER)});
            return S_OK;
          }
          webview2_view* view = state->get();
          view->set_up(com_ptr<ICoreWebView2Controller>::share(controller), setup, for_request,
                       [state, shared_ready](HRESULT code) {
                         if (FAILED(code))
                           return (*shared_ready)(error{engine_error("set up a web view", code)});
                         (*shared_ready)(std::unique_ptr<engine_view>(std::move(*state)));
                       });
          return S_OK;
        });
    if (HRESULT called = environment_->CreateCoreWebView2Controller(host, made.get()); FAILED(called))
      (*shared_ready)(error{engine_error("create a web view", called)});
  });
}

}  // namespace

std::unique_ptr<framework::engine> make_engine(const loader& loader) {
  return std::make_unique<webview2_engine>(loader);
}

}  // namespace tarvisk::webview2
