// The WebView2 engine: the framework's engine boundary carried out with Microsoft Edge WebView2.
#pragma once

#include <memory>

#include "framework/engine.h"
#include "webview/webview2/loader.h"

namespace tarvisk::webview2 {

// What every environment of the process is created with, besides its data folder and language.
inline constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required";
inline constexpr wchar_t kTargetVersion[] = L"143.0.3650.58";

// The engine of the runtime that `loader` finds. Its settings' data folder is the user data
// folder (empty: the engine chooses), its first language the browser's language.
std::unique_ptr<framework::engine> make_engine(const loader& loader);

}  // namespace tarvisk::webview2
