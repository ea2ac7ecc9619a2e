// The WebView2 engine. Everything here runs on the event-loop thread: the engine calls its
// completion handlers and raises its events there, from the message loop, so nothing waits.
// This file holds the engine, which owns the environment and the window where hosts wait.
#include "webview/webview2/webview2_engine.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "webview/webview2/webview2_engine_internal.h"
#include "webview/webview2/webview2_environment_options.h"
#include "webview/webview2/webview2_new_window.h"
#include "webview/webview2/webview2_view.h"

namespace tarvisk::webview2 {
namespace {

using framework::engine_view;
using framework::engine_view_client;
using framework::view_ready;
using framework::view_setup;

constexpr wchar_t kParkingClass[] = L"TarviskWebViewParking";
constexpr wchar_t kHostClass[] = L"TarviskWebViewHost";

}  // namespace

// `what` completes the sentence "could not ...", so callers pass a bare verb phrase such as
// "create a web view".
std::string engine_error(const char* what, HRESULT code) {
  return std::string("the WebView2 engine could not ") + what + ": " + describe(code);
}

LRESULT CALLBACK webview2_engine::parking_proc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  // Windows sends this message for many settings and names the changed one in lparam, which may be
  // null. "ImmersiveColorSet" is the name that comes with a change of light or dark theme.
  if (message == WM_SETTINGCHANGE && lparam &&
      std::wstring(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
    // The pointer is null until start() stores it, so messages sent while the window is being
    // created are passed over.
    if (auto* engine = reinterpret_cast<webview2_engine*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      engine->theme_changed();
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void webview2_engine::theme_changed() {
  const COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme = scheme_for_theme();
  // A view without its engine view yet has nothing to set the scheme on and is skipped.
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
  // Views name the generation they were made in. When three views report the exit of generation 0,
  // the first moves the counter to 1 and the other two return here.
  if (generation != generation_) return;
  ++generation_;
  // With the environment gone, the next with_environment() call creates a new one. The claim on
  // worker requests is open again too, to whichever view asks first.
  environment_.reset();
  worker_view_ = nullptr;
  // Every view lets its dead engine view go before any is made again.
  const std::vector<webview2_view*> views = views_;
  // The loops walk a copy, so that views added to or removed from views_ meanwhile don't upset the
  // iteration.
  for (webview2_view* view : views) view->lose();
  for (webview2_view* view : views) view->rebuild();
}

// With an environment at hand, `then` runs before this returns; otherwise it is queued. However
// many callers arrive during a creation, they share that one attempt and its result.
void webview2_engine::with_environment(std::function<void(HRESULT)> then) {
  if (environment_) return then(S_OK);
  waiting_.push_back(std::move(then));
  if (creating_environment_) return;
  creating_environment_ = true;
  const std::wstring folder = widen(settings_.data_dir);
  const std::wstring language = settings_.languages.empty() ? L"" : widen(settings_.languages[0]);
  // The object starts with a count of 1, which adopt() takes over without adding another.
  auto options = com_ptr<environment_options>::adopt(new environment_options(language));
  auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT code, ICoreWebView2Environment* environment) {
        // Cleared before the waiters run, so that one of them may start a new attempt. The list is
        // emptied by the exchange first, so a waiter queued meanwhile lands in a fresh list and
        // not in the one being walked.
        creating_environment_ = false;
        // Success without an environment is turned into an error, since waiters use environment_
        // unchecked when they are told S_OK.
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
  // A call that fails outright is reported to the waiters here. Because the list is emptied, none
  // of them can be told twice.
  if (FAILED(called)) {
    creating_environment_ = false;
    for (auto& waiter : std::exchange(waiting_, {})) waiter(called);
  }
}

// Building a view goes in steps: host window, environment, controller, then the view's own
// set_up(). A failure at any of them goes to `ready` as an error; only after the last does `ready`
// receive the view.
void webview2_engine::make_view(const view_setup& setup, engine_view_client& client,
                                view_ready ready, std::shared_ptr<pending_request> request) {
  if (!started_) return ready(error{"the engine's environment is not set up"});
  // The window that will hold the view; it waits here until its window takes it.
  HWND host = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                              0, 0, parking_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!host) return ready(error{engine_error("create the web view's window", HRESULT_FROM_WIN32(GetLastError()))});
  auto view = std::make_unique<webview2_view>(*this, host, client);
  // std::function needs callables that can be copied, which a captured unique_ptr prevents, so the
  // callback and the view sit behind shared pointers. The handlers thereby own the unfinished
  // view: when the last of them goes without handing it over, the view is destroyed.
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
            // The failure has already gone to `ready`, so the engine is told that the handler
            // itself did its work.
            return S_OK;
          }
          // Borrowed only: `state` owns the view until the final callback moves it out to the
          // caller.
          webview2_view* view = state->get();
          // The controller argument belongs to the engine for the length of the call, so share()
          // adds a reference that outlasts it.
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

// The engine keeps a reference to `loader`, not a copy, so the loader has to outlive it; the one
// from load_loader() does.
std::unique_ptr<framework::engine> make_engine(const loader& loader) {
  return std::make_unique<webview2_engine>(loader);
}

}  // namespace tarvisk::webview2
