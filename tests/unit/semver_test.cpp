/*
 * Version strings go through parse_semver and come out either as a semver or as a message that
 * says what is wrong. The accepted table compares the parsed parts and then writes them back, so
 * parsing must lose nothing of the input. The refused table compares the whole message, which
 * fixes both its wording and which fault is reported when a string has several. Each row is a
 * separate case and none depends on another.
 */
#include "context/semver.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarvisk::context {
namespace {

struct accepted_row {
  const char* name;
  const char* input;
  // Filled in order: major, minor, patch, the pre-release identifiers, the build identifiers.
  // Identifiers are compared as text, which is how "001" keeps its zeros.
  semver expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace.
// Without it a failing case would show the struct's raw bytes in place of the version.
void PrintTo(const accepted_row& row, std::ostream* os) { *os << row.input; }

class semver_accepted_test : public testing::TestWithParam<accepted_row> {};

TEST_P(semver_accepted_test, parses_and_writes_back) {
  const accepted_row& row = GetParam();
  const result<semver> parsed = parse_semver(row.input);
  // Stops the case here on a refusal, so that value() below is read only from a successful result,
  // and shows the parser's message.
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(parsed.value(), row.expected);
  // The text must come back exactly as it went in. "1.0.0+001.0" may not turn into "1.0.0+1.0",
  // for example.
  EXPECT_EQ(parsed.value().to_string(), row.input);
}

// The largest number is 2^64 - 1, and its literal needs the u suffix because no signed 64-bit type
// holds it. A leading zero matters only in a purely numeric pre-release identifier: "0" and "0a"
// pass, and build identifiers such as "001" are free of the rule. The first hyphen after the patch
// opens the pre-release and later ones belong to identifiers, so "0.x-y-z.--" gives "0", "x-y-z"
// and "--". In "1.0.0+-" the plus comes first, so the hyphen is build metadata.
INSTANTIATE_TEST_SUITE_P(
    rows, semver_accepted_test,
    testing::Values(
        // accepted
        accepted_row{"shipped_version", "0.1.0", {0, 1, 0, {}, {}}},
        accepted_row{"all_zero", "0.0.0", {0, 0, 0, {}, {}}},
        accepted_row{"largest_numbers",
                     "18446744073709551615.18446744073709551615.1",
                     {18446744073709551615u, 18446744073709551615u, 1, {}, {}}},
        accepted_row{"pre_release", "1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
        accepted_row{"pre_release_zero_and_hyphens",
                     "1.0.0-0.x-y-z.--",
                     {1, 0, 0, {"0", "x-y-z", "--"}, {}}},
        accepted_row{"pre_release_alphanumeric_with_leading_zero",
                     "1.0.0-0a.00b",
                     {1, 0, 0, {"0a", "00b"}, {}}},
        accepted_row{"build_with_leading_zeros", "1.0.0+001.0", {1, 0, 0, {}, {"001", "0"}}},
        accepted_row{"pre_release_and_build",
                     "1.0.0-rc.1+build-5.sha.0a1",
                     {1, 0, 0, {"rc", "1"}, {"build-5", "sha", "0a1"}}},
        accepted_row{"hyphen_in_build", "1.0.0+-", {1, 0, 0, {}, {"-"}}}),
    [](const testing::TestParamInfo<accepted_row>& info) { return info.param.name; });

struct refused_row {
  const char* name;
  const char* input;
  // The complete message, with the input quoted inside it as given, even when that holds a line
  // break.
  const char* expected;
};
void PrintTo(const refused_row& row, std::ostream* os) { *os << row.input; }

class semver_refused_test : public testing::TestWithParam<refused_row> {};

// A change to the wording of a parser message must be made in the table as well, since the texts
// are compared in full.
TEST_P(semver_refused_test, names_the_reason) {
  const refused_row& row = GetParam();
  const result<semver> parsed = parse_semver(row.input);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.message(), row.expected);
}

// Several rows fix the order of the checks. "01.0.0-01" breaks the leading-zero rule twice and the
// major version is the one named; " 1.0.0" is reported for its whitespace, not for a major version
// that is no number. 18446744073709551616 is one above the largest accepted number. A separator
// with nothing behind it, as in "1.0.0-" or "1.0.0+", counts as one empty identifier. Only the
// first plus separates, so "+a+b" leaves the single identifier "a+b", refused for the plus inside
// it.
INSTANTIATE_TEST_SUITE_P(
    rows, semver_refused_test,
    testing::Values(
        // refused
        refused_row{"empty", "", "invalid version \"\": it is empty"},
        refused_row{"leading_v", "v1.0.0",
                    "invalid version \"v1.0.0\": it must not begin with \"v\""},
        refused_row{"leading_space", " 1.0.0",
                    "invalid version \" 1.0.0\": it contains whitespace"},
        refused_row{"trailing_newline", "1.0.0\n",
                    "invalid version \"1.0.0\n\": it contains whitespace"},
        refused_row{"two_parts", "1.0", "invalid version \"1.0\": expected major.minor.patch"},
        refused_row{"four_parts", "1.0.0.0",
                    "invalid version \"1.0.0.0\": expected major.minor.patch"},
        refused_row{"empty_minor", "1..0", "invalid version \"1..0\": minor version is empty"},
        refused_row{"letter_in_patch", "1.0.x",
                    "invalid version \"1.0.x\": patch version \"x\" is not a number"},
        refused_row{"major_leading_zero", "01.0.0",
                    "invalid version \"01.0.0\": major version has a leading zero"},
        refused_row{"minor_leading_zero", "1.00.0",
                    "invalid version \"1.00.0\": minor version has a leading zero"},
        refused_row{"major_overflow", "18446744073709551616.0.0",
                    "invalid version \"18446744073709551616.0.0\": major version is larger than "
                    "18446744073709551615"},
        refused_row{"core_checked_before_pre_release", "01.0.0-01",
                    "invalid version \"01.0.0-01\": major version has a leading zero"},
        refused_row{"empty_pre_release", "1.0.0-",
                    "invalid version \"1.0.0-\": pre-release has an empty identifier"},
        refused_row{"empty_pre_release_identifier", "1.0.0-a..b",
                    "invalid version \"1.0.0-a..b\": pre-release has an empty identifier"},
        refused_row{"pre_release_leading_zero", "1.0.0-rc.01",
                    "invalid version \"1.0.0-rc.01\": pre-release identifier \"01\" has a leading "
                    "zero"},
        refused_row{"pre_release_underscore", "1.0.0-a_b",
                    "invalid version \"1.0.0-a_b\": pre-release identifier \"a_b\" holds a "
                    "character other than 0-9, A-Z, a-z and '-'"},
        refused_row{"pre_release_non_ascii", "1.0.0-ä",
                    "invalid version \"1.0.0-ä\": pre-release identifier \"ä\" holds a character "
                    "other than 0-9, A-Z, a-z and '-'"},
        refused_row{"empty_build", "1.0.0+",
                    "invalid version \"1.0.0+\": build metadata has an empty identifier"},
        refused_row{"second_plus", "1.0.0+a+b",
                    "invalid version \"1.0.0+a+b\": build metadata identifier \"a+b\" holds a "
                    "character other than 0-9, A-Z, a-z and '-'"}),
    [](const testing::TestParamInfo<refused_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context
