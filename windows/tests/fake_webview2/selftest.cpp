// The fake engine's own test client. It loads WebView2Loader.dll from its own folder as the
// engine module does (LoadLibraryW, GetProcAddress), and plays one case named on its command
// line: "obey" keeps every rule of the engine, each other case breaks exactly one (or sets off a
// failure knob). The log the fake writes is checked by windows/tests/fake_engine_selftest.py;
// what only the client can see (answers, completion timing) is checked here, and a failure is
// a "selftest: FAIL" line on standard error and exit code 1.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "fake.h"

namespace fake_webview2 {
// Plays one named case against the fake engine as a single-threaded, event-driven client. wWinMain
// loads the DLL, starts the case and runs the message loop; from then on the work happens in
// completion and event handlers, and in functions that later posts to that loop. The global
// client, world, holds the environment and the views, sends commands to the fake through a file,
// and takes everything down in finish, which also ends the loop. Handlers are lambdas wrapped as
// COM objects, and they check that none runs while an engine call marked by inside_engine_call is
// still on the stack. Failed checks are counted, and the count decides the exit code.
HRESULT not_implemented(const char*) noexcept { return E_NOTIMPL; }
}  // namespace fake_webview2

namespace {

using fake_webview2::com_ptr;
using fake_webview2::json;

// Failed checks so far. It is a plain int, so expect belongs on the loop's thread; the thread case
// makes no check on its second thread.
int failures = 0;

// A failed check does not stop the case. It goes on to its normal end, so one run can report
// several failures and still tear down.
void expect(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "selftest: FAIL %s\n", what.c_str());
}

// Takes over the string: the engine's getters hand out task memory, which is freed here once
// copied. Null gives an empty string, so a getter that left its output null shows up as a failed
// comparison.
std::string text_of(LPWSTR text) {
  std::string value = fake_webview2::utf8(text);
  CoTaskMemFree(text);
  return value;
}

// --- completion and event handlers from lambdas

template <class T>
struct invoke_traits;
// Takes the type of a handler's Invoke apart and keeps just its parameters. An Invoke(HRESULT,
// LPCWSTR) gives std::function<void(HRESULT, LPCWSTR)>, so one callback template serves handlers
// with different arguments.
template <class C, class... A>
struct invoke_traits<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  using function = std::function<void(A...)>;
};

// Set while the client is inside a call to the engine: a handler that runs then was called
// inside the call that started it, which the engine never does.
bool inside_engine_call = false;

// Declared without a body. The default second argument is worked out from Handler::Invoke, and the
// specialization below unpacks the parameter list from it, so callers name the handler interface
// alone.
template <class Handler, class Function = typename invoke_traits<decltype(&Handler::Invoke)>::function>
class callback;
template <class Handler, class... A>
class callback<Handler, std::function<void(A...)>> final : public Handler {
 public:
  explicit callback(std::function<void(A...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    // Catches a completion that runs synchronously. The flag is global, so a handler of an
    // unrelated event that runs during a marked call counts as a failure too.
    expect(!inside_engine_call, "a handler ran inside the engine call that started it");
    // The lambda returns nothing, so the engine gets S_OK whatever happened; a problem in the
    // lambda is reported through expect.
    f_(args...);
    return S_OK;
  }
  // Answers IUnknown alone. A query for the handler's own interface gets E_NOINTERFACE and a null
  // output; the engine is handed the right pointer type already and has no need to ask.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::function<void(A...)> f_;
  // Starts at one for the reference that new creates and on passes to adopt. The count is not
  // interlocked, so handlers have to be referenced and released on one thread.
  ULONG references_ = 1;
};

// Wraps a lambda as the COM handler named by the first template argument. Callers pass get() of
// the temporary result, which lives to the end of that statement, so an engine that calls the
// handler later has to hold its own reference.
template <class Handler, class F>
com_ptr<Handler> on(F&& f) {
  return com_ptr<Handler>::adopt(new callback<Handler>(std::forward<F>(f)));
}

// Gives an empty pointer when from is null or the interface is missing, so callers can test the
// result with if. QueryInterface has already added the reference that adopt receives.
template <class Interface>
com_ptr<Interface> query(IUnknown* from, REFIID iid) {
  Interface* found = nullptr;
  if (!from || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(&found)))) return {};
  return com_ptr<Interface>::adopt(found);
}

// Runs `f` from the loop later.
constexpr UINT kRun = WM_APP + 7;
// Set in wWinMain before the case starts. later posts to this thread, so a case that called it
// earlier would post to thread 0 and its function would not run.
DWORD main_thread = 0;
// The function travels as a heap pointer in lParam, and the loop in wWinMain deletes it after
// running it. Cases use this to leave the current handler first: what is posted runs when the
// handler has returned and the loop takes its next messages.
void later(std::function<void()> f) {
  PostThreadMessageW(main_thread, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(f))));
}

// --- the options object, written by hand as the module writes its own

