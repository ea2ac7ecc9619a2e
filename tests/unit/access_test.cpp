/*
 * Checks the two steps that decide whether a page may run a command, and the matcher for label
 * patterns. classify_caller turns an address and a list of schemes into a caller that is local or
 * remote; resolve_access then looks up a command in a permission table for that caller, its window
 * and its web view, and yields the matching grants or nothing. The row tables exercise the
 * classifier, glob_match and the table that build_permission_table returns. The two closing tests
 * build small tables by hand to test a denied command, a remote grant and web view patterns.
 */
#include "context/access.h"

#include <gtest/gtest.h>

#include "own_addresses.h"

#include <array>
#include <string>

namespace tarvisk::context {
namespace {

constexpr std::array<std::string_view, 2> kOwnSchemes = {kAssetScheme, kIpcScheme};


// What each system makes of an address: the shell's own protocols are addressed differently
// on Linux and on Windows.
struct classify_row {
  const char* name;
  std::string address;
  // Each row states the answer for both systems, but a run compares only the one for the system it
  // was built for, so a changed row needs a run on each.
  caller::kind on_linux;
  caller::kind on_windows;
};
// GoogleTest finds this function through the row type's namespace and uses it to show the row when
// a test fails, so it has to stay beside the type.
void PrintTo(const classify_row& row, std::ostream* os) { *os << row.address; }

class classify_test : public testing::TestWithParam<classify_row> {};

TEST_P(classify_test, classes_the_address) {
  const caller who = classify_caller(GetParam().address, kOwnSchemes);
#if defined(_WIN32)
  EXPECT_EQ(who.type, GetParam().on_windows);
#else
  EXPECT_EQ(who.type, GetParam().on_linux);
#endif
  EXPECT_EQ(who.address, GetParam().address);
}

constexpr auto kLocal = caller::kind::local;
constexpr auto kRemote = caller::kind::remote;

INSTANTIATE_TEST_SUITE_P(
    rows, classify_test,
    testing::Values(
        // local: one of our schemes on the host "localhost"
        classify_row{"asset_store", "tarvisk://localhost/", kLocal, kRemote},
        classify_row{"asset_store_origin", "tarvisk://localhost", kLocal, kRemote},
        classify_row{"asset_store_page", "tarvisk://localhost/sub/page.html?q=1#x", kLocal, kRemote},
        classify_row{"ipc_endpoint", "ipc://localhost/x", kLocal, kRemote},
        classify_row{"scheme_case", "TARVISK://localhost/", kLocal, kRemote},
        // An empty port is no port: the same address as without the colon.
        classify_row{"empty_port", "tarvisk://localhost:/index.html", kLocal, kRemote},
        // Windows: http on "<scheme>.localhost", exactly; the shell answers no https there, so
        // any local server on port 443 could.
        classify_row{"windows_asset_store", "http://tarvisk.localhost/index.html", kRemote, kLocal},
        classify_row{"windows_ipc_https", "https://ipc.localhost/x", kRemote, kRemote},
        classify_row{"windows_empty_port", "http://tarvisk.localhost:/", kRemote, kLocal},
        classify_row{"windows_with_port", "http://tarvisk.localhost:8080/", kRemote, kRemote},
        classify_row{"windows_with_user", "http://u@ipc.localhost/", kRemote, kRemote},
        classify_row{"windows_other_name", "http://other.localhost/", kRemote, kRemote},
        classify_row{"windows_suffix", "http://tarvisk.localhost.evil.test/", kRemote, kRemote},
        classify_row{"windows_deeper", "http://a.tarvisk.localhost/", kRemote, kRemote},
        classify_row{"windows_semicolon", "http://ipc.localhost;/x", kRemote, kRemote},
        classify_row{"windows_other_scheme", "ftp://tarvisk.localhost/", kRemote, kRemote},
        // remote: the dashboard and everything else
        classify_row{"dashboard", "https://dashboard.test/", kRemote, kRemote},
        classify_row{"dashboard_origin", "https://dashboard.test", kRemote, kRemote},
        classify_row{"host_begins_with_ipc", "https://ipc.other.test/", kRemote, kRemote},
        // On Linux any local server can answer these.
        classify_row{"http_reserved_name", "http://ipc.localhost/", kRemote, kLocal},
        classify_row{"https_reserved_name", "https://tarvisk.localhost/", kRemote, kRemote},
        classify_row{"http_localhost", "http://localhost/", kRemote, kRemote},
        classify_row{"file", "file:///etc/passwd", kRemote, kRemote},
        classify_row{"file_on_localhost", "file://localhost/etc/passwd", kRemote, kRemote},
        classify_row{"data", "data:text/html,<p>hi</p>", kRemote, kRemote},
        classify_row{"about_blank", "about:blank", kRemote, kRemote},
        classify_row{"null_origin", "null", kRemote, kRemote},
        classify_row{"empty", "", kRemote, kRemote},
        classify_row{"other_host", "tarvisk://dashboard.test/", kRemote, kRemote},
        classify_row{"host_case", "tarvisk://LOCALHOST/", kRemote, kRemote},
        classify_row{"with_port", "tarvisk://localhost:8080/", kRemote, kRemote},
        // The engine keeps ";" in the host, so this is not localhost.
        classify_row{"semicolon_after_host", "tarvisk://localhost;/index.html", kRemote, kRemote},
        classify_row{"semicolon_then_query", "ipc://localhost;?x", kRemote, kRemote},
        classify_row{"with_user", "ipc://user@localhost/", kRemote, kRemote},
        classify_row{"localhost_suffix", "tarvisk://localhost.evil.test/", kRemote, kRemote},
        classify_row{"nul_inside", std::string("tarvisk://localhost/\0x", 22), kRemote, kRemote},
        classify_row{"unknown_scheme", "foo://localhost/", kRemote, kRemote},
        classify_row{"line_break_in_host", "ipc://loca\rlhost/", kRemote, kRemote},
        classify_row{"tab_in_host", "tarvisk://local\thost/", kRemote, kRemote},
        classify_row{"leading_space", " tarvisk://localhost/", kRemote, kRemote}),
    [](const auto& info) { return std::string(info.param.name); });

struct glob_row {
  const char* name;
  // Written as a C++ literal, so "a\\*" is three characters: a, a backslash and a star.
  const char* pattern;
  const char* label;
  bool expected;
};
void PrintTo(const glob_row& row, std::ostream* os) { *os << row.pattern << " " << row.label; }

class glob_test : public testing::TestWithParam<glob_row> {};

TEST_P(glob_test, matches_whole_labels) {
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().label), GetParam().expected);
}

