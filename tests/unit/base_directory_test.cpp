/*
 * Checks how a directory name turns into a path, given a set of user folders and the application's
 * identifier. The folders are fixed samples, so the results do not depend on the machine that runs
 * the test. Each row expects either a path or an error text, and a last test holds the list of
 * published names against the resolver.
 */
#include "framework/base_directory.h"

#include <gtest/gtest.h>

namespace tarvisk::framework {
namespace {

// Three samples matter to the rows: the cache folder ends in a slash, download is present but
// empty, and video is not there at all.
user_folders sample_folders() {
  user_folders f;
  f.home = "/home/ana";
  f.config = "/home/ana/.config";
  f.data = "/home/ana/.local/share";
  f.local_data = "/home/ana/.local/share";
  // The slash is kept when the folder itself is asked for, but must not be doubled when the
  // identifier is appended: app_cache gives /home/ana/.cache/com.quenda.mirola.
  f.cache = "/home/ana/.cache/";
  f.runtime = "/run/user/1000";
  f.temp = "/tmp";
  f.font = "/home/ana/.local/share/fonts";
  f.executable_dir = "/opt/tarvisk";
  f.special = {{"desktop", "/home/ana/Desktop"},
               {"document", "/home/ana/Documents"},
               {"download", ""}};
  return f;
}

struct directory_row {
  const char* name;
  const char* directory;
  const char* expected;  // the folder, or the error text
  bool ok;
};

class resolve_directory_test : public testing::TestWithParam<directory_row> {};

TEST_P(resolve_directory_test, resolves) {
  auto resolved = resolve_directory(GetParam().directory, sample_folders(), "com.quenda.mirola");
  // Stops here on a mismatch, so that a path is not compared with an error text or the other way
  // round.
  ASSERT_EQ(resolved.ok(), GetParam().ok);
  EXPECT_EQ(resolved.ok() ? resolved.value() : resolved.message(), GetParam().expected);
}

// An empty folder and a missing one give the same "not known" error, whereas a name outside the
// list is "unknown", and names match by exact case. The log folder is built on the cache folder
// with logs after the identifier; resource is the folder of the executable.
INSTANTIATE_TEST_SUITE_P(
    rows, resolve_directory_test,
    testing::Values(
        // the application's own folders
        directory_row{"app_config", "app_config", "/home/ana/.config/com.quenda.mirola", true},
        directory_row{"app_data", "app_data", "/home/ana/.local/share/com.quenda.mirola", true},
        directory_row{"app_local_data", "app_local_data",
                      "/home/ana/.local/share/com.quenda.mirola", true},
        directory_row{"app_cache", "app_cache", "/home/ana/.cache/com.quenda.mirola", true},
        directory_row{"app_log", "app_log", "/home/ana/.cache/com.quenda.mirola/logs", true},
        // the user's folders
        directory_row{"home", "home", "/home/ana", true},
        directory_row{"cache", "cache", "/home/ana/.cache/", true},
        directory_row{"font", "font", "/home/ana/.local/share/fonts", true},
        directory_row{"desktop", "desktop", "/home/ana/Desktop", true},
        directory_row{"document", "document", "/home/ana/Documents", true},
        directory_row{"resource", "resource", "/opt/tarvisk", true},
        // refused
        directory_row{"not_set_up", "download", "the download folder is not known", false},
        directory_row{"missing_special", "video", "the video folder is not known", false},
        directory_row{"unknown", "attic", "unknown directory `attic`", false},
        directory_row{"empty", "", "unknown directory ``", false},
        directory_row{"case_sensitive", "Home", "unknown directory `Home`", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed name may still fail because its folder is not set, as download does here. Only the word
// "unknown" would mean that the list and the resolver disagree; the "not known" message does not
// contain it.
TEST(resolve_directory, every_listed_name_is_known) {
  for (auto name : base_directory_names()) {
    auto resolved = resolve_directory(name, sample_folders(), "id");
    if (!resolved) {
      EXPECT_EQ(resolved.message().find("unknown"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace tarvisk::framework
