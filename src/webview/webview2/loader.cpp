/*
 * Finds the loader DLL in the executable's folder, resolves the two functions the engine starts
 * from, and asks one of them whether a runtime is installed. The table of functions is a static,
 * so pointers and references to it stay good until the process ends.
 */
#include "webview/webview2/loader.h"

#include <string>

#include "platform/system_services.h"
#include "webview/webview2/com.h"

namespace tarvisk::webview2 {
namespace {

// The folder of the running executable, with its final separator.
std::wstring executable_folder() {
  const std::wstring path = widen(platform::executable_path());
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

template <typename F>
F function_of(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

const loader* load_loader() {
  // The lambda runs on the first call only, and its failure is kept as well: a DLL put in place
  // later goes unnoticed until a restart.
  static const loader* const loaded = []() -> const loader* {
    // Only the copy beside the executable: never one that the search path happens to find.
    const std::wstring path = executable_folder() + kLoaderName;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    static loader found;
    found.available_version =
        function_of<loader::version_function>(module, "GetAvailableCoreWebView2BrowserVersionString");
    found.create_environment =
        function_of<loader::create_function>(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!found.available_version || !found.create_environment) return nullptr;
    return &found;
  }();
  return loaded;
}

bool runtime_installed(const loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT result = loader.available_version(nullptr, &version);
  const bool found = SUCCEEDED(result) && version != nullptr;
  // The loader allocated the string; null is fine here.
  CoTaskMemFree(version);
  return found;
}

}  // namespace tarvisk::webview2
