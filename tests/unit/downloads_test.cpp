/*
 * Checks the text side of downloads, without an engine or a disk: cleaning a suggested name,
 * finding one that is free, and wording progress and results. Which names are taken comes in as a
 * callback, so the tests answer from a set. Names are compared as bytes, as length limits and
 * broken UTF-8 show only there.
 */
#include "framework/downloads.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarvisk::framework {
namespace {

// The suggested name is a std::string so that it can hold a NUL byte; that row gives the length,
// 7, because a plain literal would end at the NUL.
struct name_row {
  const char* name;
  std::string suggested;
  std::string saved;
};

class clean_download_name_test : public testing::TestWithParam<name_row> {};

TEST_P(clean_download_name_test, saves_inside_the_folder) {
  const name_row& row = GetParam();
  const std::string saved = clean_download_name(row.suggested);
  EXPECT_EQ(saved, row.saved);
  // Whatever came in, the name stays one entry of the folder.
  EXPECT_EQ(saved.find('/'), std::string::npos);
  // These rules hold for whatever row is added later, even one whose expected name was written
  // down wrongly.
  EXPECT_NE(saved, "..");
  EXPECT_FALSE(saved.empty());
}

// ASCII control characters and refused punctuation turn into one "_" each, and so does each byte
// that is not valid UTF-8: the overlong slash is two bytes and gives "__". A C1 control such as
// U+0085 is dropped instead. Some literals are split in two because a hex escape would swallow a
// following letter like "b" as one more digit.
INSTANTIATE_TEST_SUITE_P(
    rows, clean_download_name_test,
    testing::Values(
        // kept as they are
        name_row{"plain", "report.csv", "report.csv"},
        name_row{"inner_spaces_and_dots", "fleet report v1.2.csv", "fleet report v1.2.csv"},
        name_row{"chinese", "检修报告.csv", "检修报告.csv"},
        // paths: only the last component counts
        name_row{"parent_folders", "../../.bashrc", "bashrc"},
        name_row{"absolute", "/etc/passwd", "passwd"},
        name_row{"backslashes", "..\\..\\Windows\\win.ini", "win.ini"},
        name_row{"mixed_separators", "a\\b/../c.txt", "c.txt"},
        name_row{"trailing_separator", "reports/", "download"},
        // nothing left
        name_row{"empty", "", "download"},
        name_row{"dot", ".", "download"},
        name_row{"dot_dot", "..", "download"},
        name_row{"spaces", "   ", "download"},
        name_row{"only_controls", "\x01\x02", "__"},
        // hidden or trailing dots and spaces
        name_row{"hidden", ".profile", "profile"},
        name_row{"trailing_dots", "report.csv. . ", "report.csv"},
        // control characters and what file systems refuse
        name_row{"newline_and_tab", "re\nport\t.csv", "re_port_.csv"},
        name_row{"nul", std::string("a\0b.csv", 7), "a_b.csv"},
        name_row{"delete", "a\x7f.txt", "a_.txt"},
        name_row{"c1_control", "a\xc2\x85" "b.txt", "ab.txt"},
        name_row{"refused_punctuation", "q1: \"sales\" <draft>|?*.csv", "q1_ _sales_ _draft____.csv"},
        // bytes that are not UTF-8, and an overlong slash
        name_row{"invalid_utf8", "\xff\xfe.csv", "__.csv"},
        name_row{"overlong_slash", "a\xc0\xaf" "b", "a__b"},
        // too long: cut, the extension kept, never inside a character
        name_row{"long_ascii", std::string(300, 'a') + ".csv", std::string(196, 'a') + ".csv"},
        name_row{"long_two_byte", [] {
                   // 150 characters of two bytes each and the extension make 304 bytes, well over
                   // the limit, though only 154 characters.
                   std::string s;
                   for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
                   return s + ".csv";
                 }(),
                 [] {
                   // 98 characters of two bytes are 196 bytes, and ".csv" brings the name to 200,
                   // the same total as in the ASCII row.
                   std::string s;
                   for (int i = 0; i < 98; ++i) s += "\xc3\xa9";
                   return s + ".csv";
                 }()}),
    [](const testing::TestParamInfo<name_row>& info) { return std::string(info.param.name); });

// Holds the names that exist already, final or partial, and the pair expected for them.
struct unique_row {
  const char* name;
  std::string wanted;
  std::set<std::string> taken;
  std::string final;
  std::string partial;
};

class choose_download_names_test : public testing::TestWithParam<unique_row> {};

TEST_P(choose_download_names_test, never_takes_a_taken_name) {
  const unique_row& row = GetParam();
  // The same callback is asked about final and partial names. A number is usable only when both of
  // its names are free.
  auto names = choose_download_names(row.wanted, [&](const std::string& n) {
    return row.taken.count(n) > 0;
  });
  // The result is empty when no name was found, so it is checked before it is dereferenced.
  ASSERT_TRUE(names);
  EXPECT_EQ(names->final, row.final);
  EXPECT_EQ(names->partial, row.partial);
}

// The number goes before the extension, and ".tar.gz" counts as one: logs.tar.gz becomes logs
// (1).tar.gz. With report.csv and report (1).csv both taken, the search moves on to 2.
INSTANTIATE_TEST_SUITE_P(
    rows, choose_download_names_test,
    testing::Values(
        unique_row{"free", "report.csv", {}, "report.csv", ".report.csv.part"},
        unique_row{"taken_once", "report.csv", {"report.csv"}, "report (1).csv",
                   ".report (1).csv.part"},
        unique_row{"taken_twice", "report.csv", {"report.csv", "report (1).csv"},
                   "report (2).csv", ".report (2).csv.part"},
        // a download still running holds its partial name
        unique_row{"partial_taken", "report.csv", {".report.csv.part"}, "report (1).csv",
                   ".report (1).csv.part"},
        unique_row{"no_extension", "README", {"README"}, "README (1)", ".README (1).part"},
        unique_row{"tar_archive", "logs.tar.gz", {"logs.tar.gz"}, "logs (1).tar.gz",
                   ".logs (1).tar.gz.part"}),
    [](const testing::TestParamInfo<unique_row>& info) { return std::string(info.param.name); });

// With every name taken the search has to end with no result, not run on forever.
TEST(choose_download_names, gives_up_when_every_number_is_taken) {
  EXPECT_FALSE(choose_download_names("a.txt", [](const std::string&) { return true; }));
  EXPECT_FALSE(free_download_name("a.txt", [](const std::string&) { return true; }));
}

// Returns a single name instead of a pair. The original and number 1 are taken here, so number 2
// is the answer.
TEST(free_download_name, looks_at_the_final_name_only) {
  std::set<std::string> taken{"report.csv", "report (1).csv"};
  EXPECT_EQ(free_download_name("report.csv", [&](const std::string& n) { return taken.count(n) > 0; }),
            "report (2).csv");
}

// An empty total means that the size is unknown, which is not the same input as a total of 0.
struct progress_row {
  const char* name;
  std::uint64_t received;
  std::optional<std::uint64_t> total;
  text_language language;
  std::string text;
};

class download_progress_test : public testing::TestWithParam<progress_row> {};

TEST_P(download_progress_test, says_bytes_and_percentage) {
  const progress_row& row = GetParam();
  EXPECT_EQ(download_progress_text(row.received, row.total, row.language), row.text);
}

// Percentages are cut, not rounded: 1234567 of 3456789 is 35.7% and reads 35%, and 999 of 100000
// reads 0%. A total of 0 is worded like an unknown one, as it has no percentage. 999950 bytes
// would round to 1000.0 kB, so the text moves up to 1.0 MB.
INSTANTIATE_TEST_SUITE_P(
    rows, download_progress_test,
    testing::Values(
        progress_row{"known_size", 1234567, 3456789, text_language::en, "1.2 MB of 3.5 MB (35%)"},
        progress_row{"known_size_zh", 1234567, 3456789, text_language::zh,
                     "1.2 MB / 3.5 MB (35%)"},
        progress_row{"unknown_size", 1234567, std::nullopt, text_language::en, "1.2 MB"},
        progress_row{"zero_size", 10, 0, text_language::en, "10 B"},
        progress_row{"complete", 2048, 2048, text_language::en, "2.0 kB of 2.0 kB (100%)"},
        progress_row{"bytes", 999, 100000, text_language::en, "999 B of 100.0 kB (0%)"},
        progress_row{"rounds_up_a_unit", 999950, std::nullopt, text_language::en, "1.0 MB"}),
    [](const testing::TestParamInfo<progress_row>& info) { return std::string(info.param.name); });

// A cancelled download arrives as a failure, but its text says only that it was cancelled.
TEST(download_texts, say_how_it_ended) {
  EXPECT_EQ(download_done_text(3456789, text_language::en), "Done · 3.5 MB");
  EXPECT_EQ(download_done_text(3456789, text_language::zh), "已完成 · 3.5 MB");
  EXPECT_EQ(download_failed_text(download_failure::network, text_language::en),
            "Failed: network error");
  EXPECT_EQ(download_failed_text(download_failure::cancelled, text_language::zh), "已取消");
  EXPECT_EQ(download_action_label(download_action::show_in_folder, text_language::en),
            "Show in folder");
  EXPECT_EQ(download_action_label(download_action::retry, text_language::zh), "重试");
}

}  // namespace
}  // namespace tarvisk::framework
