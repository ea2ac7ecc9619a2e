// What the WebView2 module needs of COM, without WRL: an owning pointer, completion and event
// handlers made from lambdas, and text conversions for the engine's strings.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace tarvisk::webview2 {

// Owns one reference to a COM object.
template <typename T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  static com_ptr adopt(T* raw) {
    com_ptr p;
    p.raw_ = raw;
    return p;
  }
  // Adds a reference of its own.
  static com_ptr share(T* raw) {
    if (raw) raw->AddRef();
    return adopt(raw);
  }
  com_ptr(const com_ptr& other) : raw_(other.raw_) {
    if (raw_) raw_->AddRef();
  }
  com_ptr(com_ptr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  com_ptr& operator=(com_ptr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~com_ptr() { reset(); }

  void reset() {
    if (T* raw = std::exchange(raw_, nullptr)) raw->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For out-parameters: lets go of what it held first.
  T** put() {
    reset();
    return &raw_;
  }

  // The object's interface `iid`, or null when it has none (an older engine, say).
  template <typename U>
  com_ptr<U> query(REFIID iid) const {
    com_ptr<U> out;
    if (raw_) raw_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* raw_ = nullptr;
};

// A COM object with one interface `I` besides IUnknown.
template <typename I>
class com_object : public I {
 public:
  explicit com_object(REFIID iid) : iid_(iid) {}
  virtual ~com_object() = default;
  com_object(const com_object&) = delete;
  com_object& operator=(const com_object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
};

template <typename I, typename Method>
class handler;

// A handler interface of the engine (an Invoke and nothing else) that calls a function.
template <typename I, typename C, typename... Args>
class handler<I, HRESULT (STDMETHODCALLTYPE C::*)(Args...)> final : public com_object<I> {
 public:
  handler(REFIID iid, std::function<HRESULT(Args...)> fn)
      : com_object<I>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      // Nothing may unwind into the engine.
      return E_UNEXPECTED;
    }
  }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// A handler of interface `I` (whose id is `iid`) calling `fn` with Invoke's arguments.
template <typename I, typename F>
com_ptr<I> make_handler(REFIID iid, F&& fn) {
  return com_ptr<I>::adopt(new handler<I, decltype(&I::Invoke)>(iid, std::forward<F>(fn)));
}

// UTF-8 and UTF-16 as the engine's strings need them.
std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text);

// Takes over a string that the engine allocated with CoTaskMemAlloc.
class co_string {
 public:
  co_string() = default;
  co_string(const co_string&) = delete;
  co_string& operator=(const co_string&) = delete;
  ~co_string() { CoTaskMemFree(raw_); }
  LPWSTR* put() {
    CoTaskMemFree(raw_);
    raw_ = nullptr;
    return &raw_;
  }
  const wchar_t* get() const { return raw_; }
  std::string utf8() const { return narrow(raw_); }

 private:
  LPWSTR raw_ = nullptr;
};

// A copy of `text` that the receiver frees with CoTaskMemFree, as getters of COM strings give.
LPWSTR co_copy(const std::wstring& text);

// What an engine failure reads like: its system text (when there is one) and its code.
std::string describe(HRESULT code);

}  // namespace tarvisk::webview2