class options final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions6 {
 public:
  // Both bases derive from IUnknown, so this object has two of them at different addresses.
  // IUnknown is answered through the first base each time, because COM compares those pointers to
  // tell whether two interfaces belong to one object. The casts matter: they move the pointer to
  // the base whose method table the caller expects.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions))
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6))
      *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    else
      return *out = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // One override serves both bases, so references taken through either interface share a single
  // count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(v, L"--autoplay-policy=no-user-gesture-required"); }
  // The setters refuse. The values are fixed, and the engine gets them through the getters alone.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(v, L"zh-CN"); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // The same version that case_obey expects from the loader's version query; change the two
  // together.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(v, L"143.0.3650.58"); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override { return *v = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* v) override { return *v = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL) override { return E_NOTIMPL; }

 private:
  // Makes a task-memory copy for the caller to free, as COM string getters must. The terminator is
  // included: "zh-CN" takes (5 + 1) * 2 = 12 bytes.
  static HRESULT give(LPWSTR* out, const wchar_t* text) {
    const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*out, text, bytes);
    return S_OK;
  }
  ULONG references_ = 1;
};

// A response the engine did not make.
class own_response final : public fake_webview2::ICoreWebView2WebResourceResponse_stub {
 public:
  // Refuses every interface, IUnknown included, so nothing can be learned about the object by
  // asking it. The foreign-response case hands it to put_Response and expects E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG references_ = 1;
};

// --- the loader, loaded as the module loads it

using version_function = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using create_function = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// This and create_environment are filled from the DLL's exports in wWinMain, which exits with code
// 2 if either is missing. Cases can therefore call them without a null check.
version_function get_version = nullptr;
create_function create_environment = nullptr;

// The folder comes back without a closing backslash, so the caller adds one before the file name.
std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  PathRemoveFileSpecW(path);
  return path;
}

// --- one view with its window, and everything the client added to it

struct view {
  // The view's index in client::views and the "view" value of the commands sent for it. A window
  // opened from the first view is therefore view 1.
  int number = -1;
  HWND window = nullptr;
  com_ptr<ICoreWebView2Controller> controller;
  // Version 22 of the interface, because the filter call that takes request source kinds belongs
  // to it. Event methods of the base interface are reached by a static_cast to ICoreWebView2.
  com_ptr<ICoreWebView2_22> web;
  com_ptr<ICoreWebView2Settings> settings;
  // One function for each handler added through listen. Each keeps a pointer to its target, so the
  // list has to be cleared, not just run, before the view's interfaces can go.
  std::vector<std::function<void()>> removals;
  // Lets tear_down run once per view, so a case may tear a view down itself and still call finish.
  bool torn_down = false;
};

// Drives the engine for all cases. The usual order is environment, make_view, set_up, listen and
// filter, then navigation; finish undoes it. The asynchronous steps take the next step as a
// function and call it from their completion, so code written after such a call runs before the
// step is done.
class client {
 public:
  std::string command_file;
  com_ptr<ICoreWebView2Environment> env;
  // Held by pointer, because handlers capture view& and the vector may move its elements when a
  // second view is added. Views stay in the list until the process ends, also after finish, so
  // those references remain valid.
  std::vector<std::unique_ptr<view>> views;
  int next_command = 1;
  int windows_open = 0;

