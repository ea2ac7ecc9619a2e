// The engine profile's folders on Linux: made owner-only with their parents, and checked for
// writing before the engine is given them.
#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "webview/environment.h"

namespace tarvisk::webview {

tarvisk::status create_profile_folders(const profile_folders& folders) {
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (g_mkdir_with_parents(folder->c_str(), 0700) != 0) {
      int code = errno;
      return error{"failed to create the folder \"" + *folder + "\": " + std::strerror(code)};
    }
  }
  return ok_status();
}

tarvisk::status check_profile_writable(const profile_folders& folders) {
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    g_autofree char* probe = g_build_filename(folder->c_str(), ".write-check-XXXXXX", nullptr);
    int fd = g_mkstemp_full(probe, O_RDWR, 0600);
    if (fd < 0) {
      int code = errno;
      return error{"the profile folder \"" + *folder + "\" cannot be written: " +
                   std::strerror(code)};
    }
    close(fd);
    g_unlink(probe);
  }
  // The engine's cookie store, once it exists, must be writable too.
  g_autofree char* cookies = g_build_filename(folders.data.c_str(), kCookieFileName, nullptr);
  if (g_access(cookies, F_OK) == 0 && g_access(cookies, W_OK) != 0) {
    int code = errno;
    return error{"the profile folder \"" + folders.data + "\" cannot be written: " +
                 std::strerror(code)};
  }
  return ok_status();
}

}  // namespace tarvisk::webview
