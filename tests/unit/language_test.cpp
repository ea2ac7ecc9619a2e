/*
 * Checks by table how a POSIX locale name becomes a language tag, and how a list of tags becomes
 * the names of spelling dictionaries. Each row goes through its function once and the result is
 * compared whole, so letter case and order count too. A name without a language must give an empty
 * tag.
 */
#include "framework/language.h"

#include <gtest/gtest.h>

namespace tarvisk::framework {
namespace {

struct locale_row {
  const char* name;
  const char* locale;
  const char* tag;
};

class locale_tag_test : public testing::TestWithParam<locale_row> {};

TEST_P(locale_tag_test, converts_posix_locale_names) {
  // Encoding and modifier fall away and the underscore becomes a hyphen: de_AT.ISO-8859-15@euro
  // gives de-AT.
  EXPECT_EQ(locale_to_language_tag(GetParam().locale), GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(
    rows, locale_tag_test,
    testing::Values(
        // converted
        locale_row{"language_only", "de", "de"},
        locale_row{"language_and_region", "zh_CN", "zh-CN"},
        locale_row{"with_encoding", "en_US.UTF-8", "en-US"},
        locale_row{"with_modifier", "de_AT.ISO-8859-15@euro", "de-AT"},
        locale_row{"three_letter_language", "fil_PH", "fil-PH"},
        locale_row{"numeric_region", "es_419", "es-419"},
        locale_row{"windows_name", "zh-CN", "zh-CN"},
        locale_row{"windows_script", "zh-Hant-TW", "zh-HANT-TW"},
        // not a language
        locale_row{"c_locale", "C", ""}, locale_row{"c_utf8", "C.UTF-8", ""},
        locale_row{"posix", "POSIX", ""}, locale_row{"empty", "", ""},
        locale_row{"one_letter", "x", ""}, locale_row{"not_letters", "12_AB", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct spelling_row {
  const char* name;
  std::vector<std::string> tags;
  // One name for each tag, in the same order: de-AT, de gives de_AT, de. An empty list of tags
  // still gives one name, en_US.
  std::vector<std::string> dictionaries;
};

class spelling_test : public testing::TestWithParam<spelling_row> {};

TEST_P(spelling_test, names_the_dictionaries_of_the_users_languages) {
  EXPECT_EQ(spelling_languages(GetParam().tags), GetParam().dictionaries);
}

INSTANTIATE_TEST_SUITE_P(
    rows, spelling_test,
    testing::Values(
        spelling_row{"region", {"de-AT", "de"}, {"de_AT", "de"}},
        spelling_row{"several", {"zh-CN", "en-US"}, {"zh_CN", "en_US"}},
        // the C locale: English
        spelling_row{"none", {}, {"en_US"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
