/*
 * Checks `is_sensitive_code` against two tables of single tokens: one the function must flag, one
 * it must leave alone. It also checks `redact_sensitive_codes` on whole texts. Each flagged token
 * there becomes "[REDACTED_ID]", the punctuation and white space around it stay in place, and a
 * record is added for every swap. The lambda passed to each instantiation turns a case's name into
 * its gtest name, so names must be unique, valid identifiers within their suite.
 */
#include "pipeline/code_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellucor::pipeline {
namespace {

// One row of the token tables: `name` becomes the gtest parameter name and `redacted` is the
// expected result of `is_sensitive_code`.
struct TokenCase {
  const char* name;
  std::string token;
  bool redacted;
};

// Without this overload gtest would print the struct as raw bytes, so a failing row would show no
// readable label; with it, the row's name is shown.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class SensitiveCode : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SensitiveCode, DecidesLikeTheWordTests) {
  // Streaming the token into the failure message shows which input was misjudged, even when the
  // name alone is unclear.
  EXPECT_EQ(is_sensitive_code(GetParam().token), GetParam().redacted) << GetParam().token;
}

// Several rows sit on a border with a row of the Kept table: "covid2019" against "covid19", eight
// digits against seven, a typographic apostrophe against an ASCII one.
INSTANTIATE_TEST_SUITE_P(
    Redacted, SensitiveCode,
    ::testing::Values(TokenCase{"mixed_code", "AB123456", true}, TokenCase{"eight_digits", "20240115", true},
                      TokenCase{"leading_zero", "0123", true}, TokenCase{"digit_groups", "123-456-789", true},
                      TokenCase{"slashed_date", "12/05/2024", true}, TokenCase{"ampersand", "AT&T", true},
                      TokenCase{"capitalised_word_with_digit", "Invoice9", true},
                      TokenCase{"alternating", "X1Y2Z3", true}, TokenCase{"typographic_apostrophe", "don\u2019t", true},
                      TokenCase{"en_dash_years", "2019\u20132020", true},
                      TokenCase{"lower_nine_bytes", "covid2019", true}, TokenCase{"euro_word", "\u20ACuro", true},
                      TokenCase{"underscore_digits", "12_34_56", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept tokens include amounts, links, addresses, bracketed placeholders and the empty string, none
// of which may be flagged.
INSTANTIATE_TEST_SUITE_P(
    Kept, SensitiveCode,
    ::testing::Values(TokenCase{"ordinal", "21st", false}, TokenCase{"version", "V3.2", false},
                      TokenCase{"file_name", "report2024.pdf", false}, TokenCase{"year", "2024", false},
                      TokenCase{"seven_digits", "1234567", false}, TokenCase{"four_digit_groups", "12-34", false},
                      TokenCase{"one_digit_short", "Zoom1", false}, TokenCase{"lower_seven_bytes", "covid19", false},
                      TokenCase{"four_bytes_upper", "A123", false}, TokenCase{"dollar_amount", "$1,250.00", false},
                      TokenCase{"pound_amount", "\u00A3300", false}, TokenCase{"percentage", "12.5%", false},
                      TokenCase{"ascii_apostrophe", "don't", false}, TokenCase{"dashes", "----", false},
                      TokenCase{"stars", "****", false}, TokenCase{"placeholder", "[PERSON_12]", false},
                      TokenCase{"link", "https://x.io/a1b2c3d4", false},
                      TokenCase{"www_link", "www.a1b2c3d4.com", false}, TokenCase{"address", "a1b2c3d4@x.io", false},
                      TokenCase{"short", "a1$", false}, TokenCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// `originals` lists the tokens expected in the records, in the order they occur in the text.
struct TextCase {
  const char* name;
  std::string text;
  std::string redacted;
  std::vector<std::string> originals;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RedactText : public ::testing::TestWithParam<TextCase> {};

// The records vector starts empty, so after the call it holds exactly the replacements made for
// this text.
TEST_P(RedactText, ReplacesTokensOnlyAndRecordsThem) {
  std::vector<PiiReplacement> records;
  EXPECT_EQ(redact_sensitive_codes(GetParam().text, records), GetParam().redacted);
  std::vector<std::string> originals;
  for (const auto& r : records) {
    originals.push_back(r.original);
    EXPECT_EQ(r.replacement, "[REDACTED_ID]");
    EXPECT_EQ(r.category, "SENSITIVE_CODE");
    // The test requires every record from this function to carry a start and end of 0.
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.end, 0u);
  }
  // The comparison is in order, and an empty expected list means the call must add no record at
  // all.
  EXPECT_EQ(originals, GetParam().originals);
}

// In "(AB123456)." the brackets and the full stop stay around the replacement and only "AB123456"
// is recorded; in "ab\xFFcd" the whole run, ill-formed byte included, is redacted as one token.
INSTANTIATE_TEST_SUITE_P(
    Table, RedactText,
    ::testing::Values(TextCase{"punctuation_stays_around", "(AB123456).", "([REDACTED_ID]).", {"AB123456"}},
                      TextCase{"bracketed_placeholder_stays", "([EMAIL]) and [PHONE],", "([EMAIL]) and [PHONE],", {}},
                      TextCase{"white_space_untouched",
                               " \tID\u00A0AB123456\r\n0123 x",
                               " \tID\u00A0[REDACTED_ID]\r\n[REDACTED_ID] x",
                               {"AB123456", "0123"}},
                      TextCase{"quotes_and_braces", "\"{X1Y2Z3}\"!", "\"{[REDACTED_ID]}\"!", {"X1Y2Z3"}},
                      TextCase{"only_punctuation", "((( ...", "((( ...", {}}, TextCase{"empty", "", "", {}},
                      TextCase{"ill_formed_byte_is_a_symbol",
                               "ab\xFF"
                               "cd",
                               "[REDACTED_ID]",
                               {"ab\xFF"
                                "cd"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline
