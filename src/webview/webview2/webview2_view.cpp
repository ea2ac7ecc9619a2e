// A web view of the WebView2 engine: what the host asks of it, and what its pages ask of the
// host. Everything here runs on the event-loop thread, as the engine calls its handlers there.
#include "webview/webview2/webview2_view.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <cwctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/win32/win32_menu.h"
#include "webview/webview2/webview2_engine_internal.h"
#include "webview/webview2/webview2_new_window.h"

namespace tarvisk::webview2 {
namespace {

using framework::engine_view_client;
using framework::kMaxHeldCalls;
using framework::scheme_request;
using framework::scheme_response;
using framework::view_setup;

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

}  // namespace

COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_for_theme() {
  return platform::current_theme() == platform::theme::dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                            : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT;
}

webview2_view::webview2_view(webview2_engine& engine, HWND host, engine_view_client& client)
    : engine_(engine), host_(host), client_(client) {
  SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  engine_.add_view(this);
}

webview2_view::~webview2_view() {
  engine_.remove_view(this);
  *alive_ = false;
  lose();
  if (root_) RemoveWindowSubclass(root_, root_proc, kRootSubclassId);
  SetWindowLongPtrW(host_, GWLP_USERDATA, 0);
  DestroyWindow(host_);
}

void webview2_view::lose() {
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

void webview2_view::rebuild() {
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

void webview2_view::take_requests() {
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

void webview2_view::add_filters() {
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

void webview2_view::set_color_scheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) {
  // A failure keeps the previous scheme.
  if (auto with_profile = webview_.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
    com_ptr<ICoreWebView2Profile> profile;
    if (SUCCEEDED(with_profile->get_Profile(profile.put())) && profile)
      profile->put_PreferredColorScheme(scheme);
  }
}

void webview2_view::later(std::function<void(webview2_view&)> fn) {
  platform::post([this, alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (auto still = alive.lock(); still && *still) fn(*this);
  });
}

// While the view is made again after its engine's browser process exited, it has no engine
// view: what the host asks meanwhile changes nothing.
void webview2_view::load_uri(const std::string& uri) {
  if (webview_) webview_->Navigate(widen(uri).c_str());
}

double webview2_view::zoom_level() const {
  double factor = 1;
  if (controller_) controller_->get_ZoomFactor(&factor);
  return factor;
}

void webview2_view::set_zoom_level(double level) {
  if (controller_) controller_->put_ZoomFactor(level);
}

void webview2_view::run_editing_command(framework::editing_command command) {
  static constexpr const char* names[] = {"undo", "redo", "cut", "copy", "paste", "selectAll"};
  execute(std::string("document.execCommand(\"") + names[static_cast<int>(command)] + "\")",
          nullptr);
}

void webview2_view::reload(bool) {
  if (webview_) webview_->Reload();
}

void webview2_view::go_back() {
  if (webview_) webview_->GoBack();
}

void webview2_view::go_forward() {
  if (webview_) webview_->GoForward();
}

void webview2_view::selected_text(std::function<void(std::string)> done) {
  execute("window.getSelection().toString()", [done = std::move(done)](const std::string& json) {
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    done(value.is_string() ? value.get<std::string>() : std::string());
  });
}

// The engine shows its own downloads; this one starts as a link with the download attribute.
void webview2_view::download(const std::string& uri) {
  execute("(() => { const a = document.createElement(\"a\"); a.href = " +
              nlohmann::json(uri).dump() + "; a.download = \"\"; a.click(); })()",
          nullptr);
}

// Ends the oldest held call. A deferral completed without a response sends its request to the
// network, so the call gets a bare response of its own, which its page reads as a failed
// request, as it reads a held request that the shell lets go on every system.
void webview2_view::release_oldest_held() {
  held_call held = std::move(held_.front());
  held_.pop_front();
  if (com_ptr<ICoreWebView2WebResourceResponse> response = bare_response())
    held.args->put_Response(response.get());
  held.deferral->Complete();
}

// A response without CORS headers or body: the page that asked reads it as a failed request.
// Empty once the engine's browser process is gone.
com_ptr<ICoreWebView2WebResourceResponse> webview2_view::bare_response() {
  com_ptr<ICoreWebView2WebResourceResponse> response;
  if (ICoreWebView2Environment* environment = engine_.environment())
    environment->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"",
                                           response.put());
  return response;
}

void webview2_view::fit() {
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

void webview2_view::execute(const std::string& script,
                            std::function<void(const std::string&)> done) {
  if (!webview_) return;
  auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [alive = std::weak_ptr<bool>(alive_), done = std::move(done)](HRESULT code, LPCWSTR json) {
        if (done && SUCCEEDED(code) && !alive.expired()) done(narrow(json));
        return S_OK;
      });
  webview_->ExecuteScript(widen(script).c_str(), handler.get());
}

void webview2_view::take_drops() {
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
// message (see document_token).
void webview2_view::give_document_token() {
  document_token_.renew();
  post_document_token();
}

void webview2_view::post_document_token() {
  const std::wstring message = document_token_.message();
  if (message.empty()) return;
  webview_->PostWebMessageAsJson(message.c_str());
}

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
  if (!document_token_.names(wrapped)) return S_OK;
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

  // A call that the engine sent without Origin fails (see is_call_without_origin).
  if (is_call_without_origin(read)) {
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
  client_.on_new_window_request(std::make_unique<framework::new_window_responder>(
      uri.utf8(), std::weak_ptr<const void>(alive_),
      std::make_unique<webview2_new_window>(engine_, request)));
  // Not decided at once: the engine keeps the page's window.open waiting until it is.
  if (!request->answered && FAILED(args->GetDeferral(request->deferral.put())))
    request->answer(nullptr);
  return S_OK;
}
}  // namespace tarvisk::webview2
