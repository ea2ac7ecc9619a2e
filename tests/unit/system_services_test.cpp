// The platform's system services, the same tests on every toolkit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/system_services.h"

namespace tarvisk::platform {
namespace {

#ifdef _WIN32
constexpr char kProgramName[] = "tarvisk_platform_tests.exe";
#else
// Has to match the name the build gives this test program; renaming the target means changing it
// here too.
constexpr char kProgramName[] = "tarvisk_platform_tests";
#endif

TEST(system_services, the_executable_is_this_program_in_its_folder) {
  const std::string exe = executable_path();
  const user_folders folders = current_user_folders();
  ASSERT_FALSE(folders.executable_dir.empty());
  // Joining with one separator also requires that executable_dir does not end in one itself.
  EXPECT_EQ(exe, folders.executable_dir + kPathSeparator + kProgramName);
}

TEST(system_services, the_current_directory_follows_a_change) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  // The current directory belongs to the whole process. The result is kept in a variable and the
  // old directory restored before anything is checked, so a failed expectation cannot leave later
  // tests in the temporary folder.
  std::filesystem::current_path(temp);
  const std::string seen = current_directory();
  std::filesystem::current_path(before);
  // The system names the temporary folder with a separator at its end; a directory has none.
  std::string expected = temp.string();
  // Turns "/tmp/" into "/tmp", but leaves a lone "/" as it is, because the root's name is its
  // separator.
  while (expected.size() > 1 && (expected.back() == '/' || expected.back() == '\\'))
    expected.pop_back();
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(current_directory(), before.string());
}

TEST(system_services, the_user_has_a_home_and_named_folders) {
  const user_folders folders = current_user_folders();
  EXPECT_FALSE(folders.home.empty());
  EXPECT_FALSE(folders.config.empty());
  EXPECT_FALSE(folders.local_data.empty());
  EXPECT_FALSE(folders.cache.empty());
  EXPECT_FALSE(folders.temp.empty());
  // A folder name added to the list fails here until the count is raised. The loop below checks
  // only that each name has an entry, not what the entry holds.
  ASSERT_EQ(special_folder_names().size(), 8u);
  for (const std::string& name : special_folder_names())
    EXPECT_EQ(folders.special.count(name), 1u) << name;
}

TEST(system_services, the_user_has_a_language) {
  EXPECT_FALSE(preferred_language_names().empty());
}

TEST(system_services, a_network_watch_can_go_at_once_and_calls_nothing_after) {
  ASSERT_TRUE(init_main_thread("com.quenda.mirola").ok());
  bool called_after = false;
  bool gone = false;
  // Calls before the watch goes are allowed: the flag turns true only when a call arrives while
  // gone is set, and then stays true.
  auto watch = watch_network([&](bool) { called_after = called_after || gone; });
  iterate_loop(false);
  watch.reset();
  gone = true;
  // Gives a notification still queued from before the reset its chance to run, which is the case
  // the test is after.
  iterate_loop(false);
  EXPECT_FALSE(called_after);
}

}  // namespace
}  // namespace tarvisk::platform
