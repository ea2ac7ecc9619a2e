/*
 * Checks how an address becomes the keys under which the asset store is searched.
 * asset_request_path cuts the path out of the address and decodes it; asset_candidate_keys then
 * makes four keys from that path, in the order they are to be tried. The first table follows an
 * address through both functions, so its keys depend on the path found before. The second tests
 * asset_key alone, which joins the components of one candidate into a normalised key.
 */
#include "context/asset_path.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "platform_difference.h"

namespace tarvisk::context {
namespace {

struct candidates_row {
  const char* name;
  const char* uri;
  const char* path;  // What the request asks the store for.
  // In order: the path itself, the path with ".html", the path with "/index.html", and
  // "/index.html" as the last resort whatever the path was. Duplicates stay in: for the root, the
  // first and the fourth key are both "/index.html".
  std::array<const char*, 4> keys;
  // Where Windows reads the request differently: its path, and the keys that follow from it.
  std::optional<platform_difference> differs{};
  // Read only on Windows and only if differs is set. Such a row must fill all four, since a slot
  // left out is a null pointer, which can't be compared with a std::string.
  std::array<const char*, 4> keys_on_windows{};
};
void PrintTo(const candidates_row& row, std::ostream* os) { *os << row.uri; }

class asset_candidates_test : public testing::TestWithParam<candidates_row> {};

TEST_P(asset_candidates_test, tries_four_keys_in_order) {
  const candidates_row& row = GetParam();
  const std::string path = asset_request_path(row.uri);
  EXPECT_EQ(path, expected_here(row.path, row.differs)) << (row.differs ? row.differs->reason : "");
  // Built from the path just computed, not from the expected one, so a wrong path usually shows up
  // as wrong keys too.
  const std::array<std::string, 4> keys = asset_candidate_keys(path);
#ifdef _WIN32
  const std::array<const char*, 4>& expected_keys = row.differs ? row.keys_on_windows : row.keys;
#else
  const std::array<const char*, 4>& expected_keys = row.keys;
#endif
  // The comparison is by content, as one side is a std::string, and the index in the message tells
  // which of the four attempts went wrong.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], expected_keys[i]) << "key " << i;
}

// Has no "/" after the host. The row that uses it expects the same path and keys as the root.
constexpr char kRoot[] = "tarvisk://localhost";

// One trailing "/" is cut before percent-decoding, so "/index.html%2F" keeps its slash and gives
// "index.html/". The suffixes are added to the path before components are joined: "reports/" plus
// ".html" becomes "/reports/.html", not "/reports.html", while "reports/" plus "/index.html" loses
// its empty component and becomes "/reports/index.html". A ".." survives in the key and is not
// resolved against the component before it. The non-ASCII rows hold only if the compiler encodes
// narrow literals as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    rows, asset_candidates_test,
    testing::Values(
        // the root and plain paths
        candidates_row{
            "root",
            "tarvisk://localhost/",
            "index.html",
            {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
        candidates_row{
            "no_path",
            kRoot,
            "index.html",
            {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
        candidates_row{
            "nested",
            "tarvisk://localhost/reports/daily",
            "reports/daily",
            {"/reports/daily", "/reports/daily.html", "/reports/daily/index.html", "/index.html"}},
        candidates_row{
            "trailing_slash_removed",
            "tarvisk://localhost/index.html/",
            "index.html",
            {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
        candidates_row{"only_one_trailing_slash_removed",
                       "tarvisk://localhost/reports//",
                       "reports/",
                       {"/reports", "/reports/.html", "/reports/index.html", "/index.html"}},
        // the empty test comes before the leading "/" goes, so "//" leaves nothing
        candidates_row{"double_slash", "tarvisk://localhost//", "",
                       {"/", "/.html", "/index.html", "/index.html"}},
        candidates_row{
            "query_and_fragment_dropped",
            "tarvisk://localhost/index.html?x=1#top",
            "index.html",
            {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
        candidates_row{
            "query_after_slash",
            "tarvisk://localhost/reports/daily/?x=1",
            "reports/daily",
            {"/reports/daily", "/reports/daily.html", "/reports/daily/index.html", "/index.html"}},
        candidates_row{"svg",
                       "tarvisk://localhost/logo.svg",
                       "logo.svg",
                       {"/logo.svg", "/logo.svg.html", "/logo.svg/index.html", "/index.html"}},
        // percent-encoding
        candidates_row{
            "encoded_space",
            "tarvisk://localhost/daily%20report",
            "daily report",
            {"/daily report", "/daily report.html", "/daily report/index.html", "/index.html"}},
        candidates_row{"encoded_utf8",
                       "tarvisk://localhost/%E8%A1%A8",
                       "表",
                       {"/表", "/表.html", "/表/index.html", "/index.html"}},
        candidates_row{"invalid_utf8_replaced",
                       "tarvisk://localhost/a%FFb",
                       "a\uFFFDb",
                       {"/a\uFFFDb", "/a\uFFFDb.html", "/a\uFFFDb/index.html", "/index.html"}},
        // GLib replaces each byte of a cut-off sequence.
        candidates_row{
            "truncated_utf8_replaced",
            "tarvisk://localhost/x%E8%A1",
            "x\uFFFD\uFFFD",
            {"/x\uFFFD\uFFFD", "/x\uFFFD\uFFFD.html", "/x\uFFFD\uFFFD/index.html", "/index.html"},
            platform_difference{"x\uFFFD", "Windows replaces a character cut short with one "
                                           "U+FFFD, GLib each of its bytes"},
            {"/x\uFFFD", "/x\uFFFD.html", "/x\uFFFD/index.html", "/index.html"}},
        candidates_row{"lone_percent_kept",
                       "tarvisk://localhost/100%",
                       "100%",
                       {"/100%", "/100%.html", "/100%/index.html", "/index.html"}},
        candidates_row{"encoded_slash_splits",
                       "tarvisk://localhost/a%2Fb",
                       "a/b",
                       {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        candidates_row{
            "encoded_leading_slash",
            "tarvisk://localhost/%2Findex.html",
            "/index.html",
            {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
        candidates_row{
            "encoded_trailing_slash_kept",
            "tarvisk://localhost/index.html%2F",
            "index.html/",
            {"/index.html", "/index.html/.html", "/index.html/index.html", "/index.html"}},
        // components (dot segments written as such are resolved before a request is made;
        // these come from encoded slashes)
        candidates_row{"dot_dot_kept",
                       "tarvisk://localhost/a%2F..%2Fb",
                       "a/../b",
                       {"/a/../b", "/a/../b.html", "/a/../b/index.html", "/index.html"}},
        candidates_row{"dot_dropped",
                       "tarvisk://localhost/a%2F.%2Fb",
                       "a/./b",
                       {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        candidates_row{"backslashes_split",
                       "tarvisk://localhost/a%5Cb%5C%5Cc",
                       "a\\b\\\\c",
                       {"/a/b/c", "/a/b/c.html", "/a/b/c/index.html", "/index.html"}},
        candidates_row{"empty_component",
                       "tarvisk://localhost/a//b",
                       "a//b",
                       {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
        candidates_row{"only_separators_and_dots",
                       "tarvisk://localhost/%2F.%2F",
                       "/./",
                       {"/", "/.html", "/index.html", "/index.html"}}),
    [](const testing::TestParamInfo<candidates_row>& info) { return info.param.name; });

// One candidate and its key, with no address, decoding or suffix involved, so a failure here
// points at the joining of components alone.
struct key_row {
  const char* name;
  const char* candidate;
  const char* key;
};
void PrintTo(const key_row& row, std::ostream* os) { *os << row.candidate; }

class asset_key_test : public testing::TestWithParam<key_row> {};

TEST_P(asset_key_test, joins_the_components) {
  EXPECT_EQ(asset_key(GetParam().candidate), GetParam().key);
}

// Both kinds of slash split, empty and "." components are dropped, and each remaining one gets a
// "/" before it: "./a/./b/." splits into ".", "a", ".", "b", "." and gives "/a/b". If nothing
// remains, as for "" or a run of separators, the key is "/". Only a component that is exactly "."
// goes, so "..", "..c" and ".d" stay as they are.
INSTANTIATE_TEST_SUITE_P(
    rows, asset_key_test,
    testing::Values(key_row{"plain", "index.html", "/index.html"},
                    key_row{"leading_slash", "/index.html", "/index.html"},
                    key_row{"empty", "", "/"}, key_row{"only_separators", "/\\//", "/"},
                    key_row{"parent_stays", "../../etc/passwd", "/../../etc/passwd"},
                    key_row{"dot_goes", "./a/./b/.", "/a/b"},
                    key_row{"mixed_separators", "a\\b/c\\", "/a/b/c"},
                    key_row{"dots_in_names", "a.b/..c/.d", "/a.b/..c/.d"}),
    [](const testing::TestParamInfo<key_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context