// A pattern has to cover the whole label, and case counts. "a*bc" against "abcbc" needs a second
// try: with the star empty, "bc" matches too early and leaves "bc" over, so the star must take the
// first "bc" and let the rest of the pattern match the last two characters. A backslash makes the
// next wildcard literal, and one at the end of the pattern stands for itself.
INSTANTIATE_TEST_SUITE_P(
    rows, glob_test,
    testing::Values(
        // literals match themselves, whole
        glob_row{"literal", "main", "main", true},
        glob_row{"literal_prefix", "main", "main2", false},
        glob_row{"literal_suffix", "main", "xmain", false},
        glob_row{"literal_case", "main", "Main", false},
        glob_row{"empty_both", "", "", true},
        glob_row{"empty_pattern", "", "main", false},
        // wildcards
        glob_row{"star_all", "*", "sub_1", true},
        glob_row{"star_empty", "*", "", true},
        glob_row{"star_suffix", "sub_*", "sub_1734567890123", true},
        glob_row{"star_needs_prefix", "sub_*", "main", false},
        glob_row{"star_middle", "a*c", "abbbc", true},
        glob_row{"star_backtracks", "a*bc", "abcbc", true},
        glob_row{"two_stars", "*_*", "sub_1", true},
        glob_row{"two_stars_miss", "*x*", "sub_1", false},
        glob_row{"question_one", "ma?n", "main", true},
        glob_row{"question_not_none", "main?", "main", false},
        // escapes
        glob_row{"escaped_star", "a\\*", "a*", true},
        glob_row{"escaped_star_literal", "a\\*", "ab", false},
        glob_row{"escaped_question", "a\\?", "ab", false},
        glob_row{"trailing_backslash", "a\\", "a\\", true}),
    [](const auto& info) { return std::string(info.param.name); });

// One lookup in the shipped table. Window and web view carry the same label in each row, so these
// rows can't tell which of the two a grant matched; the last test of the file gives them different
// labels.
struct resolve_row {
  const char* name;
  std::string command;
  std::string window;
  std::string webview;
  // Kept as a plain address and classified inside the test, so a row covers the classifier and the
  // lookup together.
  std::string address;
  bool granted;
};
void PrintTo(const resolve_row& row, std::ostream* os) { *os << row.name; }

class resolve_test : public testing::TestWithParam<resolve_row> {};

