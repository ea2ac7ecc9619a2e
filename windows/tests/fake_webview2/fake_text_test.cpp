// The fake engine's text helpers: the filters' wildcard match and base64, which the tests'
// requests and answers travel through.
#include <gtest/gtest.h>

#include <string>

#include "fake.h"

namespace fake_webview2 {
// Runs the wildcard match and base64 over tables of cases, and checks hex and the UTF conversions
// with single tests. Each table row becomes a test of its own, named by the row's first field. The
// wildcard rows pair matches with near misses, so a matcher that is too loose fails as surely as
// one that is too strict.
HRESULT not_implemented(const char*) noexcept { return E_NOTIMPL; }

namespace {

struct match_case {
  // Used as the test's name, so it has to be unique in its table and made of letters, digits and
  // underscores.
  const char* name;
  const char* pattern;
  const char* uri;
  bool matches;
};

class wildcard : public testing::TestWithParam<match_case> {};

TEST_P(wildcard, matches_as_the_engine_does) {
  EXPECT_EQ(wildcard_match(GetParam().pattern, GetParam().uri), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    filters, wildcard,
    testing::Values(
        // matched
        match_case{"host_root", "http://tarvisk.localhost/*", "http://tarvisk.localhost/", true},
        match_case{"host_deep_path_and_query", "http://tarvisk.localhost/*", "http://tarvisk.localhost/a/b?c=*", true},
        match_case{"star_alone_matches_nothing_too", "*", "", true},
        match_case{"star_in_the_middle", "https://*.test/form", "https://dashboard.test/form", true},
        match_case{"stars_backtrack", "a*b*c", "aXbYbZc", true},
        match_case{"question_mark_one_character", "http://ipc.localhost/?", "http://ipc.localhost/x", true},
        // not matched
        match_case{"other_scheme", "http://tarvisk.localhost/*", "https://tarvisk.localhost/", false},
        match_case{"longer_host", "http://tarvisk.localhost/*", "http://tarvisk.localhost.evil.test/", false},
        match_case{"no_slash", "http://tarvisk.localhost/*", "http://tarvisk.localhost", false},
        match_case{"question_mark_not_empty", "http://ipc.localhost/?", "http://ipc.localhost/", false},
        match_case{"stars_need_the_end", "a*b*c", "aXbY", false},
        match_case{"case_counts", "http://Tarvisk.localhost/*", "http://tarvisk.localhost/", false}),
    [](const testing::TestParamInfo<match_case>& info) { return std::string(info.param.name); });

struct base64_case {
  const char* name;
  // A std::string and not a C string, since the binary row starts with a zero byte and gives its
  // length of 4 explicitly.
  std::string bytes;
  const char* text;
};

class base64 : public testing::TestWithParam<base64_case> {};

TEST_P(base64, encodes_and_decodes) {
  // Both directions are checked against the fixed text; a round trip alone would pass if the two
  // functions shared one mistake.
  EXPECT_EQ(base64_encode(GetParam().bytes), GetParam().text);
  EXPECT_EQ(base64_decode(GetParam().text), GetParam().bytes);
}

// RFC 4648's vectors, and bytes that are not text.
INSTANTIATE_TEST_SUITE_P(
    rfc4648, base64,
    testing::Values(base64_case{"empty", "", ""}, base64_case{"one", "f", "Zg=="},
                    base64_case{"two", "fo", "Zm8="}, base64_case{"three", "foo", "Zm9v"},
                    base64_case{"six", "foobar", "Zm9vYmFy"},
                    base64_case{"binary", std::string("\0\xff\xfe\x01", 4), "AP/+AQ=="}),
    [](const testing::TestParamInfo<base64_case>& info) { return std::string(info.param.name); });

TEST(hresult_text, eight_hex_digits) {
  // Error 2 becomes 0x80070002: failure bit, Win32 facility 7, code 2. S_OK shows that leading
  // zeros are kept.
  EXPECT_EQ(hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "0x80070002");
  EXPECT_EQ(hex(S_OK), "0x00000000");
}

TEST(utf, round_trip_through_utf16) {
  // Characters of three UTF-8 bytes but one UTF-16 unit, so the two sizes differ and a mixed-up
  // length would show.
  const std::string text = "填报表单 ✓";
  EXPECT_EQ(utf8(wide(text).c_str()), text);
}

}  // namespace
}  // namespace fake_webview2