  // Creates an environment and goes on with then from the completion handler. The new environment
  // replaces env, so a case that still needs the old one has to copy it first, as two-environments
  // does.
  void environment(std::function<void()> then) {
    auto made = com_ptr<options>::adopt(new options);
    // Marks the time inside the call. It has to be cleared straight after, or the first handler
    // that runs properly from the loop would be reported as a failure.
    inside_engine_call = true;
    const HRESULT result = create_environment(
        nullptr, L"C:\\users\\tester\\AppData\\Local\\com.quenda.mirola",
        static_cast<ICoreWebView2EnvironmentOptions*>(made.get()),
        on<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this, then](HRESULT code, ICoreWebView2Environment* created) {
              expect(SUCCEEDED(code) && created, "the environment is created");
              env = created;
              then();
            })
            .get());
    inside_engine_call = false;
    expect(SUCCEEDED(result), "CreateCoreWebView2EnvironmentWithOptions answers S_OK");
  }

  HWND make_window(const wchar_t* title) {
    HWND window = CreateWindowExW(0, L"SelftestHost", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 640,
                                  480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ++windows_open;
    return window;
  }

  // Creates a window, then a controller in it, in the environment given or else in env. The view
  // joins the list before the controller exists, so finish can destroy its window even if the
  // completion never comes. then gets the view with controller, web and settings filled in.
  void make_view(std::function<void(view&)> then, ICoreWebView2Environment* in = nullptr) {
    auto v = std::make_unique<view>();
    view* raw = v.get();
    views.push_back(std::move(v));
    raw->number = static_cast<int>(views.size()) - 1;
    raw->window = make_window((L"selftest " + std::to_wstring(raw->number)).c_str());
    inside_engine_call = true;
    (in ? in : env.get())
        ->CreateCoreWebView2Controller(
            raw->window, on<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             [raw, then](HRESULT code, ICoreWebView2Controller* made) {
                               expect(SUCCEEDED(code) && made, "the controller is created");
                               raw->controller = made;
                               ICoreWebView2* web = nullptr;
                               made->get_CoreWebView2(&web);
                               // get_CoreWebView2 and the query each give a reference. The first,
                               // to the base interface, is released on the next line, and the view
                               // keeps the newer interface. A reference left here would still be
                               // held when the process ends.
                               raw->web = query<ICoreWebView2_22>(web, IID_ICoreWebView2_22);
                               web->Release();
                               raw->web->get_Settings(raw->settings.put());
                               then(*raw);
                             })
                             .get());
    inside_engine_call = false;
  }

  // The settings every view gets, then one document-start script, awaited.
  void set_up(view& v, std::function<void()> then, bool settings = true, bool scripts = true, bool await = true) {
    if (settings) {
      v.settings->put_IsStatusBarEnabled(FALSE);
      v.settings->put_AreDevToolsEnabled(FALSE);
      // Later settings interfaces are queried and skipped when absent, so an engine that lacks one
      // still gets the remaining settings.
      if (auto s3 = query<ICoreWebView2Settings3>(v.settings.get(), IID_ICoreWebView2Settings3))
        s3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
      if (auto s9 = query<ICoreWebView2Settings9>(v.settings.get(), IID_ICoreWebView2Settings9))
        s9->put_IsNonClientRegionSupportEnabled(TRUE);
      if (auto web13 = query<ICoreWebView2_13>(v.web.get(), IID_ICoreWebView2_13)) {
        ICoreWebView2Profile* profile = nullptr;
        web13->get_Profile(&profile);
        profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);
        profile->Release();
      }
    }
    // Without scripts nothing is asynchronous: then runs inside this call, before set_up returns.
    if (!scripts) return then();
    inside_engine_call = true;
    v.web->AddScriptToExecuteOnDocumentCreated(
        L"window.__selftest = true;",
        on<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([then, await](HRESULT code, LPCWSTR id) {
          expect(SUCCEEDED(code) && id && *id, "the script's completion gives an id");
          // Exactly one of two places calls then. With await it is this completion; without it,
          // then runs right after the call below, while the script is still pending, which is what
          // script-pending sets off. The id is checked either way.
          if (await) then();
        }).get());
    // Cleared before then is called below, since then goes on with calls of its own and should not
    // run under this mark.
    inside_engine_call = false;
    if (!await) then();
  }

  // Adds a handler and remembers how to remove it.
  template <class Handler, class Target, class F>
  void listen(view& v, Target* target, HRESULT (STDMETHODCALLTYPE Target::*add)(Handler*, EventRegistrationToken*),
              HRESULT (STDMETHODCALLTYPE Target::*remove)(EventRegistrationToken), F&& f) {
    EventRegistrationToken token{};
    expect(SUCCEEDED((target->*add)(on<Handler>(std::forward<F>(f)).get(), &token)), "a handler is added");
    // The removal is run at tear-down, long after listen returned, so it keeps the target itself.
    // The token identifies this one registration; the handler object is not needed to remove it.
    com_ptr<Target> keep(target);
    v.removals.push_back([keep, remove, token] { (keep.get()->*remove)(token); });
  }

  // Asks for requests to this one host, over http, of any context and source kind. Requests
  // outside the pattern raise no event. The dashboard adds it before navigating; late-filter shows
  // what comes of adding one afterwards.
  void filter(view& v) {
    v.web->AddWebResourceRequestedFilterWithRequestSourceKinds(L"http://tarvisk.localhost/*",
                                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  }

  // Adds the command to the file as one line of JSON with the next id, counting from 1, and
  // returns the id. Commands are read in the order they were written, and cases rely on that when
  // a last command marks the end.
  int send(json command) {
    const int id = next_command++;
    command["id"] = id;
    // The temporary stream closes at the end of the statement, which flushes it, so the line is in
    // the file before send returns.
    std::ofstream(command_file, std::ios::app) << command.dump() << "\n";
    return id;
  }

  // Removes every handler, closes every controller, then ends the windows and the loop.
  void tear_down(view& v, bool close = true) {
    if (v.torn_down) return;
    v.torn_down = true;
    for (auto& removal : v.removals) removal();
    v.removals.clear();
    // The controller is still null when its creation failed or has not completed; then just the
    // window goes.
    if (close && v.controller) v.controller->Close();
    DestroyWindow(v.window);
  }
  // Works in two passes: all views are torn down before any interface is released, and the
  // environment goes last. Calling it again finds nothing left to tear down or release, and posts
  // another quit message.
  void finish() {
    for (auto& v : views) tear_down(*v);
    for (auto& v : views) {
      v->settings.reset();
      v->web.reset();
      v->controller.reset();
    }
    env.reset();
    PostQuitMessage(0);
  }
};


// Global so that the case lambdas and the window procedure reach the same client without capturing
// it.
client world;

// The dashboard view of every case: environment, view 0 set up, handlers, filter, navigation.
void dashboard(std::function<void(view&)> then, bool with_new_window_handler = true,
               std::function<void(view&, ICoreWebView2NewWindowRequestedEventArgs*)> on_open = nullptr) {
  // Each step is nested in the completion of the one before. The lambdas copy then and on_open,
  // because this function has returned long before they run.
  world.environment([then, with_new_window_handler, on_open] {
    world.make_view([then, with_new_window_handler, on_open](view& v) {
      world.set_up(v, [&v, then, with_new_window_handler, on_open] {
        if (with_new_window_handler)
          world.listen<ICoreWebView2NewWindowRequestedEventHandler>(
              v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_NewWindowRequested,
              &ICoreWebView2::remove_NewWindowRequested,
              [&v, on_open](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Without on_open the event is heard but left unanswered, which is what the
                // not-handled case needs. no-new-window-handler goes further and adds no handler
                // at all.
                if (on_open) on_open(v, args);
              });
        world.filter(v);
        // On the heap, because the handler runs after this scope is gone and has to remember its
        // first call.
        bool* started = new bool(false);
        world.listen<ICoreWebView2NavigationCompletedEventHandler>(
            v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_NavigationCompleted,
            &ICoreWebView2::remove_NavigationCompleted,
            [&v, then, started](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              // Only the first completed navigation starts the case. page-events makes a second
              // one fail; without this line that would run the case's body again and report that
              // the dashboard did not load.
              if (std::exchange(*started, true)) return;
              BOOL success = FALSE;
              args->get_IsSuccess(&success);
              expect(success, "the dashboard loads");
              then(v);
            });
        inside_engine_call = true;
        v.web->Navigate(L"https://dashboard.test/");
        inside_engine_call = false;
      });
    });
  });
}

