// The system services through Win32: known folders, the module's file name, the user's
// preferred UI languages and IP interface notifications.
#include "platform/system_services.h"

#include <winsock2.h>
#include <ws2ipdef.h>  // before iphlpapi.h, which declares the interface notifications with it
#include <windows.h>

#include <initguid.h>  // defines the network list manager's ids in this file
#include <iphlpapi.h>
#include <knownfolders.h>
#include <netioapi.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <pathcch.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <array>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/win32_window.h"

namespace tarvisk::platform {
namespace {

using win32::narrow;

struct special_folder {
  const char* name;
  const KNOWNFOLDERID* id;
};

const std::array<special_folder, 8> kSpecialFolders{{
    {"desktop", &FOLDERID_Desktop},
    {"document", &FOLDERID_Documents},
    {"download", &FOLDERID_Downloads},
    {"audio", &FOLDERID_Music},
    {"picture", &FOLDERID_Pictures},
    {"public", &FOLDERID_Public},
    {"template", &FOLDERID_Templates},
    {"video", &FOLDERID_Videos},
}};

// The known folder's path; empty when the user has none.
std::string known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

std::wstring module_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    // Cut off: the path is longer than the buffer.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// Whether any network is connected, as the network list manager sees it. Main thread, which
// has COM. Without the manager nothing can be known, so it counts as available: a retry that
// fails costs nothing.
bool network_available() {
  INetworkListManager* manager = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              IID_INetworkListManager, reinterpret_cast<void**>(&manager))))
    return true;
  VARIANT_BOOL connected = VARIANT_TRUE;
  if (FAILED(manager->IsConnected(&connected))) connected = VARIANT_TRUE;
  manager->Release();
  return connected != VARIANT_FALSE;
}

class ip_interface_watch final : public network_watch {
 public:
  explicit ip_interface_watch(std::function<void(bool)> changed)
      : state_(std::make_shared<state>(state{std::move(changed)})),
        context_(new std::weak_ptr<state>(state_)) {
    // Without notifications the watch simply never calls; the caller's own timers go on.
    if (NotifyIpInterfaceChange(AF_UNSPEC, on_change, context_, FALSE, &handle_) != NO_ERROR)
      handle_ = nullptr;
  }
  ~ip_interface_watch() override {
    // Returns once no notification runs any more; only then may the context go.
    if (handle_) CancelMibChangeNotify2(handle_);
    delete context_;
  }

 private:
  struct state {
    std::function<void(bool)> changed;
  };

  // On a thread of the system's: the answer is given on the main thread, if the watch is still
  // there then.
  static void WINAPI on_change(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) noexcept {
    auto weak = *static_cast<std::weak_ptr<state>*>(context);
    post([weak] {
      if (auto alive = weak.lock()) alive->changed(network_available());
    });
  }

  std::shared_ptr<state> state_;
  std::weak_ptr<state>* context_;
  HANDLE handle_ = nullptr;
};

}  // namespace

const std::vector<std::string>& special_folder_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const special_folder& folder : kSpecialFolders) all.emplace_back(folder.name);
    return all;
  }();
  return names;
}

user_folders current_user_folders() {
  user_folders folders;
  folders.home = known_folder(FOLDERID_Profile);
  folders.config = known_folder(FOLDERID_RoamingAppData);
  folders.data = folders.config;
  folders.local_data = known_folder(FOLDERID_LocalAppData);
  folders.cache = folders.local_data;
  wchar_t temp[MAX_PATH + 1];
  if (DWORD length = GetTempPathW(MAX_PATH + 1, temp); length > 0 && length <= MAX_PATH) {
    // The system ends the folder with a backslash; no other folder here has one.
    std::wstring path(temp, length);
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    folders.temp = narrow(path);
  }
  if (std::wstring exe = module_file_name(); !exe.empty()) {
    if (SUCCEEDED(PathCchRemoveFileSpec(exe.data(), exe.size() + 1))) {
      exe.resize(std::char_traits<wchar_t>::length(exe.c_str()));
      folders.executable_dir = narrow(exe);
    }
  }
  for (const special_folder& folder : kSpecialFolders)
    folders.special[folder.name] = known_folder(*folder.id);
  return folders;
}

std::string executable_path() { return narrow(module_file_name()); }

std::string current_directory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return {};
  path.resize(length);
  return narrow(path);
}

std::vector<std::string> preferred_language_names() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return {};
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  // A list of zero-terminated names, ended by an empty one.
  std::vector<std::string> names;
  for (const wchar_t* name = buffer.c_str(); *name; name += wcslen(name) + 1)
    names.push_back(narrow(name));
  return names;
}

std::unique_ptr<network_watch> watch_network(std::function<void(bool available)> changed) {
  return std::make_unique<ip_interface_watch>(std::move(changed));
}

void name_current_thread(const char* name) {
  // Windows 10 1607 and later; looked up, so older systems simply keep the thread unnamed.
  using set_description_fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_description = reinterpret_cast<set_description_fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), win32::widen(name).c_str());
}

void write_debug(const std::string&) {
  // The shell installs no logger on Windows: diagnostic records are dropped.
}

}  // namespace tarvisk::platform

namespace tarvisk::platform {

// The shell's own counterparts of the download bar's actions. The WebView2 engine shows its own
// downloads, so these serve whatever else asks.
status open_with_default_app(const std::string& path) {
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code <= 32) return error{"ShellExecuteW failed: " + std::to_string(code)};
  return ok_status();
}

std::optional<std::string> scheme_handler_name(const std::string& scheme) {
  wchar_t name[256];
  DWORD size = 256;
  if (FAILED(AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_FRIENDLYAPPNAME,
                               win32::widen(scheme).c_str(), nullptr, name, &size)))
    return std::nullopt;
  return win32::narrow(name);
}

status open_with_scheme_handler(const std::string& uri) {
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code <= 32) return error{"ShellExecuteW failed: " + std::to_string(code)};
  return ok_status();
}

status show_in_folder(const std::string& path) {
  const std::wstring args = L"/select,\"" + win32::widen(path) + L"\"";
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL));
  if (code <= 32) return error{"ShellExecuteW failed: " + std::to_string(code)};
  return ok_status();
}

std::optional<rename_error> rename_no_replace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(win32::widen(from).c_str(), win32::widen(to).c_str(), 0)) return std::nullopt;
  const DWORD code = GetLastError();
  return rename_error{code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS,
                      "MoveFileExW failed: " + std::to_string(code)};
}

}  // namespace tarvisk::platform
