// Who is calling a native command, and which grants of the permission table let them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.h"

namespace tarvisk::context {

// The custom schemes every web view serves itself: the embedded asset store and the IPC
// endpoint. On Linux each is a scheme of its own on the host "localhost"; on Windows the engine
// hands the shell every request to http://<scheme>.localhost instead, so no server can answer
// those hosts there.
inline constexpr std::string_view kAssetScheme = "tarvisk";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalHost = "localhost";
#if defined(_WIN32)
inline constexpr bool kOwnSchemesAsHosts = true;
inline constexpr std::string_view kIpcEndpoint = "http://ipc.localhost/";
#else
inline constexpr bool kOwnSchemesAsHosts = false;
inline constexpr std::string_view kIpcEndpoint = "ipc://localhost/";
#endif

struct caller {
  enum class kind { local, remote };
  kind type = kind::remote;
  std::string address;  // as the call brought it: a declared origin or a frame's address
};

// Local exactly when `address` parses as a URL of one of `own_schemes`, without port or user
// information: on Linux that scheme on the host "localhost" (an http(s) "<name>.localhost"
// address is remote there: any local server can answer it); on Windows http on the host
// "<scheme>.localhost" (https there is remote: the shell answers only http). Anything else is
// remote.
caller classify_caller(std::string_view address, std::span<const std::string_view> own_schemes);

// Whether `pattern` matches all of `text`: "*" matches any run of characters (none too), "?"
// any one character, "\" takes the next character literally, anything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The grants of `table` that let `who`, in the window labelled `window` and the web view
// labelled `webview`, call `command`; nullopt when none does or the command is denied. Reads
// the table under its lock.
std::optional<std::vector<grant>> resolve_access(const permission_table& table,
                                                 std::string_view command,
                                                 std::string_view window,
                                                 std::string_view webview, const caller& who);

}  // namespace tarvisk::context