// A new window set up the way the engine wants it: a view of the same environment, set up with
// its scripts awaited, then put_NewWindow, Handled, Complete, and its filters after.
struct new_window_plan {
  // The defaults follow the rules; a case changes one field to break one of them. settings,
  // scripts and await go to set_up, and the rest steer answer_open.
  bool settings = true, scripts = true, await = true, navigate_first = false, filter_first = false,
       setting_after = false, handled_after = false, complete_twice = false, complete = true;
  std::function<void(view&)> loaded;  // after the engine loaded it
  std::function<void()> answered;     // after the answer was given
};

// Answers an open request after its handler has returned. The deferral keeps the request open
// meanwhile, and args is held as well, since the answer is written into it once the new view is
// ready. plan is copied into each lambda for the same reason.
void answer_open(ICoreWebView2NewWindowRequestedEventArgs* args, new_window_plan plan) {
  com_ptr<ICoreWebView2NewWindowRequestedEventArgs> keep(args);
  com_ptr<ICoreWebView2Deferral> deferral;
  args->GetDeferral(deferral.put());
  world.make_view([keep, deferral, plan](view& nv) {
    if (plan.navigate_first) nv.web->Navigate(L"https://dashboard.test/form");
    if (plan.filter_first) world.filter(nv);
    // Listens before set_up and before the answer, so the load that follows Complete cannot finish
    // unheard.
    if (plan.loaded) {
      world.listen<ICoreWebView2NavigationCompletedEventHandler>(
          nv, static_cast<ICoreWebView2*>(nv.web.get()), &ICoreWebView2::add_NavigationCompleted,
          &ICoreWebView2::remove_NavigationCompleted,
          [&nv, plan](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { plan.loaded(nv); });
    }
    world.set_up(nv, [keep, deferral, plan, &nv] {
      // The window is named before Handled and Complete, because Complete is what releases the
      // engine to act on the answer. The lines after it are late on purpose when their plan field
      // is set.
      keep->put_NewWindow(static_cast<ICoreWebView2*>(nv.web.get()));
      keep->put_Handled(TRUE);
      if (plan.setting_after) nv.settings->put_IsScriptEnabled(TRUE);
      if (plan.complete) deferral->Complete();
      if (plan.complete_twice) deferral->Complete();
      if (plan.handled_after) keep->put_Handled(TRUE);
      // A view navigated already would add its filter too late: a second fault, left out.
      if (!plan.filter_first && !plan.navigate_first) world.filter(nv);
      // Runs whether or not the deferral was completed, so never-complete has a way to end
      // although its view is never loaded.
      if (plan.answered) plan.answered();
    }, plan.settings, plan.scripts, plan.await);
  });
}

// Asks the fake to open a window as a page script would. case_obey checks the address, left 40 and
// width 500 in its open handler, so the numbers have to stay in step.
void open_form(view& v) {
  world.send({{"do", "open"}, {"view", v.number}, {"uri", "https://dashboard.test/form"},
              {"features", {{"left", 40}, {"top", 60}, {"width", 500}, {"height", 400}}}});
}

// --- the cases

void case_obey() {
  LPWSTR version = nullptr;
  // The call is checked before its output is read: text_of runs only if get_version succeeded.
  expect(SUCCEEDED(get_version(nullptr, &version)) && text_of(version) == "143.0.3650.58", "the runtime's version");
  auto answered = std::make_shared<std::map<std::string, bool>>();
  auto done = [answered](const std::string& what) {
    (*answered)[what] = true;
    // The five names are request, message, key, open-asked and open. A map counts a repeated name
    // once, so a second message cannot end the case early. If one of them is missing the loop
    // keeps running, so a new check with its own name has to raise this number.
    if (answered->size() == 5) world.finish();
  };
  dashboard(
      [done](view& v) {
        world.listen<ICoreWebView2WebResourceRequestedEventHandler>(
            v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_WebResourceRequested,
            &ICoreWebView2::remove_WebResourceRequested,
            [done](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              com_ptr<ICoreWebView2WebResourceRequest> request;
              args->get_Request(request.put());
              LPWSTR method = nullptr;
              request->get_Method(&method);
              expect(text_of(method) == "POST", "the request's method");
              com_ptr<ICoreWebView2HttpRequestHeaders> headers;
              request->get_Headers(headers.put());
              LPWSTR value = nullptr;
              // The command below sends the name as "Tarvisk-Callback"; asking in lower case shows
              // that the lookup ignores case.
              expect(SUCCEEDED(headers->GetHeader(L"tarvisk-callback", &value)) && text_of(value) == "12",
                     "a request header by name, any case");
              com_ptr<IStream> body;
              request->get_Content(body.put());
              char buffer[16] = {};
              ULONG got = 0;
              // Without a body got stays 0 and the comparison below fails. The expected body is 7
              // bytes long, so one read into 16 is enough and anything longer would show.
              if (body) body->Read(buffer, sizeof buffer, &got);
              expect(std::string(buffer, got) == "{\"a\":1}", "the request's body");
              auto s2 = query<ICoreWebView2WebResourceRequestedEventArgs2>(args, IID_ICoreWebView2WebResourceRequestedEventArgs2);
              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind{};
              expect(s2 && SUCCEEDED(s2->get_RequestedSourceKind(&kind)) &&
                         kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                     "the request's source kind");
              // Answered later, through the deferral.
              com_ptr<ICoreWebView2WebResourceRequestedEventArgs> keep(args);
              com_ptr<ICoreWebView2Deferral> deferral;
              args->GetDeferral(deferral.put());
              // The copies of args and deferral keep both alive until the loop gets here; the
              // handler's own pointers end with the handler.
              later([keep, deferral, done] {
                const char text[] = "hello";
                // The array holds six bytes with its terminator; 5 leaves that out of the body.
                auto content = com_ptr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(text), 5));
                com_ptr<ICoreWebView2WebResourceResponse> made;
                world.env->CreateWebResourceResponse(content.get(), 200, L"OK",
                                                     L"Content-Type: text/plain\r\nTarvisk-Response: ok",
                                                     made.put());
                com_ptr<ICoreWebView2HttpResponseHeaders> headers;
                made->get_Headers(headers.put());
                // Added after the response was made, next to the headers given as text, so both
                // ways of setting a header are used.
                headers->AppendHeader(L"Access-Control-Allow-Origin", L"*");
                // The response has to be in place before Complete, which tells the engine to go on
                // with what it has.
                keep->put_Response(made.get());
                deferral->Complete();
                done("request");
              });
            });
        world.listen<ICoreWebView2WebMessageReceivedEventHandler>(
            v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_WebMessageReceived,
            &ICoreWebView2::remove_WebMessageReceived,
            [done](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              LPWSTR source = nullptr, text = nullptr;
              args->get_Source(&source);
              expect(text_of(source) == "https://dashboard.test/", "the message's source");
              // The page sent {"x":1}, an object and not a string, so the call has to refuse it.
              // text starts as null, which CoTaskMemFree accepts.
              expect(args->TryGetWebMessageAsString(&text) == E_INVALIDARG, "a JSON object is no string");
              CoTaskMemFree(text);
              done("message");
            });
        world.listen<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            v, v.controller.get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
            &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
            [done](ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              expect(sender != nullptr, "the key's sender is the controller");
              UINT key = 0;
              args->get_VirtualKey(&key);
              // True for F5, the key sent below: the client takes it and the page should not get
              // it.
              args->put_Handled(key == VK_F5);
              done("key");
            });
        // Sent after all the listeners are in place. The request's method, header, body and source
        // are the values its handler compares.
        world.send({{"do", "request"}, {"view", v.number}, {"uri", "http://tarvisk.localhost/index.html"},
                    {"method", "POST"}, {"headers", json::array({json::array({"Tarvisk-Callback", "12"})})},
                    {"body_base64", fake_webview2::base64_encode("{\"a\":1}")}, {"context", "fetch"},
                    {"source", "document"}, {"preflight", "not-raised"}});
        // Outside the filter, so the request handler above should not hear of it.
        world.send({{"do", "request"}, {"view", v.number}, {"uri", "https://elsewhere.test/"}, {"context", "document"}});
        world.send({{"do", "message"}, {"view", v.number}, {"json", "{\"x\":1}"}});
        world.send({{"do", "key"}, {"view", v.number}, {"key", VK_F5}});
        open_form(v);
        // A frame's message goes to the frame's own event, never to the view's.
        world.send({{"do", "message"}, {"view", v.number}, {"frame", true}, {"json", "{\"x\":2}"}});
      },
      true,
      [done](view&, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        expect(text_of(uri) == "https://dashboard.test/form", "the new window's address");
        com_ptr<ICoreWebView2WindowFeatures> features;
        args->get_WindowFeatures(features.put());
        BOOL has_position = FALSE;
        UINT32 left = 0, width = 0;
        features->get_HasPosition(&has_position);
        features->get_Left(&left);
        features->get_Width(&width);
        expect(has_position && left == 40 && width == 500, "the new window's features");
        new_window_plan plan;
        // Asking and loading are counted apart: open-asked is done when the handler returns, open
        // when the engine has loaded the address into the new view. The case cannot end between
        // the two.
        plan.loaded = [done](view& nv) {
          LPWSTR source = nullptr;
          nv.web->get_Source(&source);
          expect(text_of(source) == "https://dashboard.test/form", "the engine loaded the request into the new view");
          done("open");
        };
        answer_open(args, plan);
        done("open-asked");
      });
}

