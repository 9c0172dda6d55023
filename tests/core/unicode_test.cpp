#include "core/unicode.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "core/uuid.h"

namespace pellucor {
namespace {



struct PropertyCase {
  const char* name;
  char32_t c;
  bool alphabetic, uppercase, lowercase, numeric, word;
};

class UnicodeProperty : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(UnicodeProperty, MatchesTheUnicodeDefinitions) {
  const PropertyCase& p = GetParam();
  EXPECT_EQ(unicode::is_alphabetic(p.c), p.alphabetic);
  EXPECT_EQ(unicode::is_uppercase(p.c), p.uppercase);
  EXPECT_EQ(unicode::is_lowercase(p.c), p.lowercase);
  EXPECT_EQ(unicode::is_numeric(p.c), p.numeric);
  EXPECT_EQ(unicode::is_word_char(p.c), p.word);
}

// Columns: alphabetic, uppercase, lowercase, numeric, word character (Alphabetic, M, Nd, Pc).
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeProperty,
    ::testing::Values(
        PropertyCase{"ascii_letter", U'a', true, false, true, false, true},
        PropertyCase{"ascii_digit", U'7', false, false, false, true, true},
        PropertyCase{"underscore_is_connector", U'_', false, false, false, false, true},
        PropertyCase{"undertie_is_connector", U'\u203F', false, false, false, false, true},
        PropertyCase{"hyphen", U'-', false, false, false, false, false},
        PropertyCase{"combining_acute_is_word", U'\u0301', false, false, false, false, true},
        PropertyCase{"grapheme_joiner_is_mark_not_letter", U'\u034F', false, false, false, false, true},
        PropertyCase{"devanagari_vowel_sign_is_alphabetic", U'\u093E', true, false, false, false, true},
        PropertyCase{"superscript_two_is_numeric_not_word", U'\u00B2', false, false, false, true, false},
        PropertyCase{"roman_numeral_is_alphabetic", U'\u2167', true, true, false, true, true},
        PropertyCase{"circled_capital_a", U'\u24B6', true, true, false, false, true},
        PropertyCase{"feminine_ordinal_is_lowercase", U'\u00AA', true, false, true, false, true},
        PropertyCase{"arabic_indic_digit", U'\u0663', false, false, false, true, true},
        PropertyCase{"kelvin_sign", U'\u212A', true, true, false, false, true},
        PropertyCase{"cjk_extension_b", U'\U00020000', true, false, false, false, true},
        PropertyCase{"variation_selector_in_plane_14", U'\U000E0100', false, false, false, false, true},
        PropertyCase{"euro_sign", U'\u20AC', false, false, false, false, false},
        PropertyCase{"beyond_unicode", static_cast<char32_t>(0x110000), false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
