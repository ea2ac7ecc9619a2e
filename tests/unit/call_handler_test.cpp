/*
 * Sends calls through a call_handler built on the table from build_permission_table and compares
 * the answers as short texts. Every test makes its own fixture, whose log callback collects lines
 * that the tests can count; make_call fills in a call and describe flattens the optional answer
 * into one string. The parameter rows cover calls that end in an error. The later tests cover a
 * wrong invoke key, a substituted command runner, queued channel data, and the request and message
 * entry points, which end in the same handling.
 */
#include "framework/call_handler.h"

#include <gtest/gtest.h>

#include "own_addresses.h"

#include <string>
#include <vector>

namespace tarvisk::framework {
namespace {

using context::call_answer;
using context::ipc_call;
using nlohmann::json;

// kWrongKey holds the same twenty characters in reverse, so neither the length nor the set of
// characters tells the two apart; the order has to be compared.
constexpr char kKey[] = "0123456789abcdefghij";
constexpr char kWrongKey[] = "jihgfedcba9876543210";
using test::kDashboard;
constexpr const char* kLocal = test::kAssetOrigin;
// A window label other than "main". The title command is granted to a local page in main, and the
// local_in_popup row shows the same call refused from here.
constexpr char kPopup[] = "sub_1734567890123";

// The log callback captures this, so a fixture must stay where it was built; a copy's handler
// would write into the first one's lines. lines is declared before handler so that it exists first
// and is destroyed last.
struct fixture {
  std::vector<std::string> lines;
  call_handler handler;

