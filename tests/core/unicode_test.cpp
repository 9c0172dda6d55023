#include "core/unicode.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "core/uuid.h"

namespace pellucor {
namespace {



TEST(UnicodeTest, SplitsAtUnicodeWhiteSpaceOnly) {
  // NBSP, ideographic space and NEL separate words; ZERO WIDTH SPACE (not White_Space) does not.
  EXPECT_EQ(unicode::split_whitespace(" a\u00A0b\u3000c\u0085d e\u200Bf \t"),
            (std::vector<std::string_view>{"a", "b", "c", "d", "e\u200Bf"}));
  EXPECT_TRUE(unicode::split_whitespace(" \n\t ").empty());
}

TEST(UnicodeTest, CharacterClasses) {
  EXPECT_TRUE(unicode::is_alphabetic(U'é'));
  EXPECT_TRUE(unicode::is_alphabetic(U'Ⅻ'));  // Nl counts as alphabetic
  EXPECT_TRUE(unicode::is_numeric(U'²'));     // No
  EXPECT_TRUE(unicode::is_numeric(U'٣'));     // Nd
  EXPECT_FALSE(unicode::is_alphanumeric(U'_'));
  EXPECT_FALSE(unicode::is_alphabetic(0x0301));  // combining acute is a mark, not a letter
}

TEST(UnicodeTest, FullLowerCaseMapping) {
  EXPECT_EQ(unicode::to_lower("BUDGET Ärger"), "budget ärger");
  EXPECT_EQ(unicode::to_lower("İ"), "i\u0307");
  EXPECT_EQ(unicode::to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(unicode::to_lower("Σ"), "σ");
}

TEST(Utf8Test, ValidationAndLossyRepair) {
  EXPECT_TRUE(is_valid_utf8("plain ascii and ü and 😀"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abcdefgh\xE2\x82"));  // truncated after the ASCII fast path
  EXPECT_EQ(to_valid_utf8_lossy("a\xE2\x82z\xFF"), "a\uFFFDz\uFFFD");
}

TEST(UuidTest, VersionFourLowerCaseHyphenated) {
  const std::string a = new_uuid_v4(), b = new_uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

}  // namespace
}  // namespace pellucor
