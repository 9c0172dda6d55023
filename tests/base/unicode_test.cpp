/*
 * Checks the Unicode helpers: per-code-point property predicates, splitting at white space, full
 * lower-case mapping, UTF-8 validation and lossy repair, UTF-16 length, and random version 4
 * UUIDs. The parameterized tables give one code point per row with its expected properties, and
 * the plain tests use fixed strings.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "base/uuid.h"

namespace pellucor {
namespace {


// One table row. The five flags follow the order given in the columns comment below.
struct CaseAndWordCase {
  const char* name;
  char32_t c;
  bool alphabetic, uppercase, lowercase, numeric, word;
};

class CaseAndWordProperties : public ::testing::TestWithParam<CaseAndWordCase> {};

// U+0301 and U+034F are marks, so they are word characters without being letters. U+093E is a mark
// that still counts as alphabetic. U+00B2 is numeric but not a word character, because word
// characters take only Nd digits. U+2167, U+24B6 and U+00AA get case through Other_Uppercase and
// Other_Lowercase. 0x110000 lies past the last code point and must be false for every property.
TEST_P(CaseAndWordProperties, MatchesTheUnicodeDefinitions) {
  const CaseAndWordCase& p = GetParam();
  EXPECT_EQ(unicode::is_alphabetic(p.c), p.alphabetic);
  EXPECT_EQ(unicode::is_uppercase(p.c), p.uppercase);
  EXPECT_EQ(unicode::is_lowercase(p.c), p.lowercase);
  EXPECT_EQ(unicode::is_numeric(p.c), p.numeric);
  EXPECT_EQ(unicode::is_word_char(p.c), p.word);
}

// Columns: alphabetic, uppercase, lowercase, numeric, word character (Alphabetic, M, Nd, Pc).
INSTANTIATE_TEST_SUITE_P(
    Table, CaseAndWordProperties,
    ::testing::Values(
        CaseAndWordCase{"ascii_letter", U'a', true, false, true, false, true},
        CaseAndWordCase{"ascii_digit", U'7', false, false, false, true, true},
        CaseAndWordCase{"underscore_is_connector", U'_', false, false, false, false, true},
        CaseAndWordCase{"undertie_is_connector", U'\u203F', false, false, false, false, true},
        CaseAndWordCase{"hyphen", U'-', false, false, false, false, false},
        CaseAndWordCase{"combining_acute_is_word", U'\u0301', false, false, false, false, true},
        CaseAndWordCase{"grapheme_joiner_is_mark_not_letter", U'\u034F', false, false, false, false, true},
        CaseAndWordCase{"devanagari_vowel_sign_is_alphabetic", U'\u093E', true, false, false, false, true},
        CaseAndWordCase{"superscript_two_is_numeric_not_word", U'\u00B2', false, false, false, true, false},
        CaseAndWordCase{"roman_numeral_is_alphabetic", U'\u2167', true, true, false, true, true},
        CaseAndWordCase{"circled_capital_a", U'\u24B6', true, true, false, false, true},
        CaseAndWordCase{"feminine_ordinal_is_lowercase", U'\u00AA', true, false, true, false, true},
        CaseAndWordCase{"arabic_indic_digit", U'\u0663', false, false, false, true, true},
        CaseAndWordCase{"kelvin_sign", U'\u212A', true, true, false, false, true},
        CaseAndWordCase{"cjk_extension_b", U'\U00020000', true, false, false, false, true},
        CaseAndWordCase{"variation_selector_in_plane_14", U'\U000E0100', false, false, false, false, true},
        CaseAndWordCase{"euro_sign", U'\u20AC', false, false, false, false, false},
        CaseAndWordCase{"beyond_unicode", static_cast<char32_t>(0x110000), false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading, trailing and repeated separators yield no empty pieces, so an all-blank text gives an
// empty vector.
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
  // Underscore is a word character, as the table shows, but neither alphabetic nor numeric.
  EXPECT_FALSE(unicode::is_alphanumeric(U'_'));
  EXPECT_FALSE(unicode::is_alphabetic(0x0301));  // combining acute is a mark, not a letter
}

struct PropertyCase {
  const char* name;
  char32_t cp;
  bool alphabetic;
  bool numeric;
};

// Makes gtest print the case name instead of the raw struct bytes.
void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class UnicodeProperties : public ::testing::TestWithParam<PropertyCase> {};

// U+0F71 has a nonzero combining class and is still alphabetic, while the Tibetan mark U+0F3E is
// neither. The plane-2 ideograph shows the tables reach beyond the Basic Multilingual Plane, and
// the unassigned U+E0000 is false for both properties.
TEST_P(UnicodeProperties, FollowTheUnicodeDefinitions) {
  EXPECT_EQ(unicode::is_alphabetic(GetParam().cp), GetParam().alphabetic);
  EXPECT_EQ(unicode::is_numeric(GetParam().cp), GetParam().numeric);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnicodeProperties,
                         ::testing::Values(PropertyCase{"latin_letter", U'q', true, false},
                                           PropertyCase{"devanagari_vowel_sign", U'\u093E', true, false},
                                           PropertyCase{"tibetan_vowel_sign_with_combining_class", U'\u0F71', true,
                                                        false},
                                           PropertyCase{"tibetan_mark_that_is_no_letter", U'\u0F3E', false, false},
                                           PropertyCase{"circled_letter", U'\u24B6', true, false},
                                           PropertyCase{"combining_grave", U'\u0300', false, false},
                                           PropertyCase{"roman_numeral_is_both", U'\u2163', true, true},
                                           PropertyCase{"cjk_ideograph", U'\u4E00', true, false},
                                           PropertyCase{"last_plane_two_ideograph", U'\U0002A6DF', true, false},
                                           PropertyCase{"unassigned", U'\U000E0000', false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Full mappings apply: İ becomes i followed by a combining dot above, two code points. Σ becomes σ
// even at the end of a word, as in ΟΔΟΣ to οδος.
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
  // Each broken sequence, whether the two-byte truncated one or the lone \xFF, becomes one U+FFFD,
  // and the valid bytes around it are kept.
  EXPECT_EQ(to_valid_utf8_lossy("a\xE2\x82z\xFF"), "a\uFFFDz\uFFFD");
}

// The lengths a page's script counts: one unit per character up to U+FFFF, two above.
TEST(Utf8Test, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("plain"), 5u);
  EXPECT_EQ(utf16_length("caf\xC3\xA9"), 4u);               // two-byte character
  EXPECT_EQ(utf16_length("\xE2\x82\xAC\xEF\xBF\xBD"), 2u);  // three-byte characters
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80ok"), 4u);        // a pair, then ASCII
  // The embedded NUL counts as one unit, so the length comes from the string's size, not from a
  // terminator.
  EXPECT_EQ(utf16_length(std::string("a\0b", 3)), 3u);
}

// A version 4 UUID is 36 characters in 8-4-4-4-12 groups. Index 14 holds the version digit 4 and
// index 19 the variant digit, one of 8, 9, a or b. Two calls differing is a probabilistic check of
// randomness.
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
