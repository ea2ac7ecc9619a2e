// The built-in groups that every system has, answered as a page's call reaches them; and every
// command that the permission table grants, checked against this system's groups.
#include "framework/commands/builtin_groups.h"
#include "framework/commands/group_table.h"

#include <gtest/gtest.h>

#include "own_addresses.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/permissions.h"

#include "group_call.h"

namespace tarvisk::framework {
namespace {

using nlohmann::json;

using group_call::call;
using group_call::detached_app;
using group_row = group_call::row;

// Shared by the table below and by the rows for POSIX paths, which are instantiated under a
// different prefix so that their names cannot clash.
class builtin_groups_test : public testing::TestWithParam<group_row> {};

// Each row makes its own app, so no listener or resource is carried from one row to the next. The
// arguments are JSON text and need not be an object. The answer comes back as one string: "ok:"
// followed by JSON, which is why text results keep their quotes, or "error:" followed by the plain
// message.
TEST_P(builtin_groups_test, answers) {
  app_handle app = detached_app();
  EXPECT_EQ(call(app, GetParam().command, json::parse(GetParam().args)), GetParam().expected);
}

// Argument errors name both the argument and the command without its group. A payload that is not
// an object, such as [1], counts as having no keys, so the first argument is reported as missing.
// A leading dot does not start an extension: .profile has an empty one. An unknown group and an
// unknown command in a known group read the same, while a known command for a window that does not
// exist reports the window.
INSTANTIATE_TEST_SUITE_P(
    rows, builtin_groups_test,
    testing::Values(
        // answered
        group_row{"app_name", "app|name", "{}", "ok:\"Tarvisk\""},
        group_row{"app_version", "app|version", "{}", "ok:\"0.1.0\""},
        group_row{"app_identifier", "app|identifier", "{}", "ok:\"com.quenda.mirola\""},
        group_row{"app_framework_version", "app|framework_version", "{}", "ok:\"0.1.0\""},
        group_row{"app_bundle_type_outside_the_package", "app|bundle_type", "{}", "ok:null"},
        group_row{"path_basename_with_ext", "path|basename",
                  R"({"path": "/srv/c70.json", "ext": ".json"})", "ok:\"c70\""},
        group_row{"path_extname", "path|extname", R"({"path": ".profile"})", "ok:\"\""},
        group_row{"path_is_absolute", "path|is_absolute", R"({"path": "srv"})", "ok:false"},
        // refused with the argument named
        group_row{"path_missing", "path|basename", "{}",
                  "error:invalid args `path` for command `basename`: missing required key"},
        group_row{"path_not_a_string", "path|dirname", R"({"path": 5})",
                  "error:invalid args `path` for command `dirname`: expected a string, found a "
                  "number"},
        group_row{"paths_not_a_list", "path|join", R"({"paths": "a"})",
                  "error:invalid args `paths` for command `join`: expected a list of strings, "
                  "found a string"},
        group_row{"paths_holding_a_number", "path|resolve", R"({"paths": ["a", 1]})",
                  "error:invalid args `paths` for command `resolve`: expected a list of "
                  "strings, found a number in it"},
        group_row{"payload_not_an_object", "path|join", "[1]",
                  "error:invalid args `paths` for command `join`: missing required key"},
        group_row{"unknown_directory", "path|resolve_directory", R"({"directory": "attic"})",
                  "error:invalid args `directory` for command `resolve_directory`: unknown "
                  "directory `attic`"},
        group_row{"absolute_path_under_a_directory", "path|resolve_directory",
                  R"({"directory": "app_data", "path": "/etc"})",
                  "error:invalid args `path` for command `resolve_directory`: expected a path "
                  "relative to the directory"},
        group_row{"bad_event_name", "event|listen", R"({"event": "car status", "handler": 1})",
                  "error:invalid args `event` for command `listen`: event names may only hold "
                  "letters, digits, `-`, `/`, `:` and `_`"},
        group_row{"negative_handler", "event|listen", R"({"event": "yard", "handler": -1})",
                  "error:invalid args `handler` for command `listen`: expected a whole number "
                  "from 0 to 4294967295, found -1"},
        group_row{"bad_target_kind", "event|emit_to",
                  R"({"event": "yard", "target": {"kind": "tab", "label": "main"}})",
                  "error:invalid args `target` for command `emit_to`: unknown target kind `tab`"},
        group_row{"unknown_resource", "resources|close", R"({"rid": 99})",
                  "error:invalid args `rid` for command `close`: no resource with id 99"},
        // what this shell does not do
        group_row{"devtools", "webview|internal_toggle_devtools", "{}",
                  "error:developer tools are disabled in this shell"},
        // nothing to answer for
        group_row{"no_such_window", "window|title", "{}", "error:window not found: main"},
        group_row{"unknown_command", "window|set_title", "{}",
                  "error:Command set_title not found"},
        group_row{"unknown_group", "clipboard|read_text", "{}",
                  "error:Command read_text not found"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// POSIX paths; Windows answers with its own paths (windows_path_test.cpp has them).
INSTANTIATE_TEST_SUITE_P(
    posix_paths, builtin_groups_test,
    testing::Values(
        group_row{"path_dirname", "path|dirname", R"({"path": "/srv/c70.json"})",
                  "ok:\"/srv\""},
        group_row{"path_join", "path|join", R"({"paths": ["a", "..", "b//c/"]})",
                  "ok:\"b/c/\""},
        group_row{"path_normalize", "path|normalize", R"({"path": "/a/./b/../../.."})",
                  "ok:\"/\""},
        group_row{"path_resolve_absolute", "path|resolve", R"({"paths": ["x", "/srv", "y/"]})",
                  "ok:\"/srv/y\""}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// Follows one listener from registration to removal. The calls must share one app, because the
// listeners live in its builtins and a second app would not know the id.
TEST(builtin_groups, events_need_a_listener_id_to_unlisten) {
  app_handle app = detached_app();
  std::string id = call(app, "event|listen", {{"event", "yard"}, {"handler", 7}});
  // Checked with ASSERT because the id is cut out of this string below: dropping the three
  // characters of "ok:" leaves JSON that can be sent back as event_id.
  ASSERT_EQ(id.substr(0, 3), "ok:");
  // Asks the registry directly whom the event would reach, since the answer to emit is null and
  // does not tell.
  EXPECT_EQ(app.builtins().events.reached("yard", {}).size(), 1u);
  // The braces 1, 2 become a JSON array, so the payload is a list and not an object.
  EXPECT_EQ(call(app, "event|emit", {{"event", "yard"}, {"payload", {1, 2}}}), "ok:null");
  EXPECT_EQ(call(app, "event|unlisten", {{"event", "yard"}, {"event_id", json::parse(id.substr(3))}}),
            "ok:null");
  EXPECT_TRUE(app.builtins().events.reached("yard", {}).empty());
}

// The groups of the permission table that this system has no implementation of: none on either
// system. A group that a system cannot draw answers in words, never "not found".
const std::set<std::string> kAbsentGroups = {};

// Every command the shipped permission table grants, as "group|command".
std::vector<std::string> granted_commands() {
  // Runs while GoogleTest registers the suite, before the test bodies, since its result decides
  // how many cases there are.
  auto table = context::build_permission_table();
  EXPECT_TRUE(table.ok()) << table.message();
  std::vector<std::string> names;
  // Without a table there is no value to read, so the list stays empty after the failure is
  // recorded.
  if (!table) return names;
  // The prefix "plugin:" is seven characters long, so plugin:app|name is listed as app|name.
  // Permissions without that prefix are not commands of a group and are left out.
  for (const auto& [name, grants] : table.value()->allowed())
    if (name.starts_with("plugin:")) names.push_back(name.substr(7));
  return names;
}

// One case for each granted command, so a failure names the command that lacks its handler.
class granted_command_test : public testing::TestWithParam<std::string> {};

// Through the whole call path, from the shell's own page in the window the table grants: a
// granted command is never silently missing on one system.
TEST_P(granted_command_test, has_a_handler_here_or_its_group_is_absent_and_answers_not_found) {
  const std::string& name = GetParam();
  // Splits at the first bar: app|name gives the group app and the command name.
  const std::string group = name.substr(0, name.find('|'));
  const std::string command = name.substr(name.find('|') + 1);
  const std::vector<std::string_view> here = builtin_group_names();
  const bool group_here = std::find(here.begin(), here.end(), group) != here.end();
  // Holds in both directions: a group missing here has to be in kAbsentGroups, and a group listed
  // there must not be implemented. Adding or dropping a group therefore means updating that set.
  EXPECT_EQ(group_here, !kAbsentGroups.contains(group)) << group;
  if (group_here) {
    // The handler is only looked up, not run, so commands with effects or required arguments can
    // be checked without preparing anything.
    EXPECT_NE(find_builtin_command(group, command), nullptr);
    return;
  }
  // Reached only for a group that builtin_group_names does not list. The call then goes through
  // the app's full handling and not the table lookup, to see what a page would be told.
  app_handle app = detached_app();
  context::ipc_call ipc;
  ipc.command = "plugin:" + name;
  ipc.body = json::object();
  // The key has to come from the same app that handles the call.
  ipc.invoke_key = app.calls().invoke_key();
  ipc.address = test::kAssetPage;
  // The pair gives the labels of the calling window and webview, both main.
  auto answer = app.calls().handle(ipc, {"main", "main"});
  // The answer is optional, so this must stop the test before it is dereferenced.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  // The body can hold more than one type, and std::get throws if it is not JSON. The message
  // carries the command without its group, as in the table above.
  EXPECT_EQ(std::get<json>(answer->body), json("Command " + command + " not found"));
}

// GoogleTest accepts only letters, digits and underscores in these names, so the bar is replaced:
// app|name runs as app_name. The results must stay unique, or registration fails.
INSTANTIATE_TEST_SUITE_P(table, granted_command_test, testing::ValuesIn(granted_commands()),
                         [](const auto& info) {
                           // A copy, because the parameter is const and is still needed unchanged
                           // by the test.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '|', '_');
                           return name;
                         });

}  // namespace
}  // namespace tarvisk::framework
