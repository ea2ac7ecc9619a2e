/*
 * Checks two ways of finding a MIME type: content_type_from_data looks at the bytes,
 * content_type_from_name at the file name alone. Each has its own row type, parameterised test and
 * table. A data row can also carry a platform_difference, which expected_here weighs against the
 * common expectation, so one table serves platforms whose system libraries disagree.
 */
#include "context/services/content_type.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform_difference.h"

namespace tarvisk::context::services {
namespace {

struct data_row {
  const char* name;
  std::string bytes;
  std::string expected;
  // Empty by default, so a row states a difference only where there is one.
  std::optional<platform_difference> differs{};
};
void PrintTo(const data_row& row, std::ostream* os) { *os << row.name; }

class content_type_from_data_test : public testing::TestWithParam<data_row> {};

TEST_P(content_type_from_data_test, sniffs_the_bytes) {
  const data_row& row = GetParam();
  // The function takes unsigned bytes, while std::string holds char; the cast views the same
  // memory, which row.bytes keeps alive during the call.
  const auto* data = reinterpret_cast<const unsigned char*>(row.bytes.data());
  EXPECT_EQ(content_type_from_data({data, row.bytes.size()}), expected_here(row.expected, row.differs))
      << (row.differs ? row.differs->reason : "");
}

constexpr char kPage[] =
    "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Tarvisk</title></head>"
    "<body></body></html>\r\n";
// Contains zero bytes, so its length must be passed along: built from the pointer alone, the
// string would end after 8 bytes. sizeof counts 17 with the closing zero, and the row subtracts 1
// to get the 16 that belong to the data.
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

// The binary row gives its length of 5 for a similar reason: it starts with a zero byte and would
// otherwise be the empty row again.
INSTANTIATE_TEST_SUITE_P(
    rows, content_type_from_data_test,
    testing::Values(
        data_row{"html", kPage, "text/html"},
        data_row{"png", std::string(kPngStart, sizeof kPngStart - 1), "image/png"},
        data_row{"pdf", "%PDF-1.7\n", "application/pdf"},
        data_row{"plain_text", "plain words\n", "text/plain"},
        data_row{"binary", std::string("\x00\x01\x02\xff\xfe", 5), "application/octet-stream"},
        data_row{"empty", "", "application/x-zerosize",
                 platform_difference{"application/octet-stream",
                                     "FindMimeFromData has no type of its own for no bytes; "
                                     "GIO names it application/x-zerosize"}}),
    [](const testing::TestParamInfo<data_row>& info) { return info.param.name; });

struct name_row {
  const char* name;
  const char* file_name;
  std::string expected;
};
void PrintTo(const name_row& row, std::ostream* os) { *os << row.file_name; }

class content_type_from_name_test : public testing::TestWithParam<name_row> {};

TEST_P(content_type_from_name_test, reads_the_extension) {
  // The names are plain text and need no file behind them, as the extension decides.
  EXPECT_EQ(content_type_from_name(GetParam().file_name), GetParam().expected);
}

// The svg type is expected with and without a folder in front.
INSTANTIATE_TEST_SUITE_P(
    rows, content_type_from_name_test,
    testing::Values(name_row{"svg", "logo.svg", "image/svg+xml"},
                    name_row{"svg_in_folder", "img/logo.svg", "image/svg+xml"},
                    name_row{"html", "index.html", "text/html"}),
    [](const testing::TestParamInfo<name_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context::services
