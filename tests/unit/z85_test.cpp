/*
 * Checks a Z85 encoder against fixed vectors, and the invoke keys for their length, alphabet and
 * newness. The encoder turns each four bytes into five characters and refuses input that leaves a
 * partial group.
 */
#include "context/z85.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/invoke_key.h"

namespace tarvisk::context {
namespace {

struct z85_row {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // Holds no value when the length is not a multiple of four; empty input is a success with empty
  // text.
  std::optional<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
// bytes.
void PrintTo(const z85_row& row, std::ostream* os) { *os << row.name; }

class z85_test : public testing::TestWithParam<z85_row> {};

TEST_P(z85_test, encodes) { EXPECT_EQ(z85_encode(GetParam().bytes), GetParam().expected); }

// Each group is one big-endian number written in base 85: 0xFFFFFFFF is 4294967295, whose digits
// 82, 23, 54, 12 and 0 read %nSc0.
INSTANTIATE_TEST_SUITE_P(
    rows, z85_test,
    testing::Values(
        // The reference vectors of the Z85 specification.
        z85_row{"hello_world", {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
        z85_row{"key_of_32_bytes",
                {0x8E, 0x0B, 0xDD, 0x69, 0x76, 0x28, 0xB9, 0x1D, 0x8F, 0x24, 0x55,
                 0x87, 0xEE, 0x95, 0xC5, 0xB0, 0x4D, 0x48, 0x96, 0x3F, 0x79, 0x25,
                 0x98, 0x77, 0xB4, 0x9C, 0xD9, 0x06, 0x3A, 0xEA, 0xD3, 0xB7},
                "JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6"},
        // The ends of the range.
        z85_row{"zeros", {0, 0, 0, 0}, "00000"},
        z85_row{"ones", {0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
        z85_row{"empty", {}, ""},
        // Only whole groups of four.
        z85_row{"three_bytes", {1, 2, 3}, std::nullopt},
        z85_row{"five_bytes", {1, 2, 3, 4, 5}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(invoke_key_test, is_twenty_z85_characters_and_new_each_time) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // A set drops repeats, so eight entries at the end mean eight different keys.
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = draw_invoke_key();
    ASSERT_TRUE(key.ok()) << key.message();
    ASSERT_EQ(key.value().size(), 20u);
    EXPECT_EQ(key.value().find_first_not_of(alphabet), std::string::npos) << key.value();
    keys.insert(key.value());
  }
  EXPECT_EQ(keys.size(), 8u);
}

}  // namespace
}  // namespace tarvisk::context
