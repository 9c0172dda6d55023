#include "core/unicode.h"

#include <gtest/gtest.h>

namespace pellucor {
namespace {

struct PropertyCase {
  const char* name;
  char32_t cp;
  bool white_space;
  bool alphabetic;
  bool numeric;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class UnicodeProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(UnicodeProperties, FollowTheUnicodeDefinitions) {
  EXPECT_EQ(is_white_space(GetParam().cp), GetParam().white_space);
  EXPECT_EQ(is_alphabetic(GetParam().cp), GetParam().alphabetic);
  EXPECT_EQ(is_numeric(GetParam().cp), GetParam().numeric);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeProperties,
    ::testing::Values(PropertyCase{"space", U' ', true, false, false},
                      PropertyCase{"next_line", U'\u0085', true, false, false},
                      PropertyCase{"no_break_space", U'\u00A0', true, false, false},
                      PropertyCase{"ideographic_space", U'\u3000', true, false, false},
                      PropertyCase{"zero_width_space_is_not_white", U'\u200B', false, false, false},
                      PropertyCase{"file_separator_is_not_white", U'\u001C', false, false, false},
                      PropertyCase{"latin_letter", U'q', false, true, false},
                      PropertyCase{"devanagari_vowel_sign_is_alphabetic", U'\u093E', false, true, false},
                      PropertyCase{"combining_grave_is_not", U'\u0300', false, false, false},
                      PropertyCase{"roman_numeral_is_both", U'\u2163', false, true, true},
                      PropertyCase{"superscript_two_is_numeric", U'\u00B2', false, false, true},
                      PropertyCase{"arabic_indic_digit", U'\u0663', false, false, true},
                      PropertyCase{"cjk_ideograph", U'\u4E00', false, true, false},
                      PropertyCase{"underscore", U'_', false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitWhiteSpace, ReturnsTheRunsBetweenWhiteSpace) {
  EXPECT_EQ(split_white_space("  a\u00A0bc\u2029\xFF "), (std::vector<std::string_view>{"a", "bc", "\xFF"}));
  EXPECT_TRUE(split_white_space(" \t\n").empty());
}

struct LowerCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const LowerCase& c, std::ostream* os) { *os << c.name; }

class ToLowerFull : public ::testing::TestWithParam<LowerCase> {};

TEST_P(ToLowerFull, UsesTheFullMapping) { EXPECT_EQ(to_lower_full(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ToLowerFull,
    ::testing::Values(LowerCase{"ascii", "BUDGET Plan", "budget plan"},
                      LowerCase{"dotted_capital_i_expands", "\xC4\xB0", "i\xCC\x87"},
                      LowerCase{"final_sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
                      LowerCase{"lone_sigma_is_not_final", "\xCE\xA3", "\xCF\x83"},
                      LowerCase{"invalid_utf8_becomes_replacement", "A\xFF", "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
