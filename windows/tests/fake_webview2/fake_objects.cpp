// The fake engine's COM objects, the loader's exports and the test's commands. Every
// completion and every event reaches the module from the loop, never inside the call that
// caused it, as the engine does.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fake.h"

namespace fake_webview2 {
namespace {

// Plays the web engine for the program under test, and records and checks how the program uses it.
// The exported functions make an environment, the environment makes controllers, and each
// controller owns a web view; the objects of one view share a `view_state`, which a table also
// keeps by number. Calls change that state, write log entries and post their completions, and a
// load runs as a chain of posted steps. Test commands enter through `run_command`, raise events on
// the registered handlers and log the outcome. The globals have no lock, so the code relies on
// running on the environment's one thread.
constexpr char kBrowserVersion[] = "143.0.3650.58";
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

class environment;
class web_view;
class controller;

// One registered handler; the entry stays (without the handler) after Close, so that the check
// at the parent window's end can still see it was never removed.
template <class Handler>
struct event_list {
  const char* name;
  std::vector<std::pair<long long, com_ptr<Handler>>> entries;
};

// One counter serves all lists and views, so a token is unique in the process, and one passed to
// the wrong list is found to be unknown there instead of removing another handler. It starts at 1,
// so a zero token matches nothing.
long long next_token = 1;

// One registered web-resource filter. A request has to fit all three members in `matches`; removal
// needs all three to be equal. `kinds` is a set of bits, while a request has just one of them.
struct filter {
  std::string uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
};

// What the controller, the web view, its settings and its profile share about one view.
struct view_state {
  int number = 0;
  // This and the next two are plain pointers on purpose. The web view and the controller hold this
  // state, and the table of views never lets it go, so an owning pointer here would keep the
  // object alive until the process ends and show up in the leak check.
  environment* env = nullptr;  // kept alive by the controller and the web view
  web_view* view = nullptr;    // while it lives
  controller* owner = nullptr; // while it lives
  HWND parent = nullptr;
  HWND child = nullptr;
  // Goes from false to true once and never back. It is set before the child window is destroyed,
  // because `child_procedure` takes a window that ends while this is false as a violation.
  bool closed = false;
  bool engine_window_lost = false;  // its child window went with the parent, the controller open
  bool navigated = false;      // by the module, through Navigate or NavigateToString
  bool new_window = false;     // given to put_NewWindow
  bool loading = false;        // its first navigation began (the module's or the engine's)
  // Names of the settings written at least once, whatever the value. `check_new_window` compares
  // this set with the opener's, so it sees which settings were put but not whether the values
  // agree.
  std::set<std::string> settings_put;
  // Counts additions only; removing a script does not lower it. `scripts_pending` falls as the
  // completions are delivered, and `next_script` supplies the number in the next script's id.
  int scripts_added = 0;
  int scripts_pending = 0;
  int next_script = 0;
  // Duplicates are kept: a filter added twice has to be removed twice.
  std::vector<filter> filters;
  std::string source = "about:blank";
  // Its documents, numbered from 0 (the first empty one); each committed load makes a new one.
  int document = 0;
  std::string title;
  // Numbers loads and frame navigations from one sequence, so an id is unique within its view but
  // can occur again in another view.
  unsigned long long next_navigation = 1;
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  BOOL allow_external_drop = TRUE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  double rasterization_scale = 1.0;
  BOOL detect_monitor_scale = TRUE;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  // Settings, with the engine's defaults.
  std::map<std::string, BOOL> flags = {
      {"IsScriptEnabled", TRUE}, {"IsWebMessageEnabled", TRUE},
      {"AreDefaultScriptDialogsEnabled", TRUE}, {"IsStatusBarEnabled", TRUE},
      {"AreDevToolsEnabled", TRUE}, {"AreDefaultContextMenusEnabled", TRUE},
      {"AreHostObjectsAllowed", TRUE}, {"IsZoomControlEnabled", TRUE},
      {"IsBuiltInErrorPageEnabled", TRUE}, {"AreBrowserAcceleratorKeysEnabled", TRUE},
      {"IsPasswordAutosaveEnabled", FALSE}, {"IsGeneralAutofillEnabled", TRUE},
      {"IsPinchZoomEnabled", TRUE}, {"IsSwipeNavigationEnabled", TRUE},
      {"IsReputationCheckingRequired", TRUE}, {"IsNonClientRegionSupportEnabled", FALSE}};
  std::string user_agent = std::string("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/") + kBrowserVersion;
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME color_scheme = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;

  event_list<ICoreWebView2NavigationStartingEventHandler> navigation_starting{"NavigationStarting", {}};
  event_list<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting{"FrameNavigationStarting", {}};
  event_list<ICoreWebView2ContentLoadingEventHandler> content_loading{"ContentLoading", {}};
  event_list<ICoreWebView2SourceChangedEventHandler> source_changed{"SourceChanged", {}};
  event_list<ICoreWebView2HistoryChangedEventHandler> history_changed{"HistoryChanged", {}};
  event_list<ICoreWebView2NavigationCompletedEventHandler> navigation_completed{"NavigationCompleted", {}};
  event_list<ICoreWebView2WebMessageReceivedEventHandler> web_message{"WebMessageReceived", {}};
  event_list<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested{"NewWindowRequested", {}};
  event_list<ICoreWebView2WindowCloseRequestedEventHandler> window_close{"WindowCloseRequested", {}};
  event_list<ICoreWebView2WebResourceRequestedEventHandler> web_resource{"WebResourceRequested", {}};
  event_list<ICoreWebView2DocumentTitleChangedEventHandler> title_changed{"DocumentTitleChanged", {}};
  event_list<ICoreWebView2ProcessFailedEventHandler> process_failed{"ProcessFailed", {}};
  event_list<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key{"AcceleratorKeyPressed", {}};
  event_list<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed{"ZoomFactorChanged", {}};
  event_list<ICoreWebView2FocusChangedEventHandler> got_focus{"GotFocus", {}};
  event_list<ICoreWebView2FocusChangedEventHandler> lost_focus{"LostFocus", {}};
  event_list<ICoreWebView2MoveFocusRequestedEventHandler> move_focus{"MoveFocusRequested", {}};
  event_list<ICoreWebView2RasterizationScaleChangedEventHandler> scale_changed{"RasterizationScaleChanged", {}};

  // The lists have different handler types, so they cannot sit in one container; a generic
  // callable is applied to them one after the other instead.
  template <class F>
  void each_list(F&& f) {
    f(navigation_starting); f(content_loading); f(source_changed); f(history_changed);
    f(navigation_completed); f(web_message); f(new_window_requested); f(window_close);
    f(web_resource); f(title_changed); f(process_failed); f(accelerator_key); f(zoom_changed);
    f(got_focus); f(lost_focus); f(move_focus); f(scale_changed);
  }
  // Gives one name per entry, including entries whose handler was already dropped by closing. Two
  // ContentLoading handlers that were never removed give that name twice.
  std::vector<std::string> handlers_left() {
    std::vector<std::string> left;
    each_list([&](auto& list) {
      for (std::size_t i = 0; i < list.entries.size(); ++i) left.push_back(list.name);
    });
    return left;
  }
  // Lets go of the handlers but keeps the entries with their tokens, so a later removal still
  // finds its token. A `raise` in progress is not disturbed, as it works on its own references.
  void drop_handlers() {
    each_list([](auto& list) {
      for (auto& entry : list.entries) entry.second.reset();
    });
  }
};

// Allocated once and never freed, so it stays readable while the process ends. States are not
// taken out when a view closes; code that looks one up must test `view` and `closed`.
std::map<int, std::shared_ptr<view_state>>& views() {
  static auto* made = new std::map<int, std::shared_ptr<view_state>>;
  return *made;
}
// Advances for each accepted creation call, also for one that then fails. The number is therefore
// the index that the "controller" item of FAKE_WEBVIEW2_FAIL refers to: the first call is 0.
int next_view = 0;
int environments_made = 0;
// Whether an environment of the process lives: once its browser process exited, a new one may
// be made.
bool environment_live = false;
// Addresses of the responses alive now, as interface pointers. `put_Response` looks a pointer up
// here before it casts it to `response`, since such a cast on an object of another kind would be
// undefined.
std::set<void*>& live_responses() {
  static auto* made = new std::set<void*>;
  return *made;
}

json view_log(const char* event, const view_state& v) { return {{"event", event}, {"view", v.number}}; }

// Checks the arguments and the closed state before it takes a token, so a refused call leaves no
// entry. The list holds its own reference to the handler. `target` only tells the log whether the
// web view or the controller was asked.
template <class Handler>
HRESULT add_handler(view_state& v, event_list<Handler>& list, const char* target, Handler* handler,
                    EventRegistrationToken* token) {
  check_thread(list.name);
  if (!handler) return E_INVALIDARG;
  if (!token) return E_POINTER;
  if (v.closed) return kInvalidState;
  token->value = next_token++;
  list.entries.emplace_back(token->value, com_ptr<Handler>(handler));
  log({{"event", "handler"}, {"view", v.number}, {"on", target}, {"name", list.name}, {"op", "add"}});
  return S_OK;
}

// Works on a closed view too: closing leaves the entries, and only this call takes them out before
// the parent window's final check. An unknown token also returns S_OK, but the log calls it
// "remove-unknown".
template <class Handler>
HRESULT remove_handler(view_state& v, event_list<Handler>& list, const char* target,
                       EventRegistrationToken token) {
  check_thread(list.name);
  for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
    if (it->first != token.value) continue;
    list.entries.erase(it);
    log({{"event", "handler"}, {"view", v.number}, {"on", target}, {"name", list.name}, {"op", "remove"}});
    return S_OK;
  }
  log({{"event", "handler"}, {"view", v.number}, {"on", target}, {"name", list.name},
       {"op", "remove-unknown"}});
  return S_OK;
}

// Calls every handler of a list; a handler may add or remove handlers meanwhile.
template <class Handler, class Sender, class Args>
int raise(event_list<Handler>& list, Sender* sender, Args* args) {
  // The copies hold references, so a handler that removes itself stays alive until its call
  // returns. A handler added during the loop is not called this time, and one removed during it
  // still is. The result counts the calls made and says nothing of what they returned.
  std::vector<com_ptr<Handler>> handlers;
  for (auto& entry : list.entries)
    if (entry.second) handlers.push_back(entry.second);
  for (auto& handler : handlers) handler->Invoke(sender, args);
  return static_cast<int>(handlers.size());
}

// --- small objects

class deferral final : public com_object<ICoreWebView2Deferral_stub> {
 public:
  // `closing` runs inside Complete (the arguments close at once); `then` runs from the loop.
  deferral(json id, std::string kind, std::function<void()> closing, std::function<void()> then)
      : com_object("deferral"), key_(next_key_++), id_(std::move(id)), kind_(std::move(kind)),
        what_(kind_ + " deferral of request " + id_.dump()), closing_(std::move(closing)),
        on_complete_(std::move(then)) {
    // Entered in the list checked at process end, from which only `Complete` removes it. Releasing
    // a deferral without completing it is therefore still reported.
    deferral_opened(key_, what_);
    log({{"event", "deferral-taken"}, {"id", id_}, {"kind", kind_}});
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    check_thread("Deferral::Complete");
    // A second call is reported and stops here; both functions were already used up by the first
    // one and could not be called again.
    if (completed_) {
      violation("deferral-completed-twice", what_ + " was completed twice");
      return kInvalidState;
    }
    completed_ = true;
    deferral_closed(key_);
    log({{"event", "deferral-complete"}, {"id", id_}, {"kind", kind_}});
    // The member is emptied before the call, so the function and the event arguments it captured
    // are released right after it. A deferral that the module keeps after completing it then no
    // longer holds those arguments.
    std::exchange(closing_, nullptr)();
    post(std::exchange(on_complete_, nullptr));
    return S_OK;
  }