// Breaks one new-window rule; the rest of the case tears down cleanly.
void case_new_window(new_window_plan plan) {
  // The dashboard's body only asks for the window; the plan takes effect in the open handler,
  // which also chooses how the case ends.
  dashboard([](view& v) { open_form(v); }, true,
            [plan](view&, ICoreWebView2NewWindowRequestedEventArgs* args) mutable {
              // Ends once the engine loaded the new view, or when it never will, once answered.
              if (plan.complete && !plan.navigate_first)
                plan.loaded = [](view&) { world.finish(); };
              else
                plan.answered = [] { later([] { world.finish(); }); };
              answer_open(args, plan);
            });
}

// The command line's first argument picks an entry. A function here only starts its case and
// returns to the loop, so it has to make sure that something later calls finish or
// PostQuitMessage.
const std::map<std::string, std::function<void()>> cases = {
    {"obey", case_obey},
    {"thread",
     [] {
       dashboard([](view& v) {
         // One getter is called from a second thread, against the rule that the engine's objects
         // are used on the thread that made them. join waits for it, so finish does not release
         // the settings during the call.
         std::thread([&v] {
           BOOL enabled = FALSE;
           v.settings->get_IsScriptEnabled(&enabled);
         }).join();
         world.finish();
       });
     }},
    {"two-environments",
     [] {
       dashboard([](view&) {
         // environment overwrites world.env, so the first is kept here and put back once the
         // second exists. finish then releases the one the view belongs to.
         auto first = world.env;
         world.environment([first] {
           world.env = first;
           world.finish();
         });
       });
     }},
    {"navigated-new-window", [] { new_window_plan p; p.navigate_first = true; case_new_window(p); }},
    {"unset-new-window", [] { new_window_plan p; p.settings = false; case_new_window(p); }},
    {"no-scripts", [] { new_window_plan p; p.scripts = false; case_new_window(p); }},
    {"script-pending", [] { new_window_plan p; p.await = false; case_new_window(p); }},
    {"early-filter", [] { new_window_plan p; p.filter_first = true; case_new_window(p); }},
    {"setup-late", [] { new_window_plan p; p.setting_after = true; case_new_window(p); }},
    {"late-handled", [] { new_window_plan p; p.handled_after = true; case_new_window(p); }},
    {"complete-twice", [] { new_window_plan p; p.complete_twice = true; case_new_window(p); }},
    {"never-complete", [] { new_window_plan p; p.complete = false; case_new_window(p); }},
    {"no-new-window-handler",
     [] {
       // Commands are read in order, so the close request comes after the open request. Its event
       // shows that the open was dealt with, and ends the case.
       dashboard([](view& v) {
         open_form(v);
         // The engine answers the command from its loop; a message to itself later is enough
         // only after the command was read, so the case ends on the next navigation instead.
         world.listen<ICoreWebView2WindowCloseRequestedEventHandler>(
             v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_WindowCloseRequested,
             &ICoreWebView2::remove_WindowCloseRequested, [](ICoreWebView2*, IUnknown*) { world.finish(); });
         world.send({{"do", "close-request"}, {"view", v.number}});
       }, false);
     }},
    {"not-handled",
     [] {
       // The dashboard's handler ignores the new window, and the close request sent second marks
       // the end, as in the case above.
       dashboard([](view& v) {
         world.listen<ICoreWebView2WindowCloseRequestedEventHandler>(
             v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_WindowCloseRequested,
             &ICoreWebView2::remove_WindowCloseRequested, [](ICoreWebView2*, IUnknown*) { world.finish(); });
         open_form(v);
         world.send({{"do", "close-request"}, {"view", v.number}});
       });
     }},
    {"late-filter",
     [] {
       dashboard([](view& v) {
         v.web->AddWebResourceRequestedFilterWithRequestSourceKinds(
             L"http://ipc.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
         world.finish();
       });
     }},
    {"parent-destroyed-open",
     [] {
       dashboard([](view& v) {
         // Destroys the window with its controller still open. finish skips this view, as it is
         // marked torn down, and just releases its interfaces.
         world.tear_down(v, false);
         world.finish();
       });
     }},
    {"parent-destroyed-handlers",
     [] {
       dashboard([](view& v) {
         // Close and DestroyWindow are in the right order here, but the handlers are still
         // registered. torn_down is not set, so finish does run the removals, too late.
         v.controller->Close();
         DestroyWindow(v.window);
         world.finish();  // removes the handlers only now
       });
     }},
    // A refused window: Handled without a new window, through the deferral.
    {"refuse",
     [] {
       dashboard([](view& v) { open_form(v); }, true,
                 [](view&, ICoreWebView2NewWindowRequestedEventArgs* args) {
                   com_ptr<ICoreWebView2NewWindowRequestedEventArgs> keep(args);
                   com_ptr<ICoreWebView2Deferral> deferral;
                   args->GetDeferral(deferral.put());
                   // Handled is set with no new window given, which means the client refuses it.
                   // The second later lets the engine act on the answer before finish closes the
                   // view.
                   later([keep, deferral] {
                     keep->put_Handled(TRUE);
                     deferral->Complete();
                     later([] { world.finish(); });
                   });
                 });
     }},
    // The page's other events: a title, a failed load, a renderer that ended, a close request.
    {"page-events",
     [] {
       dashboard([](view& v) {
         auto* web = static_cast<ICoreWebView2*>(v.web.get());
         world.listen<ICoreWebView2DocumentTitleChangedEventHandler>(
             v, web, &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
             [](ICoreWebView2* sender, IUnknown*) {
               LPWSTR title = nullptr;
               sender->get_DocumentTitle(&title);
               expect(text_of(title) == "填报表单", "the new title");
             });
         // Registered beside the dashboard's own listener. Both hear the failed load: the
         // dashboard's returns early, and this one checks the status, which has to be the one sent
         // below.
         world.listen<ICoreWebView2NavigationCompletedEventHandler>(
             v, web, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
             [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
               BOOL success = TRUE;
               COREWEBVIEW2_WEB_ERROR_STATUS status{};
               args->get_IsSuccess(&success);
               args->get_WebErrorStatus(&status);
               expect(!success && status == COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
                      "the failed load and its status");
             });
         world.listen<ICoreWebView2ProcessFailedEventHandler>(
             v, web, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
             [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
               COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
               args->get_ProcessFailedKind(&kind);
               expect(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "the failed process's kind");
             });
         // The close request ends this case; the three commands below lead to checks alone.
         world.listen<ICoreWebView2WindowCloseRequestedEventHandler>(
             v, web, &ICoreWebView2::add_WindowCloseRequested, &ICoreWebView2::remove_WindowCloseRequested,
             [](ICoreWebView2*, IUnknown*) { world.finish(); });
         world.send({{"do", "title"}, {"view", v.number}, {"title", "填报表单"}});
         world.send({{"do", "navigate-fail"}, {"view", v.number}, {"uri", "https://nowhere.test/"},
                     {"status", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED}});
         world.send({{"do", "process-failed"}, {"view", v.number}, {"kind", 1}});
       });
     }},
    // The browser process exits: the view hears it once, closed already; the dead environment
    // makes nothing, and a new one may be made.
    {"browser-exit",
     [] {
       dashboard([](view& v) {
         world.listen<ICoreWebView2ProcessFailedEventHandler>(
             v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_ProcessFailed,
             &ICoreWebView2::remove_ProcessFailed,
             [](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
               COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
               args->get_ProcessFailedKind(&kind);
               expect(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "the browser process exited");
               const HRESULT closed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
               // The check is made inside the handler because the view has to be closed already
               // when the event arrives, not some time later.
               expect(sender->Navigate(L"https://dashboard.test/") == closed, "a closed view's calls fail");
               later([closed] {
                 com_ptr<ICoreWebView2WebResourceResponse> made;
                 expect(world.env->CreateWebResourceResponse(nullptr, 200, L"OK", L"", made.put()) == closed,
                        "the dead environment makes nothing");
                 // Shows that an exited browser process does not block a fresh start. The new
                 // environment replaces the dead one in world.env, and finish releases it.
                 world.environment([] { world.finish(); });
               });
             });
         world.send({{"do", "process-failed"}, {"view", v.number}, {"kind", 0}});
       });
     }},
    // Waits for the user to close the window (the harness sends WM_DELETE_WINDOW).
    {"user-close", [] { dashboard([](view&) {}); }},
    {"leak",
     [] {
       dashboard([](view& v) {
         // One reference more than the view releases, so the settings object outlives finish and
         // is still held when the process exits.
         v.settings->AddRef();
         world.finish();
       });
     }},
    {"foreign-response",
     [] {
       dashboard([](view& v) {
         world.listen<ICoreWebView2WebResourceRequestedEventHandler>(
             v, static_cast<ICoreWebView2*>(v.web.get()), &ICoreWebView2::add_WebResourceRequested,
             &ICoreWebView2::remove_WebResourceRequested,
             [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
               auto own = com_ptr<ICoreWebView2WebResourceResponse>::adopt(new own_response);
               // A response has to come from the environment's CreateWebResourceResponse. The
               // refusal leaves the request unanswered, and the case ends from the loop.
               expect(args->put_Response(own.get()) == E_INVALIDARG, "a foreign response is refused");
               later([] { world.finish(); });
             });
         world.send({{"do", "request"}, {"view", v.number}, {"uri", "http://tarvisk.localhost/"}, {"context", "document"}});
       });
     }},
    // A worker's request is raised on both views that filter workers' requests; both answer it.
    {"worker-twice",
     [] {
       dashboard([](view& v) {
         // The second view gets a filter and a listener but no settings and no navigation, as
         // hearing the request is all it is for.
         world.make_view([&v](view& other) {
           world.filter(other);
           // Shared by both listeners and kept alive by them. The case ends at 2; if one view
           // alone hears the request, it does not end by itself.
           auto answered = std::make_shared<int>(0);
           for (view* each : {&v, &other}) {
             world.listen<ICoreWebView2WebResourceRequestedEventHandler>(
                 *each, static_cast<ICoreWebView2*>(each->web.get()), &ICoreWebView2::add_WebResourceRequested,
                 &ICoreWebView2::remove_WebResourceRequested,
                 [answered](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                   com_ptr<ICoreWebView2WebResourceResponse> made;
                   world.env->CreateWebResourceResponse(nullptr, 200, L"OK", L"", made.put());
                   args->put_Response(made.get());
                   if (++*answered == 2) later([] { world.finish(); });
                 });
           }
           // The command names the first view, but its source is a shared worker, so the second
           // view should hear it too.
           world.send({{"do", "request"}, {"view", v.number}, {"uri", "http://tarvisk.localhost/"},
                       {"context", "fetch"}, {"source", "shared_worker"}, {"origin", "http://tarvisk.localhost"}});
         });
       });
     }},
    {"fail-runtime",
     [] {
       LPWSTR version = nullptr;
       expect(get_version(nullptr, &version) == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !version,
              "no runtime: the version query fails");
       // Static, so the handler and the later check can both reach it without a capture after this
       // function has returned.
       static bool called = false;
       const HRESULT result = create_environment(
           nullptr, nullptr, nullptr,
           on<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
               [](HRESULT, ICoreWebView2Environment*) { called = true; }).get());
       // The error comes from the call itself and not through the handler, unlike in
       // fail-environment.
       expect(result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no runtime: the environment fails at once");
       // Checking from the loop gives a call that was wrongly queued before it the chance to show.
       // There is no environment or view, so the loop is ended directly.
       later([] {
         expect(!called, "no runtime: the environment's handler is never called");
         PostQuitMessage(0);
       });
     }},
    {"fail-environment",
     [] {
       create_environment(nullptr, nullptr, nullptr,
                          on<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                              [](HRESULT code, ICoreWebView2Environment* env) {
                                // The code is the general E_FAIL. It has to reach the handler with
                                // no environment beside it; there is nothing to tear down
                                // afterwards.
                                expect(code == static_cast<HRESULT>(0x80004005) && !env, "the environment's error");
                                PostQuitMessage(0);
                              }).get());
     }},
    {"fail-controller",
     [] {
       world.environment([] {
         HWND window = world.make_window(L"selftest");
         // Called directly and not through make_view, whose completion expects success and uses
         // the controller at once. The window belongs to no view either, so the handler destroys
         // it itself.
         world.env->CreateCoreWebView2Controller(
             window, on<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                         [window](HRESULT code, ICoreWebView2Controller* made) {
                           // The code is the standard access-denied error, and the controller has
                           // to be null with it.
                           expect(code == static_cast<HRESULT>(0x80070005) && !made, "the controller's error");
                           DestroyWindow(window);
                           world.finish();
                         }).get());
       });
     }},
};

