// The web view environment every window of the process runs with.
#pragma once

#include <memory>
#include <string>

#include "context/app_context.h"
#include "framework/web_view_environment.h"

namespace tarvisk::webview {

// The data and cache folders of the engine's profile: the application's own local data and
// cache folders, as the path commands name them (the user's XDG data and cache folders joined
// with the application identifier on Linux; the local application data folder joined with it,
// for both, on Windows). Empty when the system cannot say where the user's folder is.
struct profile_folders {
  std::string data;
  std::string cache;
};
profile_folders profile_folders_for(const std::string& identifier);

// The engine's cookie store in the profile's data folder.
inline constexpr const char kCookieFileName[] = "cookies.sqlite";

// What differs between the systems is written once for each (linux/, win32/); the environment
// that uses it is written once for both.

// Creates both folders with their parents, owner-only. Fails with the folder and the reason.
// A folder the system cannot name is left to the engine.
tarvisk::status create_profile_folders(const profile_folders& folders);

// Whether the engine can write its profile: tries a file in each folder. Fails with the folder and
// the reason; the engine itself would lose what it cannot write without a word.
tarvisk::status check_profile_writable(const profile_folders& folders);

// The engine that makes every view of the process, loaded when first asked for: none when no
// usable engine runtime is installed.
std::shared_ptr<framework::engine> load_system_engine();

inline constexpr const char kMissingRuntimeError[] =
    "runtime error: Could not find the webview runtime, make sure it is installed";

std::unique_ptr<framework::web_view_environment> make_environment(
    const context::app_context& context);

}  // namespace tarvisk::webview
