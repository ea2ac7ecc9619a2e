/*
 * Checks path functions that work on text alone, with "/" as the separator. One table gives each
 * path its expected parts and normalized form; a second runs the same pieces through join and
 * resolve, to show where the two part ways.
 */
#include "framework/posix_path.h"

#include <gtest/gtest.h>

namespace tarvisk::framework::posix_path {
namespace {

// One path with the expected answer of every single-path function, so a row also shows how they
// differ: for "/srv/cars/" the basename is "cars", yet the normalized form keeps the final
// separator.
struct path_row {
  const char* name;
  const char* path;
  const char* basename;
  const char* dirname;
  const char* extname;
  bool absolute;
  const char* normalized;
};

class posix_path_test : public testing::TestWithParam<path_row> {};

TEST_P(posix_path_test, basename) { EXPECT_EQ(basename(GetParam().path), GetParam().basename); }
TEST_P(posix_path_test, dirname) { EXPECT_EQ(dirname(GetParam().path), GetParam().dirname); }
TEST_P(posix_path_test, extname) { EXPECT_EQ(extname(GetParam().path), GetParam().extname); }
TEST_P(posix_path_test, is_absolute) {
  EXPECT_EQ(is_absolute(GetParam().path), GetParam().absolute);
}
TEST_P(posix_path_test, normalize) {
  EXPECT_EQ(normalize(GetParam().path), GetParam().normalized);
}

// basename and dirname cut the text without resolving dots: "a/b/../c/./d" has the dirname
// "a/b/../c/.", while normalize gives "a/c/d". A ".." that climbs past the start is dropped under
// the root but kept in a relative path, so "a/../../b" becomes "../b". A leading dot starts no
// extension, hence "" for ".profile" but ".bak" for ".config.bak".
INSTANTIATE_TEST_SUITE_P(
    rows, posix_path_test,
    testing::Values(
        // name, path, basename, dirname, extname, absolute, normalized
        path_row{"empty", "", "", ".", "", false, "."},
        path_row{"root", "/", "", "/", "", true, "/"},
        path_row{"repeated_root", "///", "", "/", "", true, "/"},
        path_row{"plain_file", "/srv/cars/c70.json", "c70.json", "/srv/cars", ".json", true,
                 "/srv/cars/c70.json"},
        path_row{"trailing_separator", "/srv/cars/", "cars", "/srv", "", true, "/srv/cars/"},
        path_row{"under_the_root", "/srv", "srv", "/", "", true, "/srv"},
        path_row{"relative_single", "report.pdf", "report.pdf", ".", ".pdf", false,
                 "report.pdf"},
        path_row{"repeated_separators", "a//b///c.txt", "c.txt", "a//b", ".txt", false,
                 "a/b/c.txt"},
        path_row{"dot_file", "/home/u/.profile", ".profile", "/home/u", "", true,
                 "/home/u/.profile"},
        path_row{"dot_file_with_extension", ".config.bak", ".config.bak", ".", ".bak", false,
                 ".config.bak"},
        path_row{"ends_with_dot", "notes.", "notes.", ".", ".", false, "notes."},
        path_row{"double_extension", "logs.tar.gz", "logs.tar.gz", ".", ".gz", false,
                 "logs.tar.gz"},
        path_row{"dot", ".", ".", ".", "", false, "."},
        path_row{"dot_dot", "..", "..", ".", "", false, ".."},
        path_row{"dot_dot_above_root", "/../..", "..", "/..", "", true, "/"},
        path_row{"dot_dot_inside", "a/b/../c/./d", "d", "a/b/../c/.", "", false, "a/c/d"},
        path_row{"dot_dot_above_relative", "a/../../b", "b", "a/../..", "", false, "../b"},
        path_row{"dot_dot_to_nothing", "a/..", "..", "a", "", false, "."},
        path_row{"dot_slash", "./", ".", ".", "", false, "./"},
        path_row{"trailing_dot_dot_slash", "/a/b/../", "..", "/a/b", "", true, "/a/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(posix_path_basename, strips_a_matching_extension_only) {
  EXPECT_EQ(basename("/srv/c70.json", ".json"), "c70");
  EXPECT_EQ(basename("/srv/c70.json", ".txt"), "c70.json");
  EXPECT_EQ(basename("/srv/.json", ".json"), ".json");  // nothing would be left
  // The trailing separator is ignored before the suffix is compared, and the suffix is plain text
  // that needs no dot, so the dot stays behind.
  EXPECT_EQ(basename("/srv/c70.json/", "json"), "c70.");
}

struct join_row {
  const char* name;
  std::vector<std::string> pieces;
  const char* joined;
  const char* resolved;  // from the working folder /work/yard
};

class posix_path_join_test : public testing::TestWithParam<join_row> {};

TEST_P(posix_path_join_test, join) { EXPECT_EQ(join(GetParam().pieces), GetParam().joined); }
// The working folder is passed in, which keeps the results independent of where the tests run.
TEST_P(posix_path_join_test, resolve) {
  EXPECT_EQ(resolve(GetParam().pieces, "/work/yard"), GetParam().resolved);
}

// join treats an absolute piece like any other, while resolve starts again from it: "a", "/srv",
// "b" joins to "a/srv/b" but resolves to "/srv/b". resolve also drops a final separator that join
// keeps, as "a/b/c/" against "/b/c" shows. Empty pieces add nothing to either, and with no other
// piece join gives "." and resolve the working folder.
INSTANTIATE_TEST_SUITE_P(
    rows, posix_path_join_test,
    testing::Values(
        join_row{"nothing", {}, ".", "/work/yard"},
        join_row{"only_empty_pieces", {"", ""}, ".", "/work/yard"},
        join_row{"relative_pieces", {"cars", "c70", "report.pdf"}, "cars/c70/report.pdf",
                 "/work/yard/cars/c70/report.pdf"},
        join_row{"absolute_in_the_middle", {"a", "/srv", "b"}, "a/srv/b", "/srv/b"},
        join_row{"separators_at_the_joins", {"a/", "/b/", "c/"}, "a/b/c/", "/b/c"},
        join_row{"dot_dot_pieces", {"/srv/cars", "..", "..", ".."}, "/", "/"},
        join_row{"relative_dot_dot", {"..", "x"}, "../x", "/work/x"},
        join_row{"root_only", {"/"}, "/", "/"},
        join_row{"empty_piece_skipped", {"a", "", "b"}, "a/b", "/work/yard/a/b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework::posix_path
