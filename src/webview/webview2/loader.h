// The engine's loader, WebView2Loader.dll, loaded from the executable's folder at run time: a
// missing loader means no runtime, not the system's error at start.
#pragma once

#include <windows.h>

#include "WebView2.h"

namespace tarvisk::webview2 {

struct loader {
  using version_function = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  using create_function = HRESULT(STDAPICALLTYPE*)(
      PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  version_function available_version = nullptr;
  create_function create_environment = nullptr;
};

inline constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

// The loader beside the executable, loaded once and kept; nullptr when it is missing or lacks
// the functions the shell calls.
const loader* load_loader();

// Whether the loader finds an installed runtime.
bool runtime_installed(const loader& loader);

}  // namespace tarvisk::webview2