 private:
  // Keys the open-deferral list by object. Request ids would not do, because a worker's request is
  // raised on several views under one id and each can take a deferral.
  static inline long long next_key_ = 1;
  long long key_;
  json id_;
  std::string kind_;
  std::string what_;
  std::function<void()> closing_;
  std::function<void()> on_complete_;
  bool completed_ = false;
};

using header_list = std::vector<std::pair<std::string, std::string>>;

// Walks over its own copy of the headers, so changes to the collection after the iterator was made
// do not reach it. An empty list starts at its end.
class header_iterator final : public com_object<ICoreWebView2HttpHeadersCollectionIterator_stub> {
 public:
  explicit header_iterator(header_list headers) : com_object("header_iterator"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    if (at_ >= headers_.size()) return kInvalidState;
    *name = co_string(headers_[at_].first);
    *value = co_string(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (!has_next) return E_POINTER;
    // Stops at the size. With two headers the first call moves to 1 and answers TRUE, the second
    // moves to 2 and answers FALSE, and further calls stay at 2.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
  }

 private:
  header_list headers_;
  std::size_t at_ = 0;
};

// Compares without regard to case, so "content-type" finds "Content-Type".
bool same_name(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// Keeps the order and repeated names. `GetHeader` hands out the first match, `GetHeaders` iterates
// over all of them.
header_list matching(const header_list& headers, const std::string& name) {
  header_list found;
  for (const auto& h : headers)
    if (same_name(h.first, name)) found.push_back(h);
  return found;
}

class request_headers final : public com_object<ICoreWebView2HttpRequestHeaders_stub> {
 public:
  explicit request_headers(header_list headers) : com_object("request_headers"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    const header_list found = matching(headers_, utf8(name));
    if (found.empty()) return kNotFound;
    *value = co_string(found.front().second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) override {
    // A name that is not there gives an empty iterator and success, unlike `GetHeader`, which
    // answers ERROR_NOT_FOUND.
    if (!name) return E_POINTER;
    return make<header_iterator>(matching(headers_, utf8(name))).give(out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override {
    if (!name || !has) return E_POINTER;
    *has = !matching(headers_, utf8(name)).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_POINTER;
    // Every header of that name goes first, so the new value replaces repeats as well and moves to
    // the end: A=1, B=2 with A set to 3 becomes B=2, A=3.
    RemoveHeader(name);
    headers_.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    if (!name) return E_POINTER;
    std::erase_if(headers_, [&](const auto& h) { return same_name(h.first, utf8(name)); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return make<header_iterator>(headers_).give(out);
  }

 private:
  header_list headers_;
};

class response_headers final : public com_object<ICoreWebView2HttpResponseHeaders_stub> {
 public:
  explicit response_headers(header_list headers) : com_object("response_headers"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    check_thread("HttpResponseHeaders::AppendHeader");
    if (!name || !value) return E_POINTER;
    // Appends without replacing, so a name may occur several times, as Set-Cookie needs.
    headers_.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override {
    if (!name || !has) return E_POINTER;
    *has = !matching(headers_, utf8(name)).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    const header_list found = matching(headers_, utf8(name));
    if (found.empty()) return kNotFound;
    *value = co_string(found.front().second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!name) return E_POINTER;
    return make<header_iterator>(matching(headers_, utf8(name))).give(out);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return make<header_iterator>(headers_).give(out);
  }
  const header_list& headers() const { return headers_; }

 private:
  header_list headers_;
};

// "Name: value" lines, as CreateWebResourceResponse takes them.
header_list parse_header_lines(const std::string& text) {
  header_list headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may end without a newline; the end of the text then closes it.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Accepts lines ended by "\r\n" as well as by "\n" alone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // Removes leading spaces only: "X-A:  b " gives "b ". For a value of nothing but spaces the
      // search finds no position, and `erase` then clears the whole value.
      value.erase(0, value.find_first_not_of(' '));
      headers.emplace_back(line.substr(0, colon), value);
    }
    start = end + 1;
  }
  return headers;
}

// Reads from the stream's present position and leaves it at the end, so a second call on the same
// stream returns nothing unless someone rewinds it. A null stream counts as an empty body.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  char buffer[8192];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// SHCreateMemStream copies the bytes, so `bytes` may go afterwards. Its result already carries one
// reference, which `adopt` takes over without adding another.
com_ptr<IStream> memory_stream(const std::string& bytes) {
  return com_ptr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
}

class response final : public com_object<ICoreWebView2WebResourceResponse_stub> {
 public:
  response(environment* env, com_ptr<IStream> content, int status, std::string reason, header_list headers)
      : com_object("response"), env_(env), content_(std::move(content)), status_(status),
        reason_(std::move(reason)), headers_(make<response_headers>(std::move(headers))) {
    // Stored as the interface pointer, the form in which the module hands it back, so that the
    // lookup in `put_Response` compares like with like.
    live_responses().insert(static_cast<ICoreWebView2WebResourceResponse*>(this));
  }
  ~response() override { live_responses().erase(static_cast<ICoreWebView2WebResourceResponse*>(this)); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return content_.give(out); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    // The assignment first makes a pointer with its own reference and then swaps, so the old
    // stream is released last. Null is accepted and leaves the response without a body.
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override { return headers_.give(out); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (!reason) return E_POINTER;
    *reason = co_string(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    if (!reason) return E_POINTER;
    reason_ = utf8(reason);
    return S_OK;
  }
  environment* env() const { return env_; }
  // Reads the body stream to its end, so it can describe the body just once. The body is written
  // as base64 because a JSON string cannot hold arbitrary bytes.
  json describe() {
    json headers = json::array();
    for (const auto& [name, value] : headers_->headers()) headers.push_back({name, value});
    return {{"status", status_}, {"reason", reason_}, {"headers", headers},
            {"body_base64", base64_encode(read_stream(content_.get()))}};
  }

 private:
  // Serves only to compare which environment made the response; nothing is called through it, so
  // no reference is held.
  environment* env_;
  com_ptr<IStream> content_;
  int status_;
  std::string reason_;
  com_ptr<response_headers> headers_;
};

class request final : public com_object<ICoreWebView2WebResourceRequest_stub> {
 public:
  request(std::string uri, std::string method, header_list headers, std::string body, bool has_body)
      : com_object("request"), uri_(std::move(uri)), method_(std::move(method)),
        headers_(make<request_headers>(std::move(headers))) {
    // Without a body `get_Content` succeeds and hands out null, which the module can tell from a
    // body of zero bytes.
    if (has_body) content_ = memory_stream(body);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    if (!uri) return E_POINTER;
    uri_ = utf8(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!method) return E_POINTER;
    *method = co_string(method_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    if (!method) return E_POINTER;
    method_ = utf8(method);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return content_.give(out); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override { return headers_.give(out); }

 private:
  std::string uri_, method_;
  com_ptr<request_headers> headers_;
  com_ptr<IStream> content_;
};

class window_features final : public com_object<ICoreWebView2WindowFeatures_stub> {
 public:
  explicit window_features(const json& f) : com_object("window_features") {
    // Both coordinates are needed: {"left": 10} alone gives HasPosition FALSE, although Left still
    // answers 10. The size follows the same rule, and absent numbers are 0.
    has_position_ = f.contains("left") && f.contains("top");
    has_size_ = f.contains("width") && f.contains("height");
    left_ = f.value("left", 0u);
    top_ = f.value("top", 0u);
    width_ = f.value("width", 0u);
    height_ = f.value("height", 0u);
  }
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override { return put(v, has_position_); }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override { return put(v, has_size_); }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* v) override { return put(v, left_); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* v) override { return put(v, top_); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* v) override { return put(v, height_); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* v) override { return put(v, width_); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* v) override { return put(v, BOOL{TRUE}); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* v) override { return put(v, BOOL{TRUE}); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* v) override { return put(v, BOOL{TRUE}); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* v) override { return put(v, BOOL{TRUE}); }

 private:
  template <class T>
  static HRESULT put(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  BOOL has_position_, has_size_;
  UINT32 left_, top_, width_, height_;
};

// --- event arguments

class navigation_starting_args final : public com_object<ICoreWebView2NavigationStartingEventArgs3_stub> {
 public:
  navigation_starting_args(std::string uri, UINT64 id, BOOL user)
      : com_object("navigation_starting_args"), uri_(std::move(uri)), id_(id), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  // The comma expression stores the value and yields S_OK; a null pointer yields E_POINTER and
  // nothing is written. The getters of the other argument classes use the same form.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return v ? (*v = user_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return v ? (*v = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return v ? (*v = cancel_, S_OK) : E_POINTER; }
  // Only remembers the wish. `load_start`, or the frame command, reads it once the handlers have
  // returned, so cancelling after that has no effect.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return v ? (*v = id_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* v) override {
    return v ? (*v = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, S_OK) : E_POINTER;
  }
  BOOL cancelled() const { return cancel_; }

 private:
  std::string uri_;
  UINT64 id_;
  BOOL user_;
  BOOL cancel_ = FALSE;
};

class content_loading_args final : public com_object<ICoreWebView2ContentLoadingEventArgs_stub> {
 public:
  content_loading_args(BOOL error_page, UINT64 id) : com_object("content_loading_args"), error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return v ? (*v = error_page_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return v ? (*v = id_, S_OK) : E_POINTER; }

 private:
  BOOL error_page_;
  UINT64 id_;
};

class source_changed_args final : public com_object<ICoreWebView2SourceChangedEventArgs_stub> {
 public:
  source_changed_args() : com_object("source_changed_args") {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override { return v ? (*v = TRUE, S_OK) : E_POINTER; }
};

class navigation_completed_args final : public com_object<ICoreWebView2NavigationCompletedEventArgs2_stub> {
 public:
  navigation_completed_args(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : com_object("navigation_completed_args"), success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return v ? (*v = success_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    return v ? (*v = status_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return v ? (*v = id_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* v) override {
    // The assignment takes the inner conditional whole: 200 for a success and 0 for a failed load,
    // whatever the failure.
    return v ? (*v = success_ ? 200 : 0, S_OK) : E_POINTER;
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class web_message_args final : public com_object<ICoreWebView2WebMessageReceivedEventArgs_stub> {
 public:
  web_message_args(std::string source, std::string json_text)
      : com_object("web_message_args"), source_(std::move(source)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    if (!v) return E_POINTER;
    *v = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    if (!v) return E_POINTER;
    *v = co_string(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    // Parsing without exceptions turns bad text into a discarded value, which is not a string
    // either. The message "\"hi\"" gives hi, while {"a":1} and unreadable text both answer
    // E_INVALIDARG with the out pointer already null.
    const json parsed = json::parse(json_, nullptr, false);
    if (!parsed.is_string()) return E_INVALIDARG;
    *v = co_string(parsed.get<std::string>());
    return S_OK;
  }

 private:
  std::string source_, json_;
};

// Carries only the kind. The other properties are constants, so a handler sees the same reason,
// exit code 1 and an empty description for each failure; that description is still an allocated
// string which the caller has to free.
class process_failed_args final : public com_object<ICoreWebView2ProcessFailedEventArgs2_stub> {
 public:
  explicit process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : com_object("process_failed_args"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    return v ? (*v = kind_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* v) override {
    return v ? (*v = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* v) override { return v ? (*v = 1, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* v) override {
    return v ? (*v = co_string(""), S_OK) : E_POINTER;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class accelerator_key_args final : public com_object<ICoreWebView2AcceleratorKeyPressedEventArgs2_stub> {
 public:
  accelerator_key_args(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam)
      : com_object("accelerator_key_args"), kind_(kind), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
    return v ? (*v = kind_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override { return v ? (*v = key_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* v) override { return v ? (*v = lparam_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* v) override {
    if (!v) return E_POINTER;
    *v = {1, 0, FALSE, FALSE, kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return v ? (*v = handled_, S_OK) : E_POINTER; }
  // Read by `command_key` after the handlers returned: a handled key does not go on to the page.
  // With several handlers the last value written counts.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    check_thread("AcceleratorKeyPressedEventArgs::put_Handled");
    handled_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* v) override {
    return v ? (*v = browser_key_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL v) override {
    browser_key_ = v;
    return S_OK;
  }
  BOOL handled() const { return handled_; }
  BOOL browser_key() const { return browser_key_; }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  INT lparam_;
  BOOL handled_ = FALSE;
  // Starts TRUE, so the result logged for a key shows FALSE only when a handler switched the
  // browser's own accelerator off.
  BOOL browser_key_ = TRUE;
};

// --- environment, settings, profile, web view, controller

class environment final : public com_object<ICoreWebView2Environment15_stub> {
 public:
  // Numbers the environments of the process from 0 in the order in which their creation completes.
  environment() : com_object("environment"), number_(environments_made++) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    check_thread("Environment::CreateWebResourceResponse");
    if (!out) return E_POINTER;
    // After the browser process exited nothing new can be made, though the version can still be
    // asked.
    if (gone_) return kInvalidState;
    // The response remembers this environment, because `put_Response` refuses one that another
    // environment made. The stream gets a reference of its own, and a null stream means no body.
    return make<response>(this, com_ptr<IStream>(content), status, utf8(reason), parse_header_lines(utf8(headers)))
        .give(out);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    check_thread("Environment::get_BrowserVersionString");
    if (!version) return E_POINTER;
    *version = co_string(kBrowserVersion);
    return S_OK;
  }
  int number() const { return number_; }
  // Its browser process exited: nothing it makes works any more.
  void end() { gone_ = true; }

 private:
  int number_;
  bool gone_ = false;
};

class settings final : public com_object<ICoreWebView2Settings9_stub> {
 public:
  explicit settings(std::shared_ptr<view_state> v) : com_object("settings"), v_(std::move(v)) {}

// Makes the getter and the setter of one boolean setting, with the property's name as its key in
// `view_state::flags`. Indexing a map adds an absent key as FALSE, so a name listed below without
// an entry there would silently start as FALSE.
#define FAKE_FLAG(name)                                                   \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {            \
    check_thread("Settings::get_" #name);                                 \
    if (!value) return E_POINTER;                                         \
    *value = v_->flags[#name];                                            \
    return S_OK;                                                          \
  }                                                                       \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {             \
    check_thread("Settings::put_" #name);                                 \
    v_->flags[#name] = value;                                             \
    record(#name, static_cast<bool>(value));                              \
    return S_OK;                                                          \
  }
  FAKE_FLAG(IsScriptEnabled)
  FAKE_FLAG(IsWebMessageEnabled)
  FAKE_FLAG(AreDefaultScriptDialogsEnabled)
  FAKE_FLAG(IsStatusBarEnabled)
  FAKE_FLAG(AreDevToolsEnabled)
  FAKE_FLAG(AreDefaultContextMenusEnabled)
  FAKE_FLAG(AreHostObjectsAllowed)
  FAKE_FLAG(IsZoomControlEnabled)
  FAKE_FLAG(IsBuiltInErrorPageEnabled)
  FAKE_FLAG(AreBrowserAcceleratorKeysEnabled)
  FAKE_FLAG(IsPasswordAutosaveEnabled)
  FAKE_FLAG(IsGeneralAutofillEnabled)
  FAKE_FLAG(IsPinchZoomEnabled)
  FAKE_FLAG(IsSwipeNavigationEnabled)
  FAKE_FLAG(IsReputationCheckingRequired)
  FAKE_FLAG(IsNonClientRegionSupportEnabled)
#undef FAKE_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    check_thread("Settings::get_UserAgent");
    if (!value) return E_POINTER;
    *value = co_string(v_->user_agent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    check_thread("Settings::put_UserAgent");
    if (!value) return E_POINTER;
    v_->user_agent = utf8(value);
    record("UserAgent", v_->user_agent);
    return S_OK;
  }

 private:
  // The setters store their value before they come here, so a setting put too late is reported and
  // still takes effect. The name enters the set once, while the log gets an entry for each call.
  void record(const char* name, const json& value) {
    if (v_->new_window)
      violation("new-window-setup-late",
                "view " + std::to_string(v_->number) + ": setting " + name + " put after put_NewWindow");
    v_->settings_put.insert(name);
    log({{"event", "setting"}, {"view", v_->number}, {"name", name}, {"value", value}});
  }
  std::shared_ptr<view_state> v_;
};

class profile final : public com_object<ICoreWebView2Profile8_stub> {
 public:
  // Keeps its data in the view's shared state, so a colour scheme set through one view's profile
  // is not seen through another's.
  explicit profile(std::shared_ptr<view_state> v) : com_object("profile"), v_(std::move(v)) {}
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* v) override { return v ? (*v = co_string(""), S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* v) override { return v ? (*v = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* v) override {
    check_thread("Profile::get_PreferredColorScheme");
    return v ? (*v = v_->color_scheme, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    check_thread("Profile::put_PreferredColorScheme");
    static const char* const names[] = {"auto", "light", "dark"};
    // Guards the index into `names`, whose order follows the enumeration: auto is 0, light 1 and
    // dark 2.
    if (value < 0 || value > 2) return E_INVALIDARG;
    v_->color_scheme = value;
    log({{"event", "color-scheme"}, {"view", v_->number}, {"value", names[value]}});
    return S_OK;
  }

 private:
  std::shared_ptr<view_state> v_;
};

// Position equals the value of COREWEBVIEW2_WEB_RESOURCE_CONTEXT, so the order must not change.
// The table serves both directions, number to name for the log and name to number for commands,
// and its length is the upper bound that `add_filter` accepts.
const char* const kContexts[] = {"all", "document", "stylesheet", "image", "media", "font", "script",
                                 "xml_http_request", "fetch", "text_track", "event_source", "websocket",
                                 "manifest", "signed_exchange", "ping", "csp_violation_report", "other"};

json context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (context >= 0 && context < static_cast<int>(std::size(kContexts))) return kContexts[context];
  return static_cast<int>(context);
}

// The value for all kinds is tested first because it has the single bits set as well and would
// otherwise be listed by its parts. Document and shared worker together give ["document",
// "shared_worker"].
json kinds_names(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL) return json::array({"all"});
  json names = json::array();
  if (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) names.push_back("document");
  if (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER) names.push_back("shared_worker");
  if (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER) names.push_back("service_worker");
  return names;
}

void load(std::shared_ptr<view_state> v, std::string uri, std::string by, bool success,
          COREWEBVIEW2_WEB_ERROR_STATUS status, json id);

class web_view final : public com_object<ICoreWebView2_22_stub> {
 public:
  // The state must be the first member declared: members are initialised in that order, and the
  // settings and the profile are made from `v_` after the argument was moved into it. Registering
  // in `view` lets commands and `put_NewWindow` find this object.
  web_view(std::shared_ptr<view_state> v, com_ptr<environment> env)
      : com_object("web_view"), v_(std::move(v)), env_(std::move(env)),
        settings_(make<settings>(v_)), profile_(make<profile>(v_)) {
    v_->view = this;
  }
  // The state lives on, so the pointer has to be cleared; load steps and commands that come later
  // then see that the view is gone.
  ~web_view() override { v_->view = nullptr; }
  std::shared_ptr<view_state> state() const { return v_; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    check_thread("WebView::get_Settings");
    if (v_->closed) return kInvalidState;
    // The same settings object each time, with a new reference, so the module may fetch it again
    // instead of keeping it.
    return settings_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    check_thread("WebView::get_Source");
    if (!uri) return E_POINTER;
    *uri = co_string(v_->source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    check_thread("WebView::Navigate");
    if (!uri) return E_POINTER;
    if (v_->closed) return kInvalidState;
    // Marks a navigation of the module's own, which `check_new_window` later reports if this view
    // is offered as a new window. Loads begun by the engine, by a reload or by the page do not set
    // it.
    v_->navigated = true;
    log({{"event", "navigate"}, {"view", v_->number}, {"uri", utf8(uri)}});
    // Only queues the load: no event is raised before this call returns. The null id means that no
    // command waits, so no "navigation-result" is logged.
    load(v_, utf8(uri), "module", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    check_thread("WebView::NavigateToString");
    if (!html) return E_POINTER;
    if (v_->closed) return kInvalidState;
    v_->navigated = true;
    log({{"event", "navigate-to-string"}, {"view", v_->number}, {"html", utf8(html)}});
    // The text is only logged; what loads is "about:blank". On a view that already shows that
    // address no SourceChanged follows, but the load still makes a new document.
    load(v_, "about:blank", "module", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, nullptr);
    return S_OK;
  }
// Makes the add and remove pair of one event. The list belongs to the shared state and not to this
// object, so closing through the controller reaches it as well.
#define FAKE_EVENT(name, list, handler_type)                                                    \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override { \
    return add_handler(*v_, v_->list, "web-view", handler, token);                                       \
  }                                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                       \
    return remove_handler(*v_, v_->list, "web-view", token);                                             \
  }
  FAKE_EVENT(NavigationStarting, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(FrameNavigationStarting, frame_navigation_starting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
  FAKE_EVENT(SourceChanged, source_changed, ICoreWebView2SourceChangedEventHandler)
  FAKE_EVENT(HistoryChanged, history_changed, ICoreWebView2HistoryChangedEventHandler)
  FAKE_EVENT(NavigationCompleted, navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT(WebMessageReceived, web_message, ICoreWebView2WebMessageReceivedEventHandler)
  FAKE_EVENT(NewWindowRequested, new_window_requested, ICoreWebView2NewWindowRequestedEventHandler)
  FAKE_EVENT(WindowCloseRequested, window_close, ICoreWebView2WindowCloseRequestedEventHandler)
  FAKE_EVENT(WebResourceRequested, web_resource, ICoreWebView2WebResourceRequestedEventHandler)
  FAKE_EVENT(DocumentTitleChanged, title_changed, ICoreWebView2DocumentTitleChangedEventHandler)
  FAKE_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
#undef FAKE_EVENT

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    check_thread("WebView::AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_POINTER;
    if (v_->closed) return kInvalidState;
    if (v_->new_window)
      violation("new-window-setup-late",
                "view " + std::to_string(v_->number) + ": script added after put_NewWindow");
    // Unique in the process, since it joins the view's number and a counter: the first script of
    // view 3 is "script-3-0".
    const std::string id = "script-" + std::to_string(v_->number) + "-" + std::to_string(v_->next_script++);
    ++v_->scripts_added;
    ++v_->scripts_pending;
    log({{"event", "script-added"}, {"view", v_->number}, {"id", id}, {"script", utf8(script)}});
    com_ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
    // The task holds the state and not this object, so the count can be kept right even if the web
    // view is released first. The completion also arrives when the view was closed meanwhile.
    auto v = v_;
    post([v, keep, id] {
      // Counted as delivered before the call: the module may go on from inside it.
      --v->scripts_pending;
      log({{"event", "script-completion"}, {"view", v->number}, {"id", id}});
      if (keep) keep->Invoke(S_OK, wide(id).c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    check_thread("WebView::RemoveScriptToExecuteOnDocumentCreated");
    if (!id) return E_POINTER;
    // Only logged. The script stays in `scripts_added`, so removing it does not change how a new
    // window's scripts are judged.
    log({{"event", "script-removed"}, {"view", v_->number}, {"id", utf8(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    check_thread("WebView::ExecuteScript");
    if (!script) return E_POINTER;
    if (v_->closed) return kInvalidState;
    log({{"event", "execute-script"}, {"view", v_->number}, {"script", utf8(script)}});
    com_ptr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
    // No script is run: the completion always reports success with the JSON text null, whatever
    // the script says. Without a handler nothing is posted.
    if (keep) post([keep] { keep->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    check_thread("WebView::Reload");
    if (v_->closed) return kInvalidState;
    log(view_log("reload", *v_));
    // Loads the present address again, so SourceChanged is not raised, yet the page becomes a new
    // document with the next number.
    load(v_, v_->source, "reload", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    check_thread("WebView::PostWebMessageAsJson");
    if (!text) return E_POINTER;
    if (v_->closed) return kInvalidState;
    // Only the document shown now gets it, never one that the view showed before.
    log({{"event", "post-message"}, {"view", v_->number}, {"document", v_->document}, {"json", utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    check_thread("WebView::PostWebMessageAsString");
    if (!text) return E_POINTER;
    if (v_->closed) return kInvalidState;
    log({{"event", "post-message"}, {"view", v_->number}, {"document", v_->document}, {"string", utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override { return v ? (*v = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override { return v ? (*v = FALSE, S_OK) : E_POINTER; }
  // No history is kept: the two getters above answer FALSE, and going back or forward leaves an
  // entry in the log and moves nothing.
  HRESULT STDMETHODCALLTYPE GoBack() override {
    check_thread("WebView::GoBack");
    log(view_log("go-back", *v_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    check_thread("WebView::GoForward");
    log(view_log("go-forward", *v_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    check_thread("WebView::Stop");
    log(view_log("stop", *v_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    check_thread("WebView::get_DocumentTitle");
    if (!title) return E_POINTER;
    *title = co_string(v_->title);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    check_thread("WebView::OpenDevToolsWindow");
    log(view_log("open-devtools", *v_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The older call hears only the documents' own requests.
    return add_filter("WebView::AddWebResourceRequestedFilter", uri, context,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false);
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Must name the same kind that the matching add call stores, because removal compares the
    // stored values. It therefore also removes a filter that the newer call added for documents
    // only.
    return remove_filter("WebView::RemoveWebResourceRequestedFilter", uri, context,
                         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return add_filter("WebView::AddWebResourceRequestedFilterWithRequestSourceKinds", uri, context, kinds, true);
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return remove_filter("WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds", uri, context, kinds, true);
  }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override {
    check_thread("WebView::get_Environment");
    return env_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    check_thread("WebView::get_Profile");
    return profile_.give(out);
  }
  environment* env() const { return env_.get(); }

 private:
  // Serves both add calls; `with_kinds` changes only how the log names the sources, "legacy" for
  // the older one. A filter added after loading began is reported but still joins the list, so
  // requests raised later do match it.
  HRESULT add_filter(const char* method, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds, bool with_kinds) {
    check_thread(method);
    if (!uri) return E_POINTER;
    if (context < 0 || context >= static_cast<int>(std::size(kContexts))) return E_INVALIDARG;
    // The engine raises the event only for filters that were there when the page began loading.
    if (v_->loading)
      violation("filter-after-navigation", "view " + std::to_string(v_->number) + ": filter " + utf8(uri) +
                                               " added after the view began loading");
    v_->filters.push_back({utf8(uri), context, kinds});
    log({{"event", "filter-added"}, {"view", v_->number}, {"uri", utf8(uri)}, {"context", context_name(context)},
         {"sources", with_kinds ? kinds_names(kinds) : json("legacy")}});
    return S_OK;
  }
  HRESULT remove_filter(const char* method, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds, bool with_kinds) {
    check_thread(method);
    if (!uri) return E_POINTER;
    const std::string text = utf8(uri);
    // Removes the first filter with the same text, context and kinds, and one per call. The text
    // is compared letter by letter here, without treating `*` or `?` as wildcards; when nothing is
    // equal the call is refused.
    for (auto it = v_->filters.begin(); it != v_->filters.end(); ++it) {
      if (it->uri != text || it->context != context || it->kinds != kinds) continue;
      v_->filters.erase(it);
      log({{"event", "filter-removed"}, {"view", v_->number}, {"uri", text}, {"context", context_name(context)},
           {"sources", with_kinds ? kinds_names(kinds) : json("legacy")}});
      return S_OK;
    }
    return E_INVALIDARG;
  }

  std::shared_ptr<view_state> v_;
  com_ptr<environment> env_;
  com_ptr<settings> settings_;
  com_ptr<profile> profile_;
};

LRESULT CALLBACK parent_watch(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                              DWORD_PTR data);

class controller final : public com_object<ICoreWebView2Controller4_stub> {
 public:
  // Ownership runs one way: the controller holds the web view, and that holds the environment.
  // `v_` must be declared before `view_`, which is made from it.
  controller(std::shared_ptr<view_state> v, com_ptr<environment> env)
      : com_object("controller"), v_(std::move(v)), view_(make<web_view>(v_, std::move(env))) {
    v_->owner = this;
  }
  // Releasing the last reference closes the view, as the engine does.
  ~controller() override {
    // Cleared first, so that nothing reaches this object through the shared state while it is
    // going. If `Close` or the browser's exit already closed the view, nothing more is done.
    v_->owner = nullptr;
    if (!v_->closed) close_view();
  }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    check_thread("Controller::get_CoreWebView2");
    if (v_->closed) return kInvalidState;
    return view_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    check_thread("Controller::get_Bounds");
    return bounds ? (*bounds = v_->bounds, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    check_thread("Controller::put_Bounds");
    if (v_->closed) return kInvalidState;
    v_->bounds = bounds;
    // The child is null once it went with its parent; the bounds are then only stored. A rectangle
    // gives edges, so the size is their difference: left 10 and right 110 make a width of 100.
    if (v_->child)
      MoveWindow(v_->child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    log({{"event", "bounds"}, {"view", v_->number}, {"left", bounds.left}, {"top", bounds.top},
         {"right", bounds.right}, {"bottom", bounds.bottom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    check_thread("Controller::get_IsVisible");
    return visible ? (*visible = v_->visible, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    check_thread("Controller::put_IsVisible");
    if (v_->closed) return kInvalidState;
    v_->visible = visible;
    // SW_SHOWNA shows the window without activating it, so making a view visible does not take the
    // activation from another window.
    if (v_->child) ShowWindow(v_->child, visible ? SW_SHOWNA : SW_HIDE);
    log({{"event", "visible"}, {"view", v_->number}, {"value", static_cast<bool>(visible)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    check_thread("Controller::get_ZoomFactor");
    return zoom ? (*zoom = v_->zoom, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    check_thread("Controller::put_ZoomFactor");
    if (v_->closed) return kInvalidState;
    // Written as a negation so that NaN is refused too: each comparison with NaN is false, and
    // `zoom <= 0` would let it through.
    if (!(zoom > 0)) return E_INVALIDARG;
    const bool changed = zoom != v_->zoom;
    v_->zoom = zoom;
    log({{"event", "zoom"}, {"view", v_->number}, {"value", zoom}});
    // Setting the present value again is logged but raises no event. The posted task holds the
    // controller so that the sender is still there, and tests `closed` again because the view may
    // be closed before the task runs. The event has no arguments, hence the null.
    if (changed) {
      auto v = v_;
      com_ptr<controller> self(this);
      post([v, self] {
        if (!v->closed) raise(v->zoom_changed, static_cast<ICoreWebView2Controller*>(self.get()),
                              static_cast<IUnknown*>(nullptr));
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    check_thread("Controller::MoveFocus");
    if (v_->closed) return kInvalidState;
    // Moves the thread's real keyboard focus to the child window. No focus event is raised here.
    if (v_->child) SetFocus(v_->child);
    log({{"event", "move-focus"}, {"view", v_->number}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    check_thread("Controller::NotifyParentWindowPositionChanged");
    if (v_->closed) return kInvalidState;
    log(view_log("parent-position-changed", *v_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    check_thread("Controller::get_ParentWindow");
    return parent ? (*parent = v_->parent, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
    check_thread("Controller::get_AllowExternalDrop");
    return value ? (*value = v_->allow_external_drop, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    check_thread("Controller::put_AllowExternalDrop");
    v_->allow_external_drop = value;
    log({{"event", "allow-external-drop"}, {"view", v_->number}, {"value", static_cast<bool>(value)}});
    return S_OK;
  }
// Like the pair in the web view, but logged as "controller". These lists also belong to the shared
// state, so one close drops the handlers of both objects.
#define FAKE_EVENT(name, list, handler_type)                                                    \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override { \
    return add_handler(*v_, v_->list, "controller", handler, token);                                     \
  }                                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                       \
    return remove_handler(*v_, v_->list, "controller", token);                                           \
  }
  FAKE_EVENT(AcceleratorKeyPressed, accelerator_key, ICoreWebView2AcceleratorKeyPressedEventHandler)
  FAKE_EVENT(ZoomFactorChanged, zoom_changed, ICoreWebView2ZoomFactorChangedEventHandler)
  FAKE_EVENT(GotFocus, got_focus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT(LostFocus, lost_focus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT(MoveFocusRequested, move_focus, ICoreWebView2MoveFocusRequestedEventHandler)
  FAKE_EVENT(RasterizationScaleChanged, scale_changed, ICoreWebView2RasterizationScaleChangedEventHandler)
#undef FAKE_EVENT

  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    check_thread("Controller::get_DefaultBackgroundColor");
    return color ? (*color = v_->background, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    check_thread("Controller::put_DefaultBackgroundColor");
    v_->background = color;
    log({{"event", "background-color"}, {"view", v_->number},
         {"value", {color.R, color.G, color.B, color.A}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    check_thread("Controller::get_RasterizationScale");
    return scale ? (*scale = v_->rasterization_scale, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    check_thread("Controller::put_RasterizationScale");
    // Refuses NaN as well as zero and negative scales. The value is only stored: neither the
    // bounds nor the child window is resized.
    if (!(scale > 0)) return E_INVALIDARG;
    v_->rasterization_scale = scale;
    log({{"event", "rasterization-scale"}, {"view", v_->number}, {"value", scale}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
    check_thread("Controller::get_ShouldDetectMonitorScaleChanges");
    return value ? (*value = v_->detect_monitor_scale, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override {
    check_thread("Controller::put_ShouldDetectMonitorScaleChanges");
    v_->detect_monitor_scale = value;
    log({{"event", "detect-monitor-scale"}, {"view", v_->number}, {"value", static_cast<bool>(value)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
    check_thread("Controller::get_BoundsMode");
    return mode ? (*mode = v_->bounds_mode, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    check_thread("Controller::put_BoundsMode");
    v_->bounds_mode = mode;
    log({{"event", "bounds-mode"}, {"view", v_->number},
         {"value", mode == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? "raw-pixels" : "rasterization-scale"}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Close() override {
    check_thread("Controller::Close");
    // Closing again succeeds without a second "close" entry, which makes the call harmless after
    // the browser's exit too.
    if (v_->closed) return S_OK;
    close_view();
    log(view_log("close", *v_));
    return S_OK;
  }

  // The engine's own window inside the parent, as the module finds it among the parent's
  // children; the parent is watched so its end can be checked against this controller.
  void attach(HWND parent) {
    v_->parent = parent;
    RECT area{};
    // A client rectangle starts at 0,0, so its right and bottom are the size used for the child
    // below. The view fills its parent until `put_Bounds` says otherwise.
    GetClientRect(parent, &area);
    v_->bounds = area;
    // The class has to be registered by now, which happens when the first environment is asked
    // for.
    v_->child = CreateWindowExW(0, L"FakeWebView2Child", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                area.right, area.bottom, parent, nullptr, module_instance(), nullptr);
    // The view's state outlives the window: the table of views keeps it.
    SetWindowLongPtrW(v_->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v_.get()));
    // A subclass is known by its procedure and id together, so the view's number lets several
    // views watch one parent side by side. The data is a heap copy of the shared pointer; it keeps
    // the state alive for `parent_watch`, which deletes it.
    SetWindowSubclass(parent, parent_watch, static_cast<UINT_PTR>(v_->number),
                      reinterpret_cast<DWORD_PTR>(new std::shared_ptr<view_state>(v_)));
  }

 private:
  // The order matters: DestroyWindow sends WM_DESTROY to `child_procedure` before it returns, and
  // that reports a violation unless `closed` is already set. Clearing `child` keeps later calls
  // from using a dead handle.
  void close_view() {
    v_->closed = true;
    v_->drop_handlers();
    if (v_->child && IsWindow(v_->child)) DestroyWindow(v_->child);
    v_->child = nullptr;
  }
  std::shared_ptr<view_state> v_;
  com_ptr<web_view> view_;
};

LRESULT CALLBACK parent_watch(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                              DWORD_PTR data) {
  // WM_NCDESTROY is the last message that a window gets, so whatever the module does while its
  // window ends has happened before the checks.
  if (message != WM_NCDESTROY) return DefSubclassProc(window, message, wparam, lparam);
  // The module's own handling of the window's end runs first; then the controller must be closed
  // and every handler of its view removed.
  const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
  // A subclass has to be taken off before its window is gone. The data is not freed by this; that
  // is the last step below.
  RemoveWindowSubclass(window, parent_watch, id);
  auto* held = reinterpret_cast<std::shared_ptr<view_state>*>(data);
  view_state& v = **held;
  // `engine_window_lost` means that `child_procedure` has already reported this end under the same
  // rule, so it is not reported twice.
  if (!v.closed && !v.engine_window_lost)
    violation("parent-destroyed-before-close",
              "view " + std::to_string(v.number) + ": its parent window ended with the controller open");
  // Entries count even when closing dropped their handlers: the module has to remove what it
  // added, and closing alone does not satisfy this check.
  const auto left = v.handlers_left();
  if (!left.empty()) {
    std::string names;
    for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
    violation("parent-destroyed-with-handlers",
              "view " + std::to_string(v.number) + ": its parent window ended with handlers still added: " + names);
  }
  log(view_log("parent-destroyed", v));
  // Comes after the last use of `v`, which refers to the state that this pointer may be the last
  // to hold.
  delete held;
  return result;
}

// The engine's window goes with its parent after the parent's own WM_DESTROY handling: by then
// the controller must be closed (Close destroys this window itself).
LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    // The pointer is null until `attach` stores it, and messages sent during creation arrive
    // before that. In a regular close `closed` is already set, so only a window pulled down with
    // its parent gets inside.
    if (auto* v = reinterpret_cast<view_state*>(GetWindowLongPtrW(window, GWLP_USERDATA)); v && !v->closed) {
      v->engine_window_lost = true;
      v->child = nullptr;
      violation("parent-destroyed-before-close",
                "view " + std::to_string(v->number) + ": its parent window was destroyed with the controller open");
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HRESULT STDMETHODCALLTYPE environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  check_thread("Environment::CreateCoreWebView2Controller");
  if (!handler) return E_POINTER;
  if (gone_) return kInvalidState;
  // Taken before any failure is decided, so a refused creation uses up a number and the later
  // views keep the numbers that the test expects.
  const int number = next_view++;
  log({{"event", "controller-create"}, {"view", number},
       {"parent", static_cast<long long>(reinterpret_cast<INT_PTR>(parent))}});
  HRESULT failure = S_OK;
  // The chosen failure comes before the check of the parent. Either way the call itself returns
  // S_OK, and the failure reaches the handler from the loop.
  if (knobs().controller_index == number) failure = knobs().controller;
  else if (!IsWindow(parent)) failure = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
  com_ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
  // Holds the environment until the task has run, since the module may release its own reference
  // as soon as this call returns.
  com_ptr<environment> self(this);
  post([keep, self, parent, number, failure] {
    // The parent is tested again because it may have been destroyed between the call and this turn
    // of the loop; attaching needs a live window.
    if (FAILED(failure) || !IsWindow(parent)) {
      const HRESULT code = FAILED(failure) ? failure : HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
      log({{"event", "controller-created"}, {"view", number}, {"result", hex(code)}});
      keep->Invoke(code, nullptr);
      return;
    }
    auto v = std::make_shared<view_state>();
    v->number = number;
    v->env = self.get();
    // The state is filled in, entered in the table and attached before the handler hears of it, so
    // the handler can use the controller at once.
    views()[number] = v;
    auto made = make<controller>(v, self);
    made->attach(parent);
    log({{"event", "controller-created"}, {"view", number}, {"result", "ok"}});
    // `made` holds the only reference kept here and goes when the task ends. A handler that does
    // not keep the controller therefore loses it right away, and its destructor closes the view.
    keep->Invoke(S_OK, made.get());
  });
  return S_OK;
}

// --- loads: what the engine raises, one step per turn of the loop

struct load_state {
  // One load on its way, handed from step to step. It holds the state and not the web view, so a
  // load in progress does not keep a view alive that the module released.
  std::shared_ptr<view_state> v;
  std::string uri, by;
  bool success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
  UINT64 id;
  // Null when no test command waits for the outcome; otherwise it goes into the
  // "navigation-result" entry.
  json command_id;
};

// Each step asks anew whether the view is still open and holds it while its handlers run, since
// one of them may release it. An empty answer ends the chain quietly, without a completion event
// or a result entry.
com_ptr<web_view> view_of(const std::shared_ptr<view_state>& v) {
  if (!v->view || v->closed) return {};
  return com_ptr<web_view>(v->view);
}

void load_finish(std::shared_ptr<load_state> l) {
  auto view = view_of(l->v);
  if (!view) return;
  auto completed = make<navigation_completed_args>(l->success, l->status, l->id);
  // The handlers run before "navigated" is logged, so what they do appears ahead of that entry in
  // the log.
  raise(l->v->navigation_completed, static_cast<ICoreWebView2*>(view.get()),
        static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
  log({{"event", "navigated"}, {"view", l->v->number}, {"uri", l->uri}, {"by", l->by},
       {"success", l->success}, {"navigation_id", l->id}});
  if (!l->command_id.is_null())
    log({{"event", "navigation-result"}, {"id", l->command_id}, {"result", l->success ? "loaded" : "failed"}});
}

void load_content(std::shared_ptr<load_state> l) {
  auto view = view_of(l->v);
  if (!view) return;
  // A failed load with the built-in error page switched off makes no document and raises no
  // ContentLoading; it goes straight on to the completion, and the old document number stays
  // current.
  if (l->success || l->v->flags["IsBuiltInErrorPageEnabled"]) {
    // The page (or the engine's error page) is a document of its own from here on.
    ++l->v->document;
    log({{"event", "document"}, {"view", l->v->number}, {"document", l->v->document}, {"uri", l->v->source}});
    auto args = make<content_loading_args>(!l->success, l->id);
    raise(l->v->content_loading, static_cast<ICoreWebView2*>(view.get()),
          static_cast<ICoreWebView2ContentLoadingEventArgs*>(args.get()));
  }
  post([l] { load_finish(l); });
}

void load_start(std::shared_ptr<load_state> l) {
  auto view = view_of(l->v);
  if (!view) return;
  // A load marked "engine" is presented as begun by the user. That covers the first load of a new
  // window and the "navigate-fail" command; the others are not.
  auto starting = make<navigation_starting_args>(l->uri, l->id, l->by == "engine");
  raise(l->v->navigation_starting, static_cast<ICoreWebView2*>(view.get()),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
  // Cancelling ends the chain here: the address and the document stay, and no NavigationCompleted
  // follows.
  if (starting->cancelled()) {
    log({{"event", "navigation-cancelled"}, {"view", l->v->number}, {"uri", l->uri}});
    if (!l->command_id.is_null())
      log({{"event", "navigation-result"}, {"id", l->command_id}, {"result", "cancelled"}});
    return;
  }
  // The address changes only for a load that will succeed, so a failed one leaves the old source
  // in place. Going to the address already shown raises no SourceChanged.
  if (l->success && l->uri != l->v->source) {
    l->v->source = l->uri;
    auto changed = make<source_changed_args>();
    raise(l->v->source_changed, static_cast<ICoreWebView2*>(view.get()),
          static_cast<ICoreWebView2SourceChangedEventArgs*>(changed.get()));
  }
  post([l] { load_content(l); });
}

void load(std::shared_ptr<view_state> v, std::string uri, std::string by, bool success,
          COREWEBVIEW2_WEB_ERROR_STATUS status, json id) {
  // Set at once and not when the first event is raised, so a filter added straight after Navigate
  // returned already counts as too late.
  v->loading = true;
  auto l = std::make_shared<load_state>();
  l->v = std::move(v);
  l->uri = std::move(uri);
  l->by = std::move(by);
  l->success = success;
  l->status = status;
  // Reached through `l->v` because `v` was moved from above. The load then passes through
  // `load_start`, `load_content` and `load_finish`, each a task of its own, so the steps of two
  // loads can alternate.
  l->id = l->v->next_navigation++;
  l->command_id = std::move(id);
  post([l] { load_start(l); });
}

// --- new windows

class new_window_args final : public com_object<ICoreWebView2NewWindowRequestedEventArgs2_stub> {
 public:
  new_window_args(json id, std::shared_ptr<view_state> opener, std::string uri, const json& features, BOOL user,
                  std::string name)
      : com_object("new_window_args"), id_(std::move(id)), opener_(std::move(opener)), uri_(std::move(uri)),
        features_(make<window_features>(features)), user_(user), name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    check_thread("NewWindowRequestedEventArgs::get_Uri");
    return uri ? (*uri = co_string(uri_), S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    check_thread("NewWindowRequestedEventArgs::put_NewWindow");
    // Tested first: the arguments close when the handlers return without a deferral, or inside
    // `Complete` when there was one. A choice made later could not reach `resolve` any more.
    if (!open_) {
      violation("new-window-args-closed", "put_NewWindow after " + closed_how());
      return kInvalidState;
    }
    // Null takes back an earlier choice; what happens then depends on `handled_`.
    if (!window) {
      chosen_.reset();
      log({{"event", "new-window"}, {"id", id_}, {"view", nullptr}});
      return S_OK;
    }
    // The pointer is looked up among the known views before it is used as a `web_view`, because an
    // object of another kind must not be cast.
    web_view* found = nullptr;
    for (auto& [number, v] : views())
      if (v->view && static_cast<ICoreWebView2*>(v->view) == window) found = v->view;
    if (!found) {
      violation("new-window-foreign-view", "put_NewWindow with a web view the engine did not make");
      return E_INVALIDARG;
    }
    // Reports what is wrong with the view's preparation but does not refuse it: the view is still
    // taken below, so one mistake does not hide how the rest of the request goes.
    check_new_window(*found->state(), found->env());
    if (FAILED(knobs().new_window)) {
      // The engine turns the view down: the request stays without a new window.
      log({{"event", "new-window"}, {"id", id_}, {"view", found->state()->number},
           {"refused", hex(knobs().new_window)}});
      return knobs().new_window;
    }
    // Set after the checks, since `check_new_window` treats a view that already has this mark as
    // used twice. From here on, new settings and scripts are reported as late.
    found->state()->new_window = true;
    chosen_ = com_ptr<web_view>(found);
    log({{"event", "new-window"}, {"id", id_}, {"view", found->state()->number}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    check_thread("NewWindowRequestedEventArgs::get_NewWindow");
    if (!out) return E_POINTER;
    *out = chosen_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    check_thread("NewWindowRequestedEventArgs::put_Handled");
    if (!open_) {
      violation("new-window-args-closed", "put_Handled after " + closed_how());
      return kInvalidState;
    }
    handled_ = handled;
    log({{"event", "handled"}, {"id", id_}, {"value", static_cast<bool>(handled)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    check_thread("NewWindowRequestedEventArgs::get_Handled");
    return handled ? (*handled = handled_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    check_thread("NewWindowRequestedEventArgs::get_IsUserInitiated");
    return user ? (*user = user_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    check_thread("NewWindowRequestedEventArgs::get_WindowFeatures");
    return features_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
    check_thread("NewWindowRequestedEventArgs::get_Name");
    return name ? (*name = co_string(name_), S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    check_thread("NewWindowRequestedEventArgs::GetDeferral");
    if (!out) return E_POINTER;
    // One deferral per request: a second call, or one made after the arguments closed, is refused.
    if (!open_ || deferred_) return kInvalidState;
    deferred_ = true;
    com_ptr<new_window_args> self(this);
    return make<deferral>(
               id_, "new-window",
               [self] {
                 // Runs inside `Complete`, so `put_NewWindow` or `put_Handled` straight after it
                 // is already a violation, although `resolve` waits for the loop. `completed_`
                 // only chooses the wording in `closed_how`.
                 self->open_ = false;
                 self->completed_ = true;
               },
               [self] { self->resolve(); })
        .give(out);
  }

  // After the handlers returned: without a deferral the answer stands now.
  void handlers_returned() {
    if (deferred_) return;
    open_ = false;
    resolve();
  }

 private:
  std::string closed_how() const {
    return completed_ ? "the deferral completed (request " + id_.dump() + ")"
                      : "the handler returned without a deferral (request " + id_.dump() + ")";
  }
  // The conditions are checked one by one, so a badly prepared view can give several violations.
  // Nothing is changed here.
  void check_new_window(const view_state& v, environment* env) {
    const std::string who = "view " + std::to_string(v.number);
    if (env != opener_->env)
      violation("new-window-other-environment", who + " belongs to another environment than its opener");
    if (v.new_window) violation("new-window-reused", who + " was already given as a new window");
    if (v.navigated) violation("new-window-navigated", who + " was navigated before put_NewWindow");
    // Needs at least one setting and each one that the opener had put; extra ones do no harm. If
    // the opener put IsScriptEnabled and UserAgent and this view only IsScriptEnabled, the absent
    // UserAgent is reported.
    bool all_settings = !v.settings_put.empty();
    for (const auto& name : opener_->settings_put) all_settings = all_settings && v.settings_put.count(name);
    if (!all_settings) violation("new-window-settings", who + ": its settings were not applied before put_NewWindow");
    // A view without scripts is always reported, even when its opener has none. With two scripts
    // on the opener and one here the count falls short; pending completions are looked at only
    // when the count is enough.
    if (v.scripts_added == 0 || v.scripts_added < opener_->scripts_added)
      violation("new-window-scripts", who + ": its document-start scripts were not added before put_NewWindow");
    else if (v.scripts_pending > 0)
      violation("new-window-script-pending", who + ": put_NewWindow before its scripts' completions arrived");
    if (!v.filters.empty())
      violation("new-window-filters-early", who + ": web-resource filters added before put_NewWindow");
    // The engine's documentation: a new window's WebResourceRequested subscription is made after
    // the new window is set; one made before may never hear the window's requests.
    if (!v.web_resource.entries.empty())
      violation("new-window-resource-handler-early",
                who + ": a WebResourceRequested handler was added before put_NewWindow");
  }
  void resolve() {
    // A chosen view wins whatever `handled_` says. Otherwise a handled request never loads, and an
    // unhandled one stands for a window that the engine opens itself, which counts as a violation.
    if (chosen_) {
      auto v = chosen_->state();
      log({{"event", "open-result"}, {"id", id_}, {"result", "view"}, {"view", v->number}});
      load(v, uri_, "engine", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, nullptr);
    } else if (handled_) {
      log({{"event", "open-result"}, {"id", id_}, {"result", "never-loads"}});
    } else {
      log({{"event", "open-result"}, {"id", id_}, {"result", "engine-window"}});
      violation("engine-window", "request " + id_.dump() + " opened a window of the engine's own");
    }
    // Lets the view go even if the module keeps these arguments, which would otherwise hold it
    // until the end.
    chosen_.reset();
  }

  json id_;
  std::shared_ptr<view_state> opener_;
  std::string uri_;
  com_ptr<window_features> features_;
  BOOL user_;
  std::string name_;
  com_ptr<web_view> chosen_;
  BOOL handled_ = FALSE;
  bool open_ = true;
  bool deferred_ = false;
  bool completed_ = false;
};

// --- web resource requests

// What one request of a page or worker became, shared by the events it raised: a worker's
// request is raised on every view with a matching filter, and only one of them may answer.
struct request_outcome {
  // Given by the test and repeated in each log entry about the request, so the events on several
  // views can be brought together.
  json id;
  int answers = 0;
  // The requester's origin when the engine applies CORS to the answer ("" when it does not).
  std::string cors_origin;
  // Set while the event carries the request's pre-flight: called with its answer (or null).
  std::function<void(com_ptr<response>)> preflight_done;
};

std::string lower(std::string text) {
  // The cast to unsigned char is needed because `tolower` is undefined for negative values, which
  // a plain char can have for bytes above 127.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// One header of `answer` ("" when it has none).
std::string header_of(response& answer, const wchar_t* name) {
  com_ptr<ICoreWebView2HttpResponseHeaders> headers;
  answer.get_Headers(headers.put());
  LPWSTR value = nullptr;
  if (!headers || FAILED(headers->GetHeader(name, &value))) return {};
  std::string text = utf8(value);
  // The string was allocated for the caller, so it is freed after copying. An absent header and an
  // empty one both come back as "".
  CoTaskMemFree(value);
  return text;
}

// Whether the engine lets the requesting document read `answer`: its Access-Control-Allow-Origin
// names the requester's origin, or any.
bool cors_allows(const std::string& origin, response& answer) {
  const std::string allowed = header_of(answer, L"Access-Control-Allow-Origin");
  return allowed == "*" || allowed == origin;
}

class resource_args final : public com_object<ICoreWebView2WebResourceRequestedEventArgs2_stub> {
 public:
  // `id_` is declared before `outcome_` and so is copied while `outcome` still points to
  // something; the next initialiser moves it away.
  resource_args(std::shared_ptr<request_outcome> outcome, int view, environment* env, com_ptr<request> req,
                COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
      : com_object("web_resource_requested_args"), id_(outcome->id), outcome_(std::move(outcome)), view_(view),
        env_(env), request_(std::move(req)), context_(context), source_(source) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    check_thread("WebResourceRequestedEventArgs::get_Request");
    return request_.give(out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    check_thread("WebResourceRequestedEventArgs::get_Response");
    return response_.give(out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    check_thread("WebResourceRequestedEventArgs::put_Response");
    if (!open_) {
      violation("resource-args-closed", "put_Response after the request " + id_.dump() + " was answered");
      return kInvalidState;
    }
    // This must come before the next test, which casts the pointer to `response`. A null value
    // skips both and takes back an earlier answer.
    if (value && !live_responses().count(value)) {
      violation("foreign-response", "request " + id_.dump() + ": the response was not made by CreateWebResourceResponse");
      return E_INVALIDARG;
    }
    if (value && static_cast<response*>(value)->env() != env_) {
      violation("foreign-response", "request " + id_.dump() + ": the response was made by another environment");
      return E_INVALIDARG;
    }
    // The conversion adds a reference, so the module may release its own after this call. Nothing
    // is read from the response until `resolve`, so changes made before then still count.
    response_ = static_cast<response*>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    check_thread("WebResourceRequestedEventArgs::GetDeferral");
    if (!out) return E_POINTER;
    if (!open_ || deferred_) return kInvalidState;
    deferred_ = true;
    com_ptr<resource_args> self(this);
    // The engine takes the answer as the deferral completes; nothing reaches the caller.
    return make<deferral>(
               id_, "web-resource",
               [self] {
                 // Closed before it is resolved, both inside `Complete`. Unlike a new-window
                 // request nothing is left for the loop, so the function posted afterwards is
                 // empty.
                 self->open_ = false;
                 self->resolve();
               },
               [] {})
        .give(out);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    check_thread("WebResourceRequestedEventArgs::get_ResourceContext");
    return context ? (*context = context_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
    check_thread("WebResourceRequestedEventArgs::get_RequestedSourceKind");
    return kind ? (*kind = source_, S_OK) : E_POINTER;
  }
  void handlers_returned() {
    if (deferred_) return;
    open_ = false;
    resolve();
  }

 private:
  void resolve() {
    // The function is taken out before it is called. The real request follows with the same
    // outcome, and its own `resolve` must find none, so that it logs a response instead of
    // treating the answer as another pre-flight.
    if (auto done = std::exchange(outcome_->preflight_done, nullptr)) {
      done(std::move(response_));
      request_.reset();
      return;
    }
    json entry = {{"event", "response"}, {"id", id_}, {"view", view_}};
    if (response_) {
      entry.update(response_->describe());
      // The answer's body and status are logged even when CORS blocks it; the extra key tells
      // whether the page could have read it. It is left out when CORS does not apply.
      if (!outcome_->cors_origin.empty())
        entry["cors"] = cors_allows(outcome_->cors_origin, *response_.get()) ? "allowed" : "blocked";
      // Compared with exactly 2, so three views answering one worker's request give one violation
      // and not two.
      if (++outcome_->answers == 2)
        violation("worker-answered-twice", "request " + id_.dump() + " was answered by more than one view");
    } else {
      entry["network"] = true;
    }
    log(entry);
    // The module may keep the arguments for longer; releasing both here stops that from keeping
    // the response and the request alive too.
    response_.reset();
    request_.reset();
  }
  json id_;
  std::shared_ptr<request_outcome> outcome_;
  int view_;
  environment* env_;
  com_ptr<request> request_;
  com_ptr<response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_;
  bool open_ = true;
  bool deferred_ = false;
};

// --- commands

std::shared_ptr<view_state> command_view(const json& command) {
  // A command without a view number throws here, and the reader of commands logs the error and
  // goes on with the next line.
  const int number = command.at("view").get<int>();
  auto it = views().find(number);
  if (it == views().end() || !it->second->view || it->second->closed)
    throw std::runtime_error("view " + std::to_string(number) + " does not exist or is closed");
  return it->second;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_from(const std::string& name) {
  // The reverse of `context_name`: the position of the name becomes the enumeration value.
  for (std::size_t i = 0; i < std::size(kContexts); ++i)
    if (name == kContexts[i]) return static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(i);
  throw std::runtime_error("unknown resource context " + name);
}

// Accepts single kinds only, since a request comes from one source; the combined value is for
// filters.
COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_from(const std::string& name) {
  if (name == "document") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  if (name == "shared_worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
  if (name == "service_worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  throw std::runtime_error("unknown request source " + name);
}

void command_open(const json& c, const std::shared_ptr<view_state>& v, web_view* view) {
  const json id = c.value("id", json());
  // With nobody listening, the engine would open a window of its own, so the result is logged at
  // once and no arguments are made.
  if (v->new_window_requested.entries.empty()) {
    log({{"event", "open-result"}, {"id", id}, {"result", "engine-window"}});
    violation("engine-window", "request " + id.dump() + ": view " + std::to_string(v->number) +
                                   " has no NewWindowRequested handler, so the engine opened its own window");
    return;
  }
  auto args = make<new_window_args>(id, v, c.at("uri").get<std::string>(), c.value("features", json::object()),
                                    c.value("user_initiated", true), c.value("name", std::string()));
  raise(v->new_window_requested, static_cast<ICoreWebView2*>(view),
        static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  // Has to follow the raise: only now is it known whether a handler took a deferral. If none did,
  // the answer given so far is final.
  args->handlers_returned();
}

// The scheme, host and port of `uri` ("null" for an address without a host).
std::string origin_text(const std::string& uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return "null";
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return lower(uri.substr(0, host_end));
}

bool matches(const view_state& v, const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source) {
  // A filter does nothing without a WebResourceRequested handler, so such a view is not a target
  // even if a filter fits.
  if (v.web_resource.entries.empty()) return false;
  // One fitting filter is enough, and several of them still raise the event once. The source is
  // tested as a bit, so a filter for documents and shared workers fits either.
  for (const auto& f : v.filters)
    if (wildcard_match(f.uri, uri) &&
        (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) && (f.kinds & source))
      return true;
  return false;
}

// Whether a comma-separated list of an Access-Control-Allow-* header names `item`, or any.
bool lists(const std::string& list, const std::string& item) {
  // With "GET, PUT" and the item "put", the first entry is "GET"; the next starts at 4 as " PUT",
  // loses its space and is equal once both are in lower case.
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    // An entry of nothing but spaces becomes empty here: no position is found and `erase` clears
    // it. The next line then erases from 0, which is harmless.
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (entry == "*" || lower(entry) == lower(item)) return true;
    start = end + 1;
  }
  return false;
}

// The names of the headers that CORS does not let through without a pre-flight, in lower case.
std::vector<std::string> unsafe_headers(const header_list& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    const std::string n = lower(name);
    if (n == "accept" || n == "accept-language" || n == "content-language") continue;
    if (n == "content-type") {
      // Parameters are cut off before comparing, so "text/plain;charset=utf-8" needs no
      // pre-flight, while "application/json" does and its header name is listed.
      const std::string type = lower(value.substr(0, value.find(';')));
      if (type == "application/x-www-form-urlencoded" || type == "multipart/form-data" || type == "text/plain")
        continue;
    }
    names.push_back(n);
  }
  // Sorted so that the list in Access-Control-Request-Headers does not depend on the order in
  // which the test gave the headers.
  std::sort(names.begin(), names.end());
  return names;
}

void raise_request(const std::shared_ptr<request_outcome>& outcome,
                   const std::vector<std::shared_ptr<view_state>>& targets, const std::string& uri,
                   const std::string& method, const header_list& headers, const std::string& body, bool has_body,
                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source) {
  for (const auto& target : targets) {
    // Tested for each target in turn: a handler of an earlier view, or the wait for a pre-flight,
    // may have closed this one since the list was made.
    if (!target->view || target->closed) continue;
    com_ptr<web_view> view(target->view);
    // Each view gets a request object of its own, so a handler that changes headers or the address
    // does not alter what the next view sees.
    auto req = make<request>(uri, method, headers, body, has_body);
    auto args = make<resource_args>(outcome, target->number, target->env, req, context, source);
    raise(target->web_resource, static_cast<ICoreWebView2*>(view.get()),
          static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
    args->handlers_returned();
  }
}

void command_request(const json& c, const std::shared_ptr<view_state>& v) {
  auto outcome = std::make_shared<request_outcome>();
  outcome->id = c.value("id", json());
  const std::string uri = c.at("uri").get<std::string>();
  const std::string method = c.value("method", std::string("GET"));
  const auto context = context_from(c.value("context", std::string("document")));
  const auto source = source_from(c.value("source", std::string("document")));
  const bool worker = source != COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  // A document's request is raised on its own view; a worker's on every view of the environment
  // that has a matching filter, as the engine's documentation says.
  std::vector<std::shared_ptr<view_state>> targets;
  if (worker) {
    for (auto& [number, other] : views())
      if (other->env == v->env && other->view && !other->closed && matches(*other, uri, context, source))
        targets.push_back(other);
  } else if (matches(*v, uri, context, source)) {
    targets.push_back(v);
  }
  // Nobody is asked, so the request counts as going to the network, and CORS is not looked at.
  if (targets.empty()) {
    log({{"event", "response"}, {"id", outcome->id}, {"network", true}});
    return;
  }
  // [[name, value], ...] keeps order and repeats; an object is taken too. The engine sets Origin
  // itself: a page's own is dropped.
  header_list headers;
  const json given = c.value("headers", json::array());
  if (given.is_object())
    for (const auto& [name, value] : given.items()) headers.emplace_back(name, value.get<std::string>());
  else
    for (const auto& pair : given) headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  std::erase_if(headers, [](const auto& h) { return same_name(h.first, "Origin"); });
  // The requester: the view's document, or a frame or worker of the origin the test names. With
  // `send_origin` false the engine leaves the Origin header out; CORS still holds.
  const std::string requester = c.value("origin", origin_text(v->source));
  const bool send_origin = c.value("send_origin", true);
  const bool cross_origin = requester != origin_text(uri);
  const bool navigation = context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT && !worker;
  const bool cors = cross_origin && !navigation;
  // A request of the same origin carries Origin only for methods other than GET and HEAD; a CORS
  // request always does, unless the test asked to leave it out.
  if (send_origin && ((method != "GET" && method != "HEAD") || cors)) headers.emplace_back("Origin", requester);
  if (cors) outcome->cors_origin = requester;
  // The presence of the key decides, so an empty string is a body of zero bytes and not the lack
  // of one.
  const bool has_body = c.contains("body_base64");
  const std::string body = has_body ? base64_decode(c.at("body_base64").get<std::string>()) : std::string();

  const std::vector<std::string> unsafe = unsafe_headers(headers);
  // Origin may be in the list because it was added above by the engine's own rule, so it does not
  // make the request need a pre-flight. A POST with "text/plain" is simple; a PUT, or a GET with
  // "X-Token", is not.
  const bool simple = (method == "GET" || method == "HEAD" || method == "POST") &&
                      std::all_of(unsafe.begin(), unsafe.end(), [](const std::string& n) { return n == "origin"; });
  const std::string preflight = c.value("preflight", std::string("raised"));
  if (!cors || simple || preflight == "not-raised")
    return raise_request(outcome, targets, uri, method, headers, body, has_body, context, source);
  if (preflight == "never-answered") {
    // The engine never answers its own pre-flight: the request never leaves, and the page waits.
    log({{"event", "response"}, {"id", outcome->id}, {"preflight", "never-answered"}});
    return;
  }
  if (preflight != "raised") throw std::runtime_error("unknown pre-flight mode " + preflight);
  // The engine asks first with OPTIONS, raised like any request; the request itself follows only
  // when the answer allows the requester, the method and every header that needs it.
  std::string requested;
  for (const auto& name : unsafe)
    if (name != "origin") requested += (requested.empty() ? "" : ",") + name;
  header_list asking = {{"Origin", requester}, {"Access-Control-Request-Method", method}};
  if (!requested.empty()) asking.emplace_back("Access-Control-Request-Headers", requested);
  // Captures by copy, because a deferred answer comes after this function has returned. The copy
  // of `outcome` sits inside the outcome itself and so makes a cycle, which ends when `resolve`
  // takes the function out.
  outcome->preflight_done = [=](com_ptr<response> answer) {
    bool allowed = false;
    if (answer) {
      int status = 0;
      answer->get_StatusCode(&status);
      // A status from 200 to 299, the right origin and the method are all required, and the loop
      // adds each header. Sending X-A and X-B with only "x-a" allowed therefore fails. No answer
      // at all counts as refused.
      allowed = status >= 200 && status < 300 && cors_allows(requester, *answer.get()) &&
                lists(header_of(*answer.get(), L"Access-Control-Allow-Methods"), method);
      for (const auto& name : unsafe)
        allowed = allowed && (name == "origin" ||
                              lists(header_of(*answer.get(), L"Access-Control-Allow-Headers"), name));
    }
    log({{"event", "preflight"}, {"id", outcome->id}, {"allowed", allowed},
         {"answered", static_cast<bool>(answer)}});
    if (!allowed) {
      log({{"event", "response"}, {"id", outcome->id}, {"cors", "preflight-blocked"}});
      return;
    }
    // Posted, since this may run inside the module's own `Complete`; the real request must not
    // call the module's handlers before that call returned.
    post([=] { raise_request(outcome, targets, uri, method, headers, body, has_body, context, source); });
  };
  // A worker's pre-flight goes where its request goes; only the first view's answer counts.
  raise_request(outcome, {targets.front()}, uri, "OPTIONS", asking, std::string(), false, context, source);
}

void command_message(const json& c, const std::shared_ptr<view_state>& v, web_view* view) {
  const json id = c.value("id", json());
  // A frame's postMessage goes to its CoreWebView2Frame's own event, never to the web view's.
  if (c.value("frame", false)) {
    log({{"event", "message-result"}, {"id", id}, {"delivered", false}, {"handlers", 0}, {"frame", true}});
    return;
  }
  const int document = c.value("document", v->document);
  // Documents 0 up to the current one exist. With three loads behind it a view has documents 0 to
  // 3, and 4 is refused as a mistake of the test.
  if (document < 0 || document > v->document)
    throw std::runtime_error("view " + std::to_string(v->number) + " has no document " + std::to_string(document));
  if (!v->flags["IsWebMessageEnabled"]) {
    log({{"event", "message-result"}, {"id", id}, {"delivered", false}, {"handlers", 0}});
    return;
  }
  // The current document's message names its address, as documented. For one that the view no
  // longer shows (a kept postMessage) nothing is promised: the worst case, the address that the
  // view shows now.
  auto args = make<web_message_args>(v->source, c.at("json").get<std::string>());
  // The count may be 0; the message still counts as delivered, because the setting let it through.
  const int count = raise(v->web_message, static_cast<ICoreWebView2*>(view),
                          static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  log({{"event", "message-result"}, {"id", id}, {"delivered", true}, {"handlers", count},
       {"document", document}, {"stale", document != v->document}});
}

// The browser process exited: every view of the environment is closed at once (its calls fail,
// its events stop, its window goes), and each view's ProcessFailed handlers hear it, once. The
// environment is dead; the app must make a new one.
void browser_exit(const std::shared_ptr<view_state>& from, const json& id) {
  environment* env = from->env;
  // Ended before the handlers are told, so a handler that tries to make something with the old
  // environment is refused. The flag on the next line then lets it ask for a new one without a
  // violation.
  env->end();
  environment_live = false;
  // Holds each web view and its handlers beyond the loop below, where `drop_handlers` empties the
  // lists and nothing could be called from them any more.
  std::vector<std::pair<com_ptr<web_view>, std::vector<com_ptr<ICoreWebView2ProcessFailedEventHandler>>>> told;
  json numbers = json::array();
  for (auto& [number, v] : views()) {
    if (v->env != env || !v->view || v->closed) continue;
    std::vector<com_ptr<ICoreWebView2ProcessFailedEventHandler>> handlers;
    for (auto& entry : v->process_failed.entries)
      if (entry.second) handlers.push_back(entry.second);
    told.emplace_back(com_ptr<web_view>(v->view), std::move(handlers));
    // Set before the window is destroyed, as in `close_view`, so that `child_procedure` does not
    // report it.
    v->closed = true;
    v->drop_handlers();
    if (v->child && IsWindow(v->child)) DestroyWindow(v->child);
    v->child = nullptr;
    numbers.push_back(number);
  }
  log({{"event", "browser-exited"}, {"id", id}, {"views", numbers}});
  int count = 0;
  // Starts only after all the views were closed, so a handler that turns to another view of the
  // environment finds that one closed as well.
  for (auto& [view, handlers] : told) {
    auto args = make<process_failed_args>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    for (auto& handler : handlers) {
      handler->Invoke(static_cast<ICoreWebView2*>(view.get()), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
      ++count;
    }
  }
  log({{"event", "process-failed-result"}, {"id", id}, {"handlers", count}});
}

// A key pressed while the view has the focus. The engine raises AcceleratorKeyPressed, before
// the page sees the key, for what it counts as an accelerator: any key with Ctrl or Alt held,
// Escape, and keys that type no character (function keys, arrows); never a modifier alone.
// Meanwhile the host thread's keyboard state holds the modifiers, as the engine keeps it, so
// that GetKeyState in the handler reads them. The page gets the key unless a handler took it.
void command_key(const json& c, const std::shared_ptr<view_state>& v, const json& id) {
  const UINT key = c.at("key").get<UINT>();
  bool ctrl = false, alt = false, shift = false;
  for (const json& held : c.value("modifiers", json::array())) {
    const std::string name = held.get<std::string>();
    if (name == "ctrl") ctrl = true;
    else if (name == "alt") alt = true;
    else if (name == "shift") shift = true;
    else throw std::runtime_error("unknown modifier " + name);
  }
  // The range from VK_LSHIFT to VK_RMENU holds the left and right codes of Shift, Ctrl and Alt;
  // the three codes before it are the ones that do not tell the sides apart.
  const bool modifier_alone = key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU ||
                              (key >= VK_LSHIFT && key <= VK_RMENU);
  // The mapping gives 0 for a key without a character. Escape does map to one, the control
  // character 27, and so has to be named.
  const bool types_character = MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) != 0 && key != VK_ESCAPE;
  // F5 alone is an accelerator and so is Ctrl+A; A alone and Shift+A are not, because Shift does
  // not count; Ctrl pressed by itself never is.
  const bool accelerator = !modifier_alone && (ctrl || alt || !types_character);
  int count = 0;
  bool handled = false, browser_key = true;
  if (accelerator) {
    const auto kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(
        c.value("kind", static_cast<int>(alt ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                             : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN)));
    auto args = make<accelerator_key_args>(kind, key, c.value("lparam", 1));
    // Saved so that the thread's keyboard state can be put back after the handlers, whatever
    // modifiers the command names.
    BYTE before[256]{};
    GetKeyboardState(before);
    BYTE held[256];
    std::copy(std::begin(before), std::end(before), held);
    const struct {
      bool down;
      int codes[2];
    } keys[] = {{ctrl, {VK_CONTROL, VK_LCONTROL}}, {alt, {VK_MENU, VK_LMENU}}, {shift, {VK_SHIFT, VK_LSHIFT}}};
    // The high bit, 0x80, means down. The general and the left code are both written, so a handler
    // can ask for either, and modifiers that the command does not name are cleared.
    for (const auto& each : keys)
      for (int code : each.codes) held[code] = each.down ? 0x80 : 0;
    SetKeyboardState(held);
    // The engine raises it on the controller; the sender is that controller.
    com_ptr<ICoreWebView2Controller> owner(v->owner);
    count = raise(v->accelerator_key, owner.get(),
                  static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
    SetKeyboardState(before);
    handled = args->handled();
    browser_key = args->browser_key();
  }
  // A key that is no accelerator reaches this with its defaults: no handlers were called, it was
  // not handled, and the page gets it.
  log({{"event", "key-result"}, {"id", id}, {"raised", accelerator}, {"handlers", count},
       {"handled", handled}, {"browser_accelerator_key", browser_key}, {"page", !handled}});
}

}  // namespace

void run_command(const json& c) {
  const std::string what = c.at("do").get<std::string>();
  const json id = c.value("id", json());
  // Comes before the choice of command, so each command needs an open view and an unknown or
  // closed one throws before anything is logged as a command.
  auto v = command_view(c);
  // Holds the web view for the whole command, since a handler may release the module's last
  // reference while its event is being raised.
  com_ptr<web_view> view(v->view);
  auto* sender = static_cast<ICoreWebView2*>(view.get());
  log({{"event", "command"}, {"id", id}, {"do", what}, {"view", v->number}});
  if (what == "open") {
    command_open(c, v, view.get());
  } else if (what == "request") {
    command_request(c, v);
  } else if (what == "message") {
    command_message(c, v, view.get());
  } else if (what == "close-request") {
    const int count = raise(v->window_close, sender, static_cast<IUnknown*>(nullptr));
    log({{"event", "close-request-result"}, {"id", id}, {"handlers", count}});
  } else if (what == "navigate") {
    // A navigation that the page starts (a link, a form, an address it sets) succeeds.
    load(v, c.at("uri").get<std::string>(), "page", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
  } else if (what == "frame-navigate") {
    // A frame of the page goes to an address: only the frame's event is raised, and a frame's
    // document is not modelled beyond it.
    auto args = make<navigation_starting_args>(c.at("uri").get<std::string>(), v->next_navigation++, FALSE);
    // Cancelling is read from the same object after the raise. No load follows: the view's source
    // and document stay as they are.
    const int count = raise(v->frame_navigation_starting, sender,
                            static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
    log({{"event", "frame-navigation-result"}, {"id", id}, {"handlers", count},
         {"result", args->cancelled() ? "cancelled" : "loaded"}});
  } else if (what == "navigate-fail") {
    // The failure is decided beforehand, yet NavigationStarting is still raised first, so a
    // handler can cancel this load like any other.
    load(v, c.at("uri").get<std::string>(), "engine", false,
         static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(c.value("status", 12)), id);
  } else if (what == "process-failed" &&
             c.value("kind", 1) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    browser_exit(v, id);
  } else if (what == "process-failed") {
    auto args = make<process_failed_args>(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(c.value("kind", 1)));
    const int count = raise(v->process_failed, sender, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
    log({{"event", "process-failed-result"}, {"id", id}, {"handlers", count}});
  } else if (what == "key") {
    command_key(c, v, id);
  } else if (what == "title") {
    // Stored before the event, because the event carries no title and a handler has to read it
    // through `get_DocumentTitle`.
    v->title = c.at("title").get<std::string>();
    const int count = raise(v->title_changed, sender, static_cast<IUnknown*>(nullptr));
    log({{"event", "title-result"}, {"id", id}, {"handlers", count}});
  } else if (!run_win32_probe(c, v->parent, id)) {
    // Reached only after the Win32 probe also declined the command; the reader of commands logs
    // the message with the command's id.
    throw std::runtime_error("unknown command " + what);
  }
}

}  // namespace fake_webview2

// --- the loader's exports, with the SDK's own signatures

using namespace fake_webview2;

namespace {

// The name must be the one that `attach` creates its window with, and the module handle has to be
// the same in both places.
void register_child_class() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = child_procedure;
  window_class.hInstance = module_instance();
  window_class.lpszClassName = L"FakeWebView2Child";
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&window_class);
}

template <class Interface>
com_ptr<Interface> query(IUnknown* from, REFIID iid) {
  Interface* found = nullptr;
  if (!from || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(&found)))) return {};
  // QueryInterface already added a reference, so it is adopted; the ordinary constructor would add
  // a second one that nobody releases.
  return com_ptr<Interface>::adopt(found);
}

// Reads one string property; the engine's caller frees what it is given.
template <class Object>
std::string read_string(Object* object, HRESULT (STDMETHODCALLTYPE Object::*get)(LPWSTR*)) {
  // Starts as null so that freeing it is harmless when the getter fails without writing. A failure
  // reads as "", like an empty property.
  LPWSTR text = nullptr;
  const HRESULT result = (object->*get)(&text);
  std::string value = SUCCEEDED(result) ? utf8(text) : std::string();
  CoTaskMemFree(text);
  return value;
}

// Everything the module set on its options object, read through each interface it answers.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  // No options object becomes JSON null, which the log keeps apart from an object that answers
  // with defaults.
  if (!options) return nullptr;
  json o = json::object();
  o["additional_browser_arguments"] =
      read_string(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  o["language"] = read_string(options, &ICoreWebView2EnvironmentOptions::get_Language);
  o["target_compatible_browser_version"] =
      read_string(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  BOOL flag = FALSE;
  if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag)))
    o["allow_single_sign_on_using_os_primary_account"] = static_cast<bool>(flag);
  // Each later interface is optional. When the object does not answer it, or the getter fails, the
  // key is left out, so the log shows only what could really be read.
  if (auto o2 = query<ICoreWebView2EnvironmentOptions2>(options, IID_ICoreWebView2EnvironmentOptions2))
    if (SUCCEEDED(o2->get_ExclusiveUserDataFolderAccess(&flag)))
      o["exclusive_user_data_folder_access"] = static_cast<bool>(flag);
  if (auto o3 = query<ICoreWebView2EnvironmentOptions3>(options, IID_ICoreWebView2EnvironmentOptions3))
    if (SUCCEEDED(o3->get_IsCustomCrashReportingEnabled(&flag)))
      o["is_custom_crash_reporting_enabled"] = static_cast<bool>(flag);
  if (auto o4 = query<ICoreWebView2EnvironmentOptions4>(options, IID_ICoreWebView2EnvironmentOptions4)) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    json schemes = json::array();
    if (SUCCEEDED(o4->GetCustomSchemeRegistrations(&count, &list)) && list) {
      for (UINT32 i = 0; i < count; ++i) {
        // The array and the references in it belong to the caller. Adopting releases each
        // registration at the end of its turn, and the array itself is freed after the loop.
        auto registration = com_ptr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
        if (!registration) continue;
        json scheme = json::object();
        scheme["name"] = read_string(registration.get(), &ICoreWebView2CustomSchemeRegistration::get_SchemeName);
        if (SUCCEEDED(registration->get_TreatAsSecure(&flag))) scheme["treat_as_secure"] = static_cast<bool>(flag);
        if (SUCCEEDED(registration->get_HasAuthorityComponent(&flag)))
          scheme["has_authority_component"] = static_cast<bool>(flag);
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        json allowed = json::array();
        if (SUCCEEDED(registration->GetAllowedOrigins(&origin_count, &origins)) && origins) {
          for (UINT32 j = 0; j < origin_count; ++j) {
            allowed.push_back(utf8(origins[j]));
            // Each string is freed on its own and then the array that held them, since both were
            // allocated for the caller.
            CoTaskMemFree(origins[j]);
          }
          CoTaskMemFree(origins);
        }
        scheme["allowed_origins"] = allowed;
        schemes.push_back(scheme);
      }
      CoTaskMemFree(list);
    }
    o["custom_scheme_registrations"] = schemes;
  }
  if (auto o5 = query<ICoreWebView2EnvironmentOptions5>(options, IID_ICoreWebView2EnvironmentOptions5))
    if (SUCCEEDED(o5->get_EnableTrackingPrevention(&flag))) o["enable_tracking_prevention"] = static_cast<bool>(flag);
  if (auto o6 = query<ICoreWebView2EnvironmentOptions6>(options, IID_ICoreWebView2EnvironmentOptions6))
    if (SUCCEEDED(o6->get_AreBrowserExtensionsEnabled(&flag)))
      o["are_browser_extensions_enabled"] = static_cast<bool>(flag);
  if (auto o7 = query<ICoreWebView2EnvironmentOptions7>(options, IID_ICoreWebView2EnvironmentOptions7)) {
    COREWEBVIEW2_CHANNEL_SEARCH_KIND kind;
    if (SUCCEEDED(o7->get_ChannelSearchKind(&kind))) o["channel_search_kind"] = static_cast<int>(kind);
    COREWEBVIEW2_RELEASE_CHANNELS channels;
    if (SUCCEEDED(o7->get_ReleaseChannels(&channels))) o["release_channels"] = static_cast<int>(channels);
  }
  if (auto o8 = query<ICoreWebView2EnvironmentOptions8>(options, IID_ICoreWebView2EnvironmentOptions8)) {
    COREWEBVIEW2_SCROLLBAR_STYLE style;
    if (SUCCEEDED(o8->get_ScrollBarStyle(&style))) o["scroll_bar_style"] = static_cast<int>(style);
  }
  return o;
}

// Keeps a null folder apart from an empty one in the log.
json folder_text(PCWSTR folder) { return folder ? json(utf8(folder)) : json(nullptr); }

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  // The same knob makes creating an environment fail, so a test sees a machine without the runtime
  // in both calls.
  const HRESULT result = knobs().runtime ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
  log({{"event", "version-query"}, {"browser_folder", folder_text(browser_folder)},
       {"result", SUCCEEDED(result) ? json(kBrowserVersion) : json(hex(result))}});
  if (FAILED(result)) return result;
  *version = co_string(kBrowserVersion);
  return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (knobs().runtime) {
    // No runtime: the call fails at once and never calls its handler.
    log({{"event", "environment-create"}, {"result", hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))}});
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // The first call fixes the environment's thread for the rest of the process. The window and the
  // child's class are made just once, and a later call from another thread is reported by the
  // check below.
  if (!loop_thread()) {
    start_loop_window();
    register_child_class();
  }
  check_thread("CreateCoreWebView2EnvironmentWithOptions");
  log({{"event", "environment-create"}, {"browser_folder", folder_text(browser_folder)},
       {"user_data_folder", folder_text(user_data_folder)}, {"options", read_options(options)}});
  // The second environment is reported but still made.
  if (environment_live) violation("one-environment", "a second environment was created in this process");
  const HRESULT failure = knobs().environment;
  // Set when asked for and not when made, so two calls in a row are caught before the first has
  // completed. A creation that is going to fail leaves the flag alone, and the module may try
  // again.
  if (SUCCEEDED(failure)) environment_live = true;
  com_ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  post([keep, failure] {
    if (FAILED(failure)) {
      log({{"event", "environment-created"}, {"result", hex(failure)}});
      keep->Invoke(failure, nullptr);
      return;
    }
    auto env = make<environment>();
    log({{"event", "environment-created"}, {"result", "ok"}, {"environment", env->number()}});
    // The local reference goes when the task ends, so the environment lives on only if the handler
    // keeps it or something it made.
    keep->Invoke(S_OK, env.get());
  });
  return S_OK;
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}
