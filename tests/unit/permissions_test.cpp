/*
 * Checks the permission table at two levels: the finished table that a program starts with, and
 * the expansion step that turns a capability's permission identifiers into command names. The
 * first tests build the table and compare its grants and manifests with the hand-written list in
 * expected_defaults(), which serves both as the set of granted commands and as the content of each
 * core group's default set. The parameterized test feeds other permission lists to
 * expand_capability() against the same built-in manifests, to cover denials, duplicates and the
 * error texts.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.h"

namespace tarvisk::context {
namespace {

// The commands that the program's capability must grant, by group, as the product defines
// them; the table is expanded from the manifests, so this list checks that expansion.
const std::map<std::string, std::vector<std::string>>& expected_defaults() {
  // The order inside each group matters: it is compared as a vector with the manifest's default
  // set, so in "app" framework_version must stay after version although it sorts earlier. A new
  // default command needs an entry here and a new total in the tests that expect 88.
  static const std::map<std::string, std::vector<std::string>> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                  "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                  "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
  };
  return groups;
}

// Commands are spelled with underscores and permission identifiers with hyphens, so get_by_id
// becomes get-by-id, as in allow-get-by-id.
std::string hyphens(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// The caller must keep the returned pointer for as long as it uses references into the table, such
// as those taken from manifests().
std::shared_ptr<const permission_table> shipped_table() {
  auto built = build_permission_table();
  EXPECT_TRUE(built.ok()) << built.message();
  return built.value();
}

TEST(permission_table_test, grants_exactly_the_88_default_commands_to_local_main) {
  const auto table = shipped_table();
  std::set<std::string> expected;
  for (const auto& [group, commands] : expected_defaults())
    for (const auto& command : commands) expected.insert("plugin:" + group + "|" + command);
  // Checks the list itself before the table: a command written twice in a group would collapse in
  // the set and show up here as a smaller count.
  ASSERT_EQ(expected.size(), 88u);

  std::set<std::string> granted;
  // The one grant that each command must carry: no scope id, the window "main", no webviews, and
  // the local context with an empty second field. It is compared as a whole, so a wider window
  // list or another context fails too.
  const grant want{.scope_id = std::nullopt,
                   .windows = {"main"},
                   .webviews = {},
                   .context = {execution_context::kind::local, ""}};
  for (const auto& [name, grants] : table->allowed()) {
    granted.insert(name);
    // Fatal because the next line reads grants[0]. A second grant would mean that the command is
    // reachable by some further route.
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0], want) << name;
  }
  // Set equality works both ways: a missing default command fails, and so does one granted in
  // addition.
  EXPECT_EQ(granted, expected);
  EXPECT_TRUE(table->denied().empty());
  EXPECT_TRUE(table->command_scopes().empty());
  EXPECT_TRUE(table->global_scopes().empty());
  EXPECT_FALSE(table->check_app_commands());
}

TEST(permission_table_test, ships_eleven_manifests) {
  const auto table = shipped_table();
  std::set<std::string> keys;
  for (const auto& [key, m] : table->manifests()) keys.insert(key);
  // The nine groups sit under the "core:" prefix, next to "core" itself and "log", which has no
  // prefix.
  EXPECT_EQ(keys, (std::set<std::string>{"core", "core:app", "core:event", "core:image",
                                         "core:menu", "core:path", "core:resources", "core:tray",
                                         "core:webview", "core:window", "log"}));
  for (const auto& [key, m] : table->manifests()) {
    EXPECT_TRUE(m.sets.empty()) << key;
    // Must stop the test when it fails, since the lines below dereference default_set.
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->identifier, "default") << key;
    EXPECT_EQ(m.default_set->description, "") << key;
  }
}

TEST(permission_table_test, core_default_names_the_nine_group_sets_in_order) {
  const auto table = shipped_table();
  const manifest& core = table->manifests().at("core");
  // "core" declares no permissions of its own; its default set only refers to the default sets of
  // the groups.
  EXPECT_TRUE(core.permissions.empty());
  // Compared as a vector, so the order counts: it starts with path and event, not alphabetically
  // as the map in expected_defaults() does.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
}

TEST(permission_table_test, group_manifests_allow_and_deny_each_command) {
  const auto table = shipped_table();
  for (const auto& [group, commands] : expected_defaults()) {
    SCOPED_TRACE(group);
    const manifest& m = table->manifests().at("core:" + group);
    std::vector<std::string> default_set;
    for (const auto& command : commands) default_set.push_back("allow-" + hyphens(command));
    // This pins the default set's content and order; the loop below covers all declared
    // permissions, including those outside the default set.
    EXPECT_EQ(m.default_set->permissions, default_set);
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      // A permission either allows or denies, and names a single command: one of the two lists has
      // one entry and the other is empty.
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      const bool allow = id.starts_with("allow-");
      // The prefix of the identifier chooses the list to read. If an allow- permission filled the
      // deny list instead, at(0) would throw and fail the test.
      const std::string& command = allow ? p.allow.at(0) : p.deny.at(0);
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphens(command));
      // Every permission has its counterpart.
      EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + hyphens(command))) << id;
    }
    // The loop above sees only what the manifest declares, so it cannot notice a default command
    // that has no permission at all. This one starts from the expected commands.
    for (const auto& command : commands) {
      EXPECT_TRUE(m.permissions.contains("allow-" + hyphens(command))) << command;
      EXPECT_TRUE(m.permissions.contains("deny-" + hyphens(command))) << command;
    }
  }
  const manifest& log = table->manifests().at("log");
  EXPECT_EQ(log.default_set->permissions, std::vector<std::string>{"allow-log"});
  EXPECT_EQ(log.permissions.at("allow-log").allow, std::vector<std::string>{"log"});
  EXPECT_EQ(log.permissions.at("deny-log").deny, std::vector<std::string>{"log"});
  // With both entries checked above, the size rules out any third permission.
  EXPECT_EQ(log.permissions.size(), 2u);
}

// Declaring a permission is not granting it: allow-set-title exists in the manifest, but it is not
// in the default set, so plugin:window|set_title must be absent from the allowed commands.
TEST(permission_table_test, the_window_group_declares_commands_it_does_not_grant) {
  const auto table = shipped_table();
  const manifest& window = table->manifests().at("core:window");
  EXPECT_TRUE(window.permissions.contains("allow-set-title"));
  EXPECT_TRUE(window.permissions.contains("allow-start-dragging"));
  EXPECT_FALSE(table->allowed().contains("plugin:window|set_title"));
  EXPECT_FALSE(table->allowed().contains("plugin:window|start_dragging"));
}

// The table must also arrive through build_context(), the same size as the one built directly.
TEST(permission_table_test, the_context_carries_the_table) {
  auto context = build_context();
  ASSERT_TRUE(context.ok()) << context.message();
  ASSERT_NE(context.value().permissions(), nullptr);
  EXPECT_EQ(context.value().permissions()->allowed().size(), 88u);
}

// Expansion beyond the shipped capability.

struct expansion_row {
  const char* name;
  std::vector<std::string> permissions;
  std::vector<std::string> allowed;  // or the error text, alone
  std::vector<std::string> denied;
};
// GoogleTest finds this by argument-dependent lookup and then shows a failing row by its name.
void PrintTo(const expansion_row& row, std::ostream* os) { *os << row.name; }

class expansion_test : public testing::TestWithParam<expansion_row> {};

TEST_P(expansion_test, expands_through_the_manifests) {
  // Only the permission list is replaced, so the rows keep the rest of the built-in capability,
  // such as the windows it applies to.
  capability cap = builtin_capability();
  cap.permissions = GetParam().permissions;
  auto expanded = expand_capability(cap, builtin_manifests());
  std::vector<std::string> allowed, denied;
  if (expanded) {
    for (const auto& [name, g] : expanded.value().allowed) allowed.push_back(name);
    for (const auto& [name, g] : expanded.value().denied) denied.push_back(name);
  } else {
    // On failure the message takes the place of the allowed names and denied stays empty, so one
    // pair of comparisons serves both outcomes.
    allowed = {expanded.message()};
  }
  EXPECT_EQ(allowed, GetParam().allowed);
  EXPECT_EQ(denied, GetParam().denied);
}

// A command name drops the "core:" prefix and regains its underscores: core:window:allow-set-title
// gives plugin:window|set_title. Two permissions that reach the same command, as in
// twice_is_one_grant, leave a single name.
INSTANTIATE_TEST_SUITE_P(
    rows, expansion_test,
    testing::Values(
        expansion_row{"one_permission", {"core:window:allow-set-title"},
                      {"plugin:window|set_title"}, {}},
        expansion_row{"deny_permission", {"core:window:deny-title"}, {}, {"plugin:window|title"}},
        expansion_row{"group_default", {"core:resources:default"}, {"plugin:resources|close"}, {}},
        expansion_row{"log_default", {"log:default"}, {"plugin:log|log"}, {}},
        expansion_row{"twice_is_one_grant", {"core:resources:default", "core:resources:allow-close"},
                      {"plugin:resources|close"}, {}},
        expansion_row{"unknown_manifest", {"core:nothing:default"},
                      {"unknown permission `core:nothing:default`"}, {}},
        expansion_row{"unknown_permission", {"core:window:allow-fly"},
                      {"unknown permission `core:window:allow-fly`"}, {}},
        expansion_row{"no_manifest_named", {"default"}, {"permission `default` names no manifest"},
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::context
