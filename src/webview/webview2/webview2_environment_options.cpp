// The environment options the shell sets, written by hand: the SDK's own helper needs WRL.
#include "webview/webview2/webview2_environment_options.h"

namespace tarvisk::webview2 {

// Both bases derive from IUnknown, so the object holds two such pointers. IUnknown is answered
// through the first base each time, because COM compares that pointer to tell whether two
// interfaces belong to one object.
HRESULT STDMETHODCALLTYPE environment_options::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
  } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The pointer handed out carries a reference that the caller must release.
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE environment_options::Release() {
  // The count is kept in a local, since refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE
environment_options::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (!allow) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
environment_options::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_options::get_AreBrowserExtensionsEnabled(BOOL* value) {
  if (!value) return E_POINTER;
  *value = extensions_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_options::put_AreBrowserExtensionsEnabled(BOOL value) {
  extensions_ = value;
  return S_OK;
}

// The receiver owns the copy and frees it, so the stored string is never exposed. A failed
// allocation leaves null in `to` and returns E_OUTOFMEMORY.
HRESULT environment_options::copy_out(const std::wstring& from, LPWSTR* to) {
  if (!to) return E_POINTER;
  *to = co_copy(from);
  return *to ? S_OK : E_OUTOFMEMORY;
}

// Null is stored as an empty string, as a std::wstring cannot be built from null.
HRESULT environment_options::copy_in(LPCWSTR from, std::wstring& to) {
  to = from ? from : L"";
  return S_OK;
}

}  // namespace tarvisk::webview2
