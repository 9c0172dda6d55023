/*
 * Table tests for the Unicode property predicates, white-space trimming and simple lowercasing.
 * Each PropertyCase row gives the expected answer of all six predicates for one code point. The
 * code points sit where the properties part ways: marks, letter numbers, connector punctuation,
 * and space-like characters that are not White_Space. Trim cases check both ends and each end
 * alone, and show that ill-formed bytes are left in place. to_lower_simple maps each code point to
 * exactly one other.
 */
#include "core/unicode_props.h"

#include <gtest/gtest.h>

#include <string>

namespace pellucor {
namespace {

struct PropertyCase {
  const char* name;
  char32_t c;
  // The six flags follow the column order named above the table.
  bool white_space, alphabetic, uppercase, lowercase, numeric, word;
};

class UnicodeProperty : public ::testing::TestWithParam<PropertyCase> {};

// In this table, is_word_char holds for letters, combining marks, decimal digits and connector
// punctuation. It does not hold for superscript two, which is numeric without being a decimal
// digit.
TEST_P(UnicodeProperty, MatchesTheUnicodeDefinitions) {
  const PropertyCase& p = GetParam();
  EXPECT_EQ(is_white_space(p.c), p.white_space);
  EXPECT_EQ(is_alphabetic(p.c), p.alphabetic);
  EXPECT_EQ(is_uppercase(p.c), p.uppercase);
  EXPECT_EQ(is_lowercase(p.c), p.lowercase);
  EXPECT_EQ(is_numeric(p.c), p.numeric);
  EXPECT_EQ(is_word_char(p.c), p.word);
}

// Columns: white space, alphabetic, uppercase, lowercase, numeric, word character.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeProperty,
    ::testing::Values(
        PropertyCase{"ascii_letter", U'a', false, true, false, true, false, true},
        PropertyCase{"underscore_is_connector", U'_', false, false, false, false, false, true},
        PropertyCase{"undertie_is_connector", U'\u203F', false, false, false, false, false, true},
        PropertyCase{"next_line_is_white_space", U'\u0085', true, false, false, false, false, false},
        PropertyCase{"no_break_space", U'\u00A0', true, false, false, false, false, false},
        PropertyCase{"mongolian_vowel_separator_is_not", U'\u180E', false, false, false, false, false, false},
        PropertyCase{"zero_width_space_is_not", U'\u200B', false, false, false, false, false, false},
        PropertyCase{"ideographic_space", U'\u3000', true, false, false, false, false, false},
        PropertyCase{"combining_acute_is_word", U'\u0301', false, false, false, false, false, true},
        PropertyCase{"devanagari_vowel_sign_is_alphabetic", U'\u093E', false, true, false, false, false, true},
        PropertyCase{"superscript_two_is_numeric_not_word", U'\u00B2', false, false, false, false, true, false},
        PropertyCase{"roman_numeral_is_alphabetic", U'\u2167', false, true, true, false, true, true},
        PropertyCase{"circled_capital_a", U'\u24B6', false, true, true, false, false, true},
        PropertyCase{"feminine_ordinal_is_lowercase", U'\u00AA', false, true, false, true, false, true},
        PropertyCase{"arabic_indic_digit", U'\u0663', false, false, false, false, true, true},
        PropertyCase{"kelvin_sign", U'\u212A', false, true, true, false, false, true},
        PropertyCase{"euro_sign", U'\u20AC', false, false, false, false, false, false},
        PropertyCase{"beyond_unicode", static_cast<char32_t>(0x110000), false, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string text;
  std::string both, start, end;
};

class WhiteSpaceTrim : public ::testing::TestWithParam<TrimCase> {};

// Ideographic space, no-break space, paragraph separator and NEL are all trimmed, while zero width
// space is kept at either end.
TEST_P(WhiteSpaceTrim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().both);
  EXPECT_EQ(trim_start_white_space(GetParam().text), GetParam().start);
  EXPECT_EQ(trim_end_white_space(GetParam().text), GetParam().end);
}

// The text ends in a lone lead byte of a two-byte sequence. Trimming stops there and keeps the
// byte instead of replacing it.
INSTANTIATE_TEST_SUITE_P(
    Table, WhiteSpaceTrim,
    ::testing::Values(TrimCase{"empty", "", "", "", ""},
                      TrimCase{"only_space", " \r\n\t", "", "", ""},
                      TrimCase{"unicode_spaces", "\u3000\u00A0a b\u2029\u0085", "a b", "a b\u2029\u0085", "\u3000\u00A0a b"},
                      TrimCase{"zero_width_space_stays", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B"},
                      TrimCase{"ill_formed_end_is_kept", " a\xC3", "a\xC3", "a\xC3", " a\xC3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimpleLowercaseTest, MapsOneCodePointToOne) {
  EXPECT_EQ(to_lower_simple("ÀÉ KELVIN \u212A İ"), "àé kelvin k i");
  EXPECT_EQ(to_lower_simple("a\xFF"), "a\uFFFD");
}

}  // namespace
}  // namespace pellucor
