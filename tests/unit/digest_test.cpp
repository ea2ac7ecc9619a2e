/*
 * Checks sha256 and base64_encode against fixed answers, one table of rows for each. The first
 * table runs both in a row, text to digest to base64, so a failure there can come from either; the
 * second feeds bytes straight to the encoder and tells the two apart.
 */
#include "context/services/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvisk::context::services {
namespace {

struct hash_row {
  const char* name;
  std::string data;
  const char* base64_digest;
};

class sha256_test : public testing::TestWithParam<hash_row> {};

TEST_P(sha256_test, hashes_as_a_policy_names_it) {
  auto digest = sha256(GetParam().data);
  // ASSERT rather than EXPECT: a failed digest ends the test here, before value() is read from a
  // result that has none.
  ASSERT_TRUE(digest.ok()) << digest.message();
  EXPECT_EQ(base64_encode(digest.value()), GetParam().base64_digest);
}

// The long row repeats four characters of three UTF-8 bytes each, 12 bytes, 40 times: 480 bytes,
// which is seven whole 64-byte SHA-256 blocks and half of an eighth.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    rows, sha256_test,
    testing::Values(
        hash_row{"empty", "", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        hash_row{"abc", "abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        hash_row{"sentence", "The quick brown fox jumps over the lazy dog",
                 "16j7swfXgJRpypq8sAguT41WUeRtPNt2LQLQvzfJ5ZI="},
        // UTF-8 over several blocks
        hash_row{"long_utf8", repeated("填报表单", 40),
                 "tYbdIH7NewgNHixBDe+GrZulqBWSvUA2N6ai7sSdMgI="}),
    [](const auto& info) { return std::string(info.param.name); });

struct base64_row {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* encoded;
};

class base64_test : public testing::TestWithParam<base64_row> {};

TEST_P(base64_test, encodes_on_one_line_with_padding) {
  EXPECT_EQ(base64_encode(GetParam().bytes), GetParam().encoded);
}

// Gives the bytes 0, 1, 2 and so on. 64 of them make 21 groups of three and one byte over, so the
// encoding has 22 groups of four, 88 characters, and ends in "==".
std::vector<std::uint8_t> first_bytes(int count) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    rows, base64_test,
    testing::Values(base64_row{"empty", {}, ""}, base64_row{"one_byte", {'f'}, "Zg=="},
                    base64_row{"two_bytes", {'f', 'o'}, "Zm8="},
                    base64_row{"three_bytes", {'f', 'o', 'o'}, "Zm9v"},
                    // Longer than a line of MIME's base64: still one line.
                    base64_row{"no_line_breaks", first_bytes(64),
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMD"
                               "EyMzQ1Njc4OTo7PD0+Pw=="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::context::services