TEST_P(resolve_test, resolves_the_shipped_table) {
  auto table = build_permission_table();
  // Ends the test on failure, because the lookup below dereferences table.value().
  ASSERT_TRUE(table.ok()) << table.message();
  const auto& row = GetParam();
  const caller who = classify_caller(row.address, kOwnSchemes);
  auto grants = resolve_access(*table.value(), row.command, row.window, row.webview, who);
  EXPECT_EQ(grants.has_value(), row.granted);
  if (grants) {
    // An ASSERT, since at(0) on an empty list would throw before the wrong size was reported.
    ASSERT_EQ(grants->size(), 1u);
    EXPECT_EQ(grants->at(0).windows, std::vector<std::string>{"main"});
  }
}

// Each refused row departs from "local_in_main" in one respect: the address, the label or the
// command. "PLUGIN:window|title" shows that command names are matched with their case, and "main2"
// that a grant for "main" is not a prefix match.
INSTANTIATE_TEST_SUITE_P(
    rows, resolve_test,
    testing::Values(
        // granted: local content in the dashboard window
        resolve_row{"local_in_main", "plugin:window|title", "main", "main",
                    test::kAssetOrigin, true},
        resolve_row{"local_app_version", "plugin:app|version", "main", "main",
                    test::kAssetOrigin, true},
        resolve_row{"ipc_origin_in_main", "plugin:path|join", "main", "main", test::kIpcOrigin,
                    true},
        // refused
        resolve_row{"remote_dashboard_in_main", "plugin:window|title", "main", "main",
                    "https://dashboard.test", false},
        resolve_row{"local_in_popup", "plugin:window|title", "sub_1734567890123",
                    "sub_1734567890123", test::kAssetOrigin, false},
        resolve_row{"not_in_table", "plugin:window|set_title", "main", "main",
                    test::kAssetOrigin, false},
        resolve_row{"no_bar", "plugin:window", "main", "main", test::kAssetOrigin, false},
        resolve_row{"case_differs", "PLUGIN:window|title", "main", "main", test::kAssetOrigin,
                    false},
        resolve_row{"other_systems_asset_store", "plugin:window|title", "main", "main",
                    test::kForeignAssetOrigin, false},
        resolve_row{"label_prefix", "plugin:window|title", "main2", "main2",
                    test::kAssetOrigin, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same grant stands in the table's first map, which allows, and in its second, which denies.
// It fits any window and a local caller, so only the denial explains the empty result: denying
// wins over allowing.
TEST(resolve_access_test, a_denied_command_resolves_to_nothing_even_when_allowed) {
  const grant everyone{std::nullopt, {"*"}, {}, {execution_context::kind::local, ""}};
  permission_table table({{"plugin:window|title", {everyone}}},
                         {{"plugin:window|title", {everyone}}}, {}, {}, false, {});
  const caller local = classify_caller(test::kAssetOrigin, kOwnSchemes);
  EXPECT_FALSE(resolve_access(table, "plugin:window|title", "main", "main", local));
}

TEST(resolve_access_test, remote_grants_match_their_url_pattern_and_web_view_patterns_count) {
  // The window patterns are empty and the only label pattern is for the web view, so a match can't
  // come from the window.
  const grant remote{std::nullopt, {}, {"viewer"}, {execution_context::kind::remote,
                                                    "https://dashboard.test/*"}};
  // Only the first map is filled this time, so nothing is denied and a refusal must come from the
  // grant not fitting.
  permission_table table({{"plugin:app|name", {remote}}}, {}, {}, {}, false, {});
  const caller dashboard = classify_caller("https://dashboard.test/page", kOwnSchemes);
  const caller other = classify_caller("https://other.test/page", kOwnSchemes);
  const caller local = classify_caller(test::kAssetOrigin, kOwnSchemes);
  EXPECT_TRUE(resolve_access(table, "plugin:app|name", "w", "viewer", dashboard));
  EXPECT_FALSE(resolve_access(table, "plugin:app|name", "w", "viewer", other));
  // The web view label fits here too, but a remote grant gives a local caller nothing: local is a
  // separate context, not a higher rank.
  EXPECT_FALSE(resolve_access(table, "plugin:app|name", "w", "viewer", local));
  // With the labels swapped, "viewer" is the window and no longer counts, which shows that the
  // pattern is held against the web view label.
  EXPECT_FALSE(resolve_access(table, "plugin:app|name", "viewer", "w", dashboard));
}

}  // namespace
}  // namespace tarvisk::context
