/*
 * Pins how Windows paths are split, classified, normalized, joined and resolved, from strings
 * alone: even the working folder is passed in. Each path row runs through seven tests, so one row
 * states all the answers for its path. The join rows go through both join and resolve with one
 * fixed working folder, which sets the two side by side, and the last table gives each row a
 * folder of its own. Much turns on the root: a drive, a share or a leading separator decides where
 * dot-dot stops and whether a path is absolute.
 */
#include "framework/windows_path.h"

#include <gtest/gtest.h>

namespace tarvisk::framework::windows_path {
namespace {

struct path_row {
  const char* name;
  const char* path;
  // The last component, with trailing separators ignored; empty when nothing follows the root, as
  // for a bare share.
  const char* basename;
  // Separators come out as backslashes, but doubled ones and dot components inside stay, as in
  // a\\b for the mixed relative row. A single component without a root gives a dot, and a root
  // gives the root.
  const char* dirname;
  // Runs from the last dot of the last component, dot included. A leading dot starts no extension:
  // .profile has none and .config.bak has .bak, while a name that ends in a dot gives that dot.
  const char* extname;
  // Needs a drive with a separator after it, or a share: C:cars and \srv still depend on a current
  // folder or drive.
  bool absolute;
  bool rooted;  // has_root
  // A trailing separator is kept as a single one, and a path that cancels out becomes a dot.
  // Dot-dot is dropped at a root but stays at the start of a relative path: a\..\..\b gives ..\b.
  const char* normalized;
};

class windows_path_test : public testing::TestWithParam<path_row> {};

TEST_P(windows_path_test, basename) { EXPECT_EQ(basename(GetParam().path), GetParam().basename); }
TEST_P(windows_path_test, dirname) { EXPECT_EQ(dirname(GetParam().path), GetParam().dirname); }
TEST_P(windows_path_test, extname) { EXPECT_EQ(extname(GetParam().path), GetParam().extname); }
TEST_P(windows_path_test, is_absolute) {
  EXPECT_EQ(is_absolute(GetParam().path), GetParam().absolute);
}
TEST_P(windows_path_test, has_root) { EXPECT_EQ(has_root(GetParam().path), GetParam().rooted); }
TEST_P(windows_path_test, normalize) {
  EXPECT_EQ(normalize(GetParam().path), GetParam().normalized);
}
// A normalized path is read the same way as the path it came from.
TEST_P(windows_path_test, normalize_keeps_the_root) {
  // Guards against a normal form that turns into another kind of path: .\C:x keeps its dot, since
  // C:x alone would read as relative to drive C.
  std::string normalized = normalize(GetParam().path);
  EXPECT_EQ(is_absolute(normalized), GetParam().absolute);
  EXPECT_EQ(has_root(normalized), GetParam().rooted);
  // Normalizing twice must change nothing, so a caller may pass a path that is already normal.
  EXPECT_EQ(normalize(normalized), normalized);
}

// Two leading separators make a share only with both a server and a share name after them:
// \\server\share is absolute, while \\server falls back to a path rooted on the current drive, and
// so does a path with three leading separators.
INSTANTIATE_TEST_SUITE_P(
    rows, windows_path_test,
    testing::Values(
        // name, path, basename, dirname, extname, absolute, rooted, normalized
        path_row{"empty", "", "", ".", "", false, false, "."},
        // drives
        path_row{"drive_root", R"(C:\)", "", R"(C:\)", "", true, true, R"(C:\)"},
        path_row{"drive_root_forward_slash", "C:/", "", R"(C:\)", "", true, true, R"(C:\)"},
        path_row{"drive_alone", "C:", "", "C:", "", false, true, "C:."},
        path_row{"drive_relative", R"(C:cars\c70.json)", "c70.json", "C:cars", ".json", false,
                 true, R"(C:cars\c70.json)"},
        path_row{"drive_relative_dot_dot", R"(C:..\x)", "x", "C:..", "", false, true,
                 R"(C:..\x)"},
        path_row{"drive_letter_case_kept", "c:/Yard/Cars/", "Cars", R"(c:\Yard)", "", true,
                 true, R"(c:\Yard\Cars\)"},
        path_row{"plain_file", R"(C:\srv\cars\c70.json)", "c70.json", R"(C:\srv\cars)", ".json",
                 true, true, R"(C:\srv\cars\c70.json)"},
        path_row{"under_the_drive_root", R"(C:\srv)", "srv", R"(C:\)", "", true, true,
                 R"(C:\srv)"},
        path_row{"no_unc_after_a_drive", R"(C:\\server\share)", "share", R"(C:\\server)", "",
                 true, true, R"(C:\server\share)"},
        path_row{"component_like_a_drive_keeps_its_dot", R"(.\C:x)", "C:x", ".", "", false,
                 false, R"(.\C:x)"},
        path_row{"digit_is_no_drive", R"(1:\x)", "x", "1:", "", false, false, R"(1:\x)"},
        // mixed and repeated separators
        path_row{"mixed_separators", R"(C:\srv/cars\\c70.json)", "c70.json", R"(C:\srv\cars)",
                 ".json", true, true, R"(C:\srv\cars\c70.json)"},
        path_row{"relative_mixed", "a//b\\/c.txt", "c.txt", R"(a\\b)", ".txt", false, false,
                 R"(a\b\c.txt)"},
        // rooted on the current drive
        path_row{"root_only", R"(\)", "", R"(\)", "", false, true, R"(\)"},
        path_row{"rooted", R"(\srv\x.txt)", "x.txt", R"(\srv)", ".txt", false, true,
                 R"(\srv\x.txt)"},
        path_row{"rooted_forward_slash", "/srv", "srv", R"(\)", "", false, true, R"(\srv)"},
        path_row{"three_leading_separators", R"(\\\srv\x)", "x", R"(\\\srv)", "", false, true,
                 R"(\srv\x)"},
        path_row{"server_without_share", R"(\\server)", "server", R"(\)", "", false, true,
                 R"(\server)"},
        path_row{"server_with_separator_only", R"(\\server\)", "server", R"(\)", "", false,
                 true, R"(\server\)"},
        // UNC shares
        path_row{"unc_root", R"(\\server\share)", "", R"(\\server\share\)", "", true, true,
                 R"(\\server\share\)"},
        path_row{"unc_file", "//server/share/cars/c70.json", "c70.json",
                 R"(\\server\share\cars)", ".json", true, true,
                 R"(\\server\share\cars\c70.json)"},
        path_row{"unc_repeated_separator_before_share", R"(\\server\\share\x)", "x",
                 R"(\\server\share\)", "", true, true, R"(\\server\share\x)"},
        path_row{"unc_names_kept", R"(\\Yard-01\Reports$\)", "", R"(\\Yard-01\Reports$\)", "",
                 true, true, R"(\\Yard-01\Reports$\)"},
        path_row{"unc_dot_dot_above_the_share", R"(\\server\share\..\..\x)", "x",
                 R"(\\server\share\..\..)", "", true, true, R"(\\server\share\x)"},
        path_row{"verbatim_drive", R"(\\?\C:\x)", "x", R"(\\?\C:\)", "", true, true,
                 R"(\\?\C:\x)"},
        // dot components
        path_row{"dot_dot_above_drive_root", R"(C:\..\..)", "..", R"(C:\..)", "", true, true,
                 R"(C:\)"},
        path_row{"dot_dot_above_rooted", R"(\a\..\..)", "..", R"(\a\..)", "", false, true,
                 R"(\)"},
        path_row{"dot_dot_inside", R"(C:\a\b\..\c\.\d)", "d", R"(C:\a\b\..\c\.)", "", true,
                 true, R"(C:\a\c\d)"},
        path_row{"dot_dot_above_relative", R"(a\..\..\b)", "b", R"(a\..\..)", "", false, false,
                 R"(..\b)"},
        path_row{"dot_dot_to_nothing", "a/..", "..", "a", "", false, false, "."},
        path_row{"trailing_dot_dot_separator", "C:/a/b/../", "..", R"(C:\a\b)", "", true, true,
                 R"(C:\a\)"},
        path_row{"dot", ".", ".", ".", "", false, false, "."},
        path_row{"dot_separator", R"(.\)", ".", ".", "", false, false, R"(.\)"},
        path_row{"dot_dot", "..", "..", ".", "", false, false, ".."},
        // extensions and dot files
        path_row{"relative_single", "report.pdf", "report.pdf", ".", ".pdf", false, false,
                 "report.pdf"},
        path_row{"dot_file", R"(C:\Users\u\.profile)", ".profile", R"(C:\Users\u)", "", true,
                 true, R"(C:\Users\u\.profile)"},
        path_row{"dot_file_with_extension", ".config.bak", ".config.bak", ".", ".bak", false,
                 false, ".config.bak"},
        path_row{"ends_with_dot", "notes.", "notes.", ".", ".", false, false, "notes."},
        path_row{"double_extension", R"(D:logs.tar.gz)", "logs.tar.gz", "D:", ".gz", false,
                 true, R"(D:logs.tar.gz)"},
        path_row{"dot_in_a_folder_name", R"(C:\v1.2\readme)", "readme", R"(C:\v1.2)", "", true,
                 true, R"(C:\v1.2\readme)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(windows_path_basename, strips_a_matching_extension_only) {
  EXPECT_EQ(basename(R"(C:\srv\c70.json)", ".json"), "c70");
  EXPECT_EQ(basename(R"(C:\srv\c70.json)", ".txt"), "c70.json");
  EXPECT_EQ(basename(R"(C:\srv\.json)", ".json"), ".json");  // nothing would be left
  // The suffix is plain text and needs no dot: json is cut once the trailing separator is ignored,
  // and the dot stays behind.
  EXPECT_EQ(basename("C:/srv/c70.json/", "json"), "c70.");
  EXPECT_EQ(basename(R"(\\server\share)", "share"), "");  // a share is no component
}

// The same pieces seen two ways: join glues them in order and normalizes the text, resolve follows
// them like a series of folder changes.
struct join_row {
  const char* name;
  std::vector<std::string> pieces;
  // A drive after the first piece is only text here: a, C:\srv and b give a\C:\srv\b. A share
  // needs its two leading separators in one piece; a lone separator followed by /server/share
  // gives a path rooted on the current drive.
  const char* joined;
  // A later drive takes over, so a, C:\srv and b give C:\srv\b. A rooted piece keeps the drive or
  // share in force, and a trailing separator is dropped unless it belongs to the root.
  const char* resolved;  // from the working folder D:\work\yard
};

class windows_path_join_test : public testing::TestWithParam<join_row> {};

TEST_P(windows_path_join_test, join) { EXPECT_EQ(join(GetParam().pieces), GetParam().joined); }
TEST_P(windows_path_join_test, resolve) {
  // The resolved column counts on this very folder: relative pieces start below it, and so does
  // d:cars, while C:cars starts at the root of C.
  EXPECT_EQ(resolve(GetParam().pieces, R"(D:\work\yard)"), GetParam().resolved);
}

// Drive letters match without regard to case, and the spelling already in force is kept: c:\a then
// C:b gives c:\a\b. A piece for another drive discards what came before, so E:\a then C:b gives
// C:\b.
INSTANTIATE_TEST_SUITE_P(
    rows, windows_path_join_test,
    testing::Values(
        join_row{"nothing", {}, ".", R"(D:\work\yard)"},
        join_row{"only_empty_pieces", {"", ""}, ".", R"(D:\work\yard)"},
        join_row{"relative_pieces", {"cars", "c70", "report.pdf"}, R"(cars\c70\report.pdf)",
                 R"(D:\work\yard\cars\c70\report.pdf)"},
        join_row{"separators_at_the_joins", {"a/", "/b\\", "c/"}, R"(a\b\c\)", R"(D:\b\c)"},
        join_row{"empty_piece_skipped", {"a", "", "b"}, R"(a\b)", R"(D:\work\yard\a\b)"},
        join_row{"relative_dot_dot", {"..", "x"}, R"(..\x)", R"(D:\work\x)"},
        join_row{"drive_in_the_middle", {"a", R"(C:\srv)", "b"}, R"(a\C:\srv\b)",
                 R"(C:\srv\b)"},
        join_row{"component_like_a_drive", {"x", "..", "C:y"}, R"(.\C:y)", R"(C:\y)"},
        join_row{"drive_dot_dot", {R"(C:\srv\cars)", "..", "..", ".."}, R"(C:\)", R"(C:\)"},
        join_row{"drive_root_only", {"C:/"}, R"(C:\)", R"(C:\)"},
        // rooted pieces land on the drive in force
        join_row{"rooted_on_the_current_drive", {R"(\srv)", "x"}, R"(\srv\x)", R"(D:\srv\x)"},
        join_row{"rooted_after_another_drive", {R"(C:\srv)", R"(\x)"}, R"(C:\srv\x)",
                 R"(C:\x)"},
        join_row{"rooted_after_a_lone_drive", {"C:a", R"(\x)"}, R"(C:a\x)", R"(C:\x)"},
        // drive-relative pieces
        join_row{"drive_relative_on_the_current_drive", {"d:cars"}, "d:cars",
                 R"(D:\work\yard\cars)"},
        join_row{"drive_relative_on_another_drive", {"C:cars"}, "C:cars", R"(C:\cars)"},
        join_row{"lone_other_drive", {"C:"}, "C:.", R"(C:\)"},
        join_row{"same_drive_pieces", {R"(c:\a)", "C:b"}, R"(c:\a\C:b)", R"(c:\a\b)"},
        join_row{"piece_for_another_drive_skipped", {R"(E:\a)", "C:b"}, R"(E:\a\C:b)",
                 R"(C:\b)"},
        // UNC shares
        join_row{"unc_completed_by_the_next_piece", {R"(\\server)", "share", "x"},
                 R"(\\server\share\x)", R"(\\server\share\x)"},
        join_row{"separators_meeting_at_a_join", {"\\", "server", "share"}, R"(\server\share)",
                 R"(D:\server\share)"},
        join_row{"separators_meeting_in_one_join", {"/", "/server/share"}, R"(\server\share)",
                 R"(D:\server\share)"},
        join_row{"unc_dot_dot", {R"(\\server\share\a)", "..", "..", ".."},
                 R"(\\server\share\)", R"(\\server\share\)"},
        join_row{"rooted_after_a_share", {R"(\\srv\sh\a)", R"(\x)"}, R"(\\srv\sh\a\x)",
                 R"(\\srv\sh\x)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct resolve_row {
  const char* name;
  std::vector<std::string> pieces;
  const char* cwd;
  const char* resolved;
};

class windows_path_resolve_test : public testing::TestWithParam<resolve_row> {};

TEST_P(windows_path_resolve_test, resolve) {
  EXPECT_EQ(resolve(GetParam().pieces, GetParam().cwd), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    rows, windows_path_resolve_test,
    testing::Values(
        resolve_row{"from_a_drive_root", {"c70.txt"}, R"(C:\)", R"(C:\c70.txt)"},
        resolve_row{"trailing_separator_of_the_cwd", {}, R"(C:\work\)", R"(C:\work)"},
        resolve_row{"drive_letter_without_case", {"c:x"}, R"(C:\work)", R"(C:\work\x)"},
        resolve_row{"other_drive_relative", {"E:x", ".."}, R"(C:\work)", R"(E:\)"},
        resolve_row{"from_a_share", {"..", ".."}, R"(\\server\share\dir)",
                    R"(\\server\share\)"},
        resolve_row{"rooted_from_a_share", {R"(\x)"}, R"(\\server\share\dir)",
                    R"(\\server\share\x)"},
        resolve_row{"drive_from_a_share", {"C:x"}, R"(\\server\share\dir)", R"(C:\x)"},
        resolve_row{"cwd_with_forward_slashes", {"x"}, "C:/work/yard", R"(C:\work\yard\x)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework::windows_path
