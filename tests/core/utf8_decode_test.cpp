/*
 * Walks decode_utf8_at over each table string; each call returns one code point and moves pos
 * forward. The code points are then re-encoded with append_utf8, and the bytes must equal
 * to_valid_utf8_lossy of the same text. So both functions must agree on where replacements go and
 * how many there are.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace pellucor {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<char32_t> code_points;
};

class DecodeUtf8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, YieldsCodePointsAndReplacesIllFormedBytes) {
  const std::string& text = GetParam().text;
  std::vector<char32_t> got;
  std::size_t pos = 0;
  while (pos < text.size()) got.push_back(decode_utf8_at(text, pos));
  EXPECT_EQ(got, GetParam().code_points);
  std::string back;
  for (const char32_t c : got) append_utf8(back, c);
  EXPECT_EQ(back, to_valid_utf8_lossy(text));
}

// A truncated sequence gives one replacement for all of its bytes. The surrogate and overlong
// forms give one replacement per byte, since they are rejected at their first or second byte and
// each leftover byte is then taken alone.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    ::testing::Values(DecodeCase{"ascii", "ab", {U'a', U'b'}},
                      DecodeCase{"two_three_four_bytes", "\u00E9\u20AC\U0001F600", {0xE9, 0x20AC, 0x1F600}},
                      DecodeCase{"lone_continuation", "\x80z", {0xFFFD, U'z'}},
                      DecodeCase{"truncated_sequence", "\xE2\x82", {0xFFFD}},
                      DecodeCase{"surrogate_is_ill_formed", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
                      DecodeCase{"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