// Handles a close by the user, which user-close waits for. DefWindowProcW would destroy the window
// at once, before the handlers were removed and the controller closed, so WM_CLOSE is not passed
// on.
LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Closed by the user: the view goes first, as the module's windows do it.
  if (message == WM_CLOSE) {
    for (auto& v : world.views)
      if (v->window == window) world.tear_down(*v);
    // The loop ends when the last view is gone; closing one window of several leaves the others
    // running.
    if (std::none_of(world.views.begin(), world.views.end(), [](const auto& v) { return !v->torn_down; }))
      world.finish();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Prepares COM, the host window class and the two loader functions, starts the case and runs the
// loop. The exit code is 0 when every check held, 1 when one failed and 2 when the case could not
// start: unknown name or trouble with the DLL.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Copied before the argument block is freed on the next line. Without an argument the name is
  // empty and is rejected as an unknown case.
  const std::string name = argc > 1 ? fake_webview2::utf8(argv[1]) : "";
  LocalFree(argv);
  const auto found = cases.find(name);
  if (found == cases.end()) {
    std::fprintf(stderr, "selftest: unknown case %s\n", name.c_str());
    return 2;
  }
  wchar_t folder[MAX_PATH];
  // The commands go into the folder named by this variable; the call gives 0 when it is not set.
  if (GetEnvironmentVariableW(L"FAKE_WEBVIEW2_DIR", folder, MAX_PATH))
    world.command_file = fake_webview2::utf8(folder) + "\\commands.jsonl";

  // Makes this thread a single-threaded apartment, which WebView2 clients need; its callbacks then
  // arrive through this thread's message loop.
  OleInitialize(nullptr);
  main_thread = GetCurrentThreadId();
  WNDCLASSW host_class{};
  host_class.lpfnWndProc = host_procedure;
  host_class.hInstance = instance;
  host_class.lpszClassName = L"SelftestHost";
  RegisterClassW(&host_class);

  // Loaded at run time from this program's folder, as the engine module loads it.
  HMODULE loader = LoadLibraryW((own_folder() + L"\\WebView2Loader.dll").c_str());
  if (!loader) {
    std::fprintf(stderr, "selftest: WebView2Loader.dll did not load\n");
    return 2;
  }
  // GetProcAddress knows nothing of the function's type, so the signature and calling convention
  // in the alias have to match the export.
  get_version = reinterpret_cast<version_function>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  create_environment = reinterpret_cast<create_function>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!get_version || !create_environment) {
    std::fprintf(stderr, "selftest: the loader lacks an export\n");
    return 2;
  }

  // Comes after main_thread, the window class and both function pointers are set, as cases use
  // them at once. It returns quickly; most of the case happens in the loop below.
  found->second();
  MSG message;
  // GetMessageW gives 0 for the quit message and -1 for an error, and either ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Functions posted by later have no window, so DispatchMessageW would not deliver them
    // anywhere. The test on hwnd leaves a window's own message with the same number alone.
    if (message.message == kRun && message.hwnd == nullptr) {
      // Owns the function from here on, so it is deleted after it ran, together with the pointers
      // it captured.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(message.lParam));
      (*task)();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Written in either outcome, after the loop has ended, so a log without this line belongs to a
  // run that did not get this far.
  std::fprintf(stderr, "selftest: %s %s\n", name.c_str(), failures ? "failed" : "done");
  // Ends the process with the loader still loaded: the fake checks what is left at that moment.
  ExitProcess(failures ? 1 : 0);
}
