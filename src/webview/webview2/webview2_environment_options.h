// The environment options the shell sets, as a COM object of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "WebView2.h"
#include "webview/webview2/com.h"
#include "webview/webview2/webview2_engine.h"

namespace tarvisk::webview2 {

// The environment options the shell sets; everything else stays the engine's default.
class environment_options final : public ICoreWebView2EnvironmentOptions,
                                  public ICoreWebView2EnvironmentOptions6 {
 public:
  explicit environment_options(std::wstring language) : language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  // This one override serves both base interfaces, so references taken through either share a
  // single count and keep the whole object alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // The string getters all go through copy_out and the setters through copy_in, which keeps the
  // rules for null and for ownership in one place.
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
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;
  // The extension setting belongs to ICoreWebView2EnvironmentOptions6, so the engine reaches it
  // only after asking QueryInterface for that interface.
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override;

 private:
  static HRESULT copy_out(const std::wstring& from, LPWSTR* to);
  static HRESULT copy_in(LPCWSTR from, std::wstring& to);

  // Starts at 1 for the creator, who has to adopt the object and not share it; an extra reference
  // would keep it from ever being deleted.
  std::atomic<ULONG> refs_{1};
  // A starting value: the setter replaces the whole string and does not append, so these arguments
  // are lost unless the new value repeats them.
  std::wstring arguments_ = kBrowserArguments;
  std::wstring language_;
  std::wstring target_version_ = kTargetVersion;
  BOOL single_sign_on_ = FALSE;
  BOOL extensions_ = FALSE;
};

}  // namespace tarvisk::webview2
