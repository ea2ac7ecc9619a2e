// Shared parts of the fake WebView2 loader: the owning COM pointer, the COM object base that
// counts live objects by class, the log, the rule checks and posting to the event loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "fake_webview2_stubs.h"

namespace fake_webview2 {

using json = nlohmann::ordered_json;

// --- text
std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the engine hands out every string.
LPWSTR co_string(const std::string& text);
std::string hex(HRESULT code);
std::string base64_encode(const std::string& bytes);
std::string base64_decode(const std::string& text);
// WebView2's filter wildcards: `*` matches any run of characters, `?` exactly one.
bool wildcard_match(const std::string& pattern, const std::string& text);

// --- owning COM pointer
template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(T* p) : p_(p) {  // NOLINT: adds a reference, like every copy
    if (p_) p_->AddRef();
  }
  com_ptr(const com_ptr& other) : com_ptr(other.p_) {}
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(com_ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~com_ptr() { reset(); }
  static com_ptr adopt(T* p) {
    com_ptr result;
    result.p_ = p;
    return result;
  }
  // Releases what it holds and hands its slot to an out parameter.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a new reference to an out parameter.
  template <class U>
  HRESULT give(U** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// --- live objects, counted by class for the leak check at process end
void count_object(const char* kind, int delta) noexcept;

// Checks that the call comes on the environment's thread; logs a violation otherwise.
void check_thread(const char* method) noexcept;

// Every fake object: a stub of the deepest interface it answers, with reference counting and a
// QueryInterface that answers the stub's whole chain.
template <class Stub>
class com_object : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // References may move between threads; every other call, queries included, may not.
    check_thread("QueryInterface");
    if (!out) return E_POINTER;
    if (Stub::answers(iid)) {
      *out = static_cast<Stub*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit com_object(const char* kind) : kind_(kind) { count_object(kind_, 1); }
  virtual ~com_object() { count_object(kind_, -1); }

 private:
  std::atomic<ULONG> references_{1};
  const char* kind_;
};

// Makes an object whose first reference the result owns.
template <class T, class... Args>
com_ptr<T> make(Args&&... args) {
  return com_ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

// --- the log and the rules
bool logging() noexcept;
void log(const json& entry) noexcept;
void violation(const std::string& rule, const std::string& detail) noexcept;

// --- the event loop: a message-only window on the environment's thread
// Runs `task` from the loop later; never inside the caller.
void post(std::function<void()> task);
void start_loop_window();  // on the environment's thread
DWORD loop_thread() noexcept;
HINSTANCE module_instance() noexcept;

// Deferrals still open, checked at process end.
void deferral_opened(long long key, const std::string& what);
void deferral_closed(long long key);

// --- failure knobs (FAKE_WEBVIEW2_FAIL)
struct failure_knobs {
  bool runtime = false;
  HRESULT environment = S_OK;
  long long controller_index = -1;
  HRESULT controller = S_OK;
  HRESULT new_window = S_OK;  // what put_NewWindow answers for a web view, taking none
};
const failure_knobs& knobs();

// Commands from the test, read from the loop (implemented beside the objects).
void run_command(const json& command);
// The test's read-backs of the program's own Win32 state (fake_win32_probe.cpp), for the view
// whose parent window is `parent`; false when `command` is none of them.
bool run_win32_probe(const json& command, HWND parent, const json& id);

// Called from DllMain when the process ends or the library goes.
void report_at_exit() noexcept;

}  // namespace fake_webview2