  fixture()
      : handler(context::build_permission_table().value(), kKey,
                [this](const std::string& line) { lines.push_back(line); }) {
    handler.schemes().add("tarvisk");
    handler.schemes().add("ipc");
  }
};

// The defaults describe a dashboard page with the right key and no channel id, so a test names
// just what it varies. The body is an empty object and the callback ids 1 and 2 are distinct; the
// texts compared here do not depend on them.
ipc_call make_call(std::string command, std::string address = kDashboard,
                   std::optional<std::string> channel_id = std::nullopt,
                   std::string key = kKey) {
  ipc_call call;
  call.command = std::move(command);
  call.body = json::object();
  call.callback = 1;
  call.error = 2;
  call.invoke_key = std::move(key);
  call.address = std::move(address);
  call.channel_id = std::move(channel_id);
  return call;
}

// "ok:<json>", "error:<text>", or "no answer".
std::string describe(const std::optional<call_answer>& answer) {
  if (!answer) return "no answer";
  // Binary bodies are compared by size alone: {1, 2, 3} becomes "ok:3 bytes".
  if (const auto* data = std::get_if<context::bytes>(&answer->body))
    return (answer->ok ? "ok:" : "error:") + std::to_string(data->size()) + " bytes";
  // The other alternative has to be JSON, or std::get throws. A JSON string is unwrapped, since
  // dump would put quotes around it and the rows hold bare text; other values are dumped.
  const json& body = std::get<json>(answer->body);
  return (answer->ok ? "ok:" : "error:") + (body.is_string() ? body.get<std::string>() : body.dump());
}

// One call and the describe text it must end in. The name also becomes the test's name, so it has
// to be unique in the table and keep to letters, digits and underscores.
struct call_row {
  const char* name;
  std::string command;
  std::string address;
  std::string window;
  std::optional<std::string> channel_id;
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message instead of its fields.
void PrintTo(const call_row& row, std::ostream* os) { *os << row.name; }

class call_handling_test : public testing::TestWithParam<call_row> {};

TEST_P(call_handling_test, answers_in_order) {
  fixture f;
  const call_row& row = GetParam();
  // The row's window fills both fields of the source, so these rows do not try a source whose two
  // fields differ.
  const call_source source{row.window, row.window};
  const ipc_call call = make_call(row.command, row.address, row.channel_id);
  EXPECT_EQ(describe(f.handler.handle(call, source)), row.expected);
  // A refusal changes nothing: the same call gets the same answer.
  EXPECT_EQ(describe(f.handler.handle(call, source)), row.expected);
  // Refusals by the table, unknown commands and failed fetches write no log line, unlike a wrong
  // key, which writes one per call.
  EXPECT_TRUE(f.lines.empty());
}

// The name quoted in the error tells which step ended the call. For "plugin:window|title" a
// refusal by the table quotes the whole name, while a granted command that nobody runs quotes just
// "title". In the fetch rows 4294967296 is 2^32, one more than 32 bits hold, so it counts as no id
// at all; "7" is a valid id whose queue is empty, hence the different text.
INSTANTIATE_TEST_SUITE_P(
    rows, call_handling_test,
    testing::Values(
        // refused by the table: the full name
        call_row{"dashboard_window_title", "plugin:window|title", kDashboard, "main", {},
                 "error:Command plugin:window|title not allowed by ACL"},
        call_row{"local_in_popup", "plugin:window|title", kLocal, kPopup, {},
                 "error:Command plugin:window|title not allowed by ACL"},
        call_row{"local_set_title_not_in_table", "plugin:window|set_title", kLocal, "main", {},
                 "error:Command plugin:window|set_title not allowed by ACL"},
        call_row{"no_bar", "plugin:window", kDashboard, "main", {},
                 "error:Command plugin:window not allowed by ACL"},
        call_row{"empty_plugin", "plugin:", kDashboard, "main", {},
                 "error:Command plugin: not allowed by ACL"},
        call_row{"reserved_http_name", "plugin:app|version", "http://tarvisk.localhost", "main",
                 {}, "error:Command plugin:app|version not allowed by ACL"},
        // granted, but no group takes it yet: the command piece
        call_row{"local_window_title", "plugin:window|title", kLocal, "main", {},
                 "error:Command title not found"},
        call_row{"local_app_version", "plugin:app|version", kLocal, "main", {},
                 "error:Command version not found"},
        // the shell's own handler: the full name, the table not consulted
        call_row{"version_without_prefix", "version", kDashboard, "main", {},
                 "error:Command version not found"},
        call_row{"prefix_case_differs", "PLUGIN:window|title", kDashboard, "main", {},
                 "error:Command PLUGIN:window|title not found"},
        call_row{"empty_name", "", kDashboard, "main", {}, "error:Command  not found"},
        // the channel-data fetch, whatever the table says
        call_row{"fetch_without_id", "plugin:__channel__|fetch", kDashboard, "main", {},
                 "error:missing channel id header"},
        call_row{"fetch_id_not_a_number", "plugin:__channel__|fetch", kDashboard, "main", "7a",
                 "error:missing channel id header"},
        call_row{"fetch_id_over_32_bits", "plugin:__channel__|fetch", kDashboard, "main",
                 "4294967296", "error:missing channel id header"},
        call_row{"fetch_id_7", "plugin:__channel__|fetch", kDashboard, "main", "7",
                 "error:data not found"},
        call_row{"fetch_from_popup", "plugin:__channel__|fetch", kDashboard, kPopup, "7",
                 "error:data not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// The call is one the table would grant, so the missing answer can come just from the key.
TEST(call_handler_test, a_wrong_key_gets_no_answer_and_one_line_without_either_key) {
  fixture f;
  const ipc_call call = make_call("plugin:window|title", kLocal, {}, kWrongKey);
  EXPECT_EQ(f.handler.handle(call, {"main", "main"}), std::nullopt);
  // Asserted rather than expected, because the following checks index lines[0].
  ASSERT_EQ(f.lines.size(), 1u);
  // The log line must report the mismatch without giving away the expected key or the one that was
  // sent.
  EXPECT_EQ(f.lines[0].find(kKey), std::string::npos);
  EXPECT_EQ(f.lines[0].find(kWrongKey), std::string::npos);
  EXPECT_NE(f.lines[0].find("invoke key did not match"), std::string::npos);
  // A prefix of the key is no key either.
  EXPECT_EQ(f.handler.handle(make_call("version", kLocal, {}, "0123456789"), {"main", "main"}),
            std::nullopt);
  // The second mismatch adds its own line to the first; repeated failures are not merged.
  EXPECT_EQ(f.lines.size(), 2u);
}

// A table of one command, `window|title`, that notes every call it receives.
call_handler::command_runner recording_commands(std::vector<std::string>& seen) {
  // seen is captured by reference, so the vector must still exist whenever the handler runs a
  // command. The group and command arrive already split and without the "plugin:" prefix.
  return [&seen](std::string_view group, std::string_view command, const ipc_call&,
                 const call_source&, const std::vector<context::grant>& grants) {
    // The number of grants is recorded too, which shows that those found by the permission check
    // are passed on to the runner.
    seen.push_back(std::string(group) + "|" + std::string(command) + " with " +
                   std::to_string(grants.size()));
    // Other commands are turned down by the runner itself, after they were recorded. That is how
    // window|theme can appear in seen and still end in "Command theme not found".
    if (group != "window" || command != "title") return command_not_found(command);
    return call_answer::success(json("Corvenna"));
  };
}

TEST(call_handler_test, a_granted_call_reaches_its_group_with_the_kept_grants) {
  fixture f;
  std::vector<std::string> seen;
  // Replaces the runner the handler starts with, under which the same title call ends in "Command
  // title not found".
  f.handler.set_commands(recording_commands(seen));
  const call_source main{"main", "main"};
  EXPECT_EQ(describe(f.handler.handle(make_call("plugin:window|title", kLocal), main)),
            "ok:Corvenna");
  // Further pieces after a second "|" are ignored.
  EXPECT_EQ(describe(f.handler.handle(make_call("plugin:window|title|x", kLocal), main)),
            "error:Command plugin:window|title|x not allowed by ACL");
  EXPECT_EQ(describe(f.handler.handle(make_call("plugin:window|theme", kLocal), main)),
            "error:Command theme not found");
  // Refused calls never reach the group.
  EXPECT_EQ(describe(f.handler.handle(make_call("plugin:window|title", kDashboard), main)),
            "error:Command plugin:window|title not allowed by ACL");
  // Four calls were made and two arrive. The name with a third piece and the call from the
  // dashboard were stopped at the table, before the runner.
  EXPECT_EQ(seen, (std::vector<std::string>{"window|title with 1", "window|theme with 1"}));
}

TEST(call_handler_test, the_channel_fetch_takes_queued_data_once) {
  fixture f;
  // Queued under the number 7, while the call below carries the id as the text "7"; the handler
  // has to parse it to find the data.
  f.handler.channels().push(7, {1, 2, 3});
  const ipc_call call = make_call("plugin:__channel__|fetch", kDashboard, "7");
  EXPECT_EQ(describe(f.handler.handle(call, {"main", "main"})), "ok:3 bytes");
  // The first fetch removed the entry, so the identical call now finds nothing.
  EXPECT_EQ(describe(f.handler.handle(call, {"main", "main"})), "error:data not found");
}

TEST(call_handler_test, requests_and_messages_end_in_their_answers) {
  fixture f;
  const call_source main{"main", "main"};
  // This request has no headers and therefore no key, yet it is answered with 405 instead of
  // silence: the method is checked before the key.
  context::http_request get{"GET", "ipc://localhost/version", {}, {}};
  auto refused = f.handler.handle_request(get, main);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);

  // Complete apart from the key, so the empty result shows that a wrong key gets no answer by this
  // route either.
  context::http_request post{"POST",
                             "ipc://localhost/version",
                             {{"Tarvisk-Callback", "1"},
                              {"Tarvisk-Error", "2"},
                              {"Tarvisk-Invoke-Key", kWrongKey},
                              {"Origin", kDashboard}},
                             {}};
  EXPECT_EQ(f.handler.handle_request(post, main), std::nullopt);

  // Broken JSON yields no callback id to answer to, so the reply is a console text instead of an
  // answer.
  auto garbage = f.handler.handle_message("{", kDashboard, main);
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->type, channel_reply::kind::console);
  EXPECT_EQ(garbage->text, "invalid IPC message: not JSON");

  // One message is sent twice below with just the frame's address changed, so the two different
  // refusals come from the address.
  const std::string message = json{{"cmd", "plugin:window|title"}, {"callback", 1},
                                   {"error", 2}, {"payload", json::object()},
                                   {"invokeKey", kKey}}
                                  .dump();
  // The frame's address is what is classified: a local frame in the dashboard is granted.
  auto remote = f.handler.handle_message(message, "https://dashboard.test/strict.html", main);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->type, channel_reply::kind::answer);
  EXPECT_EQ(remote->text,
            R"({"ok":false,"payload":"Command plugin:window|title not allowed by ACL","raw":false})");
  // Here the table lets the call through and it fails one step later, as no runner was set: the
  // text names "title" instead of the full command.
  auto local = f.handler.handle_message(message, test::kAssetPage, main);
  EXPECT_EQ(local->text, R"({"ok":false,"payload":"Command title not found","raw":false})");
}

}  // namespace
}  // namespace tarvisk::framework
