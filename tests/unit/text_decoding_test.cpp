/*
 * Two kinds of decoding are checked by table. percent_decode turns escapes into raw bytes or
 * refuses the whole input, without asking whether the bytes are UTF-8. is_valid_utf8 and
 * make_valid_utf8 judge such bytes and replace the bad ones with U+FFFD, where the number of
 * replacements may depend on the platform.
 */
#include "context/services/text_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform_difference.h"

namespace tarvisk::context::services {
namespace {

using namespace std::string_literals;

struct decode_row {
  const char* name;
  // A std::string, not a char pointer, so that a row can hold a NUL byte: "a\0b"s has three
  // characters, where a pointer would end after the first.
  std::string input;
  std::string expected;  // The decoded bytes, or "refused".
};
void PrintTo(const decode_row& row, std::ostream* os) { *os << row.input; }

class percent_decode_test : public testing::TestWithParam<decode_row> {};

TEST_P(percent_decode_test, decodes_every_escape_or_refuses) {
  const std::optional<std::string> decoded = percent_decode(GetParam().input);
  // A refusal is folded into the text "refused", so no row may use an input that really decodes to
  // that word.
  EXPECT_EQ(decoded.value_or("refused"), GetParam().expected);
}

// Decoding makes a single pass: "%2541" becomes "%41" and not "A". "?" and "#" do not end it, so
// escapes behind them are decoded too. A percent sign needs two hex digits after it, which "100%"
// and "%4" run out of, and one bad escape refuses everything.
INSTANTIATE_TEST_SUITE_P(
    rows, percent_decode_test,
    testing::Values(
        // decoded
        decode_row{"plain", "index.html", "index.html"},
        decode_row{"space_and_slash", "a%20b%2Fc", "a b/c"},
        decode_row{"lower_case_hex", "%e4%bd%a0", "\xe4\xbd\xa0"},
        decode_row{"non_utf8_byte_kept", "%ff%FE", "\xff\xfe"},
        decode_row{"nul_byte", "a%00b", "a\0b"s},
        decode_row{"query_and_fragment_too", "a?b%41#%42", "a?bA#B"},
        decode_row{"escaped_percent_once", "%2541", "%41"},
        decode_row{"raw_utf8_kept", "\xe5\xa1\xab%20", "\xe5\xa1\xab "},
        decode_row{"empty", "", ""},
        // refused
        decode_row{"lone_percent", "100%", "refused"},
        decode_row{"one_hex_digit", "%4", "refused"},
        decode_row{"not_hex", "%zz", "refused"}),
    [](const testing::TestParamInfo<decode_row>& info) { return info.param.name; });

struct utf8_row {
  const char* name;
  std::string input;
  bool valid;
  std::string repaired;
  // Set only where one platform's repair gives another text than repaired; it carries that text
  // and the reason.
  std::optional<platform_difference> differs{};
};
// Escapes the bytes, since many of these inputs are not valid UTF-8 and would garble the test
// output if written raw.
void PrintTo(const utf8_row& row, std::ostream* os) { *os << testing::PrintToString(row.input); }

class utf8_test : public testing::TestWithParam<utf8_row> {};

TEST_P(utf8_test, validates_and_repairs) {
  const utf8_row& row = GetParam();
  EXPECT_EQ(is_valid_utf8(row.input), row.valid);
  EXPECT_EQ(make_valid_utf8(row.input), expected_here(row.repaired, row.differs))
      << (row.differs ? row.differs->reason : "");
}

// U+FFFD in UTF-8. Two char arrays cannot be added, which is why the rows below put an empty
// std::string between the first two.
constexpr char kFffd[] = "\xef\xbf\xbd";
// The Windows counts are Wine's; Windows itself was not at hand to check them.
constexpr char kGroupsReason[] =
    "the system conversion replaces a leading group of bytes that makes no character with one "
    "U+FFFD, GLib each byte";

// A NUL counts as invalid here, although it is legal UTF-8. Where the platforms differ, the common
// result has one U+FFFD per bad byte and the other fewer: the surrogate's three bytes give three
// or two, the four bytes beyond Unicode four or three, and the two bytes of a cut-off character
// two or one. The overlong slash gives two everywhere.
INSTANTIATE_TEST_SUITE_P(
    rows, utf8_test,
    testing::Values(
        // valid
        utf8_row{"ascii", "index.html", true, "index.html"},
        utf8_row{"chinese", "\xe5\xa1\xab\xe6\x8a\xa5", true, "\xe5\xa1\xab\xe6\x8a\xa5"},
        utf8_row{"four_bytes", "\xf0\x9f\x9a\x83", true, "\xf0\x9f\x9a\x83"},
        utf8_row{"empty", "", true, ""},
        // repaired
        utf8_row{"nul", "a\0b"s, false, "a"s + kFffd + "b"},
        utf8_row{"lone_continuation", "a\x80z", false, "a"s + kFffd + "z"},
        utf8_row{"latin1_byte", "caf\xe9", false, "caf"s + kFffd},
        utf8_row{"overlong_slash", "\xc0\xaf", false, kFffd + ""s + kFffd},
        utf8_row{"surrogate", "\xed\xa0\x80", false, kFffd + ""s + kFffd + kFffd,
                 platform_difference{kFffd + ""s + kFffd, kGroupsReason}},
        utf8_row{"beyond_unicode", "\xf4\x90\x80\x80", false,
                 kFffd + ""s + kFffd + kFffd + kFffd,
                 platform_difference{kFffd + ""s + kFffd + kFffd, kGroupsReason}},
        utf8_row{"cut_short", "a\xe5\xa1", false, "a"s + kFffd + kFffd,
                 platform_difference{"a"s + kFffd, kGroupsReason}}),
    [](const testing::TestParamInfo<utf8_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context::services
