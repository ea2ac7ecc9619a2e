// The engine and its profile's folders on Windows: the WebView2 loader beside the executable,
// asked once whether a runtime is installed, and the folders under the user's local application
// data.
#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <string>

#include "webview/environment.h"
#include "webview/webview2/com.h"
#include "webview/webview2/loader.h"
#include "webview/webview2/webview2_engine.h"

namespace tarvisk::webview {
namespace {

std::string describe_error(DWORD code) {
  return webview2::describe(HRESULT_FROM_WIN32(code));
}

}  // namespace

tarvisk::status create_profile_folders(const profile_folders& folders) {
  // On Windows both are the same folder; WebView2 keeps its cache inside the data folder.
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (folder->empty()) continue;
    const int created = SHCreateDirectoryExW(nullptr, webview2::widen(*folder).c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS)
      return error{"failed to create the folder \"" + *folder + "\": " +
                   describe_error(static_cast<DWORD>(created))};
  }
  return ok_status();
}

tarvisk::status check_profile_writable(const profile_folders& folders) {
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (folder->empty()) continue;
    wchar_t probe[MAX_PATH] = {};
    if (GetTempFileNameW(webview2::widen(*folder).c_str(), L"wck", 0, probe) == 0)
      return error{"the profile folder \"" + *folder + "\" cannot be written: " +
                   describe_error(GetLastError())};
    DeleteFileW(probe);
  }
  return ok_status();
}

std::shared_ptr<framework::engine> load_system_engine() {
  const webview2::loader* loader = webview2::load_loader();
  if (!loader || !webview2::runtime_installed(*loader)) return nullptr;
  return webview2::make_engine(*loader);
}

}  // namespace tarvisk::webview
