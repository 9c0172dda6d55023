// The twenty rules on their own: what each pattern takes and leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/scrubber.h"
#include "support/shared_scrubber.h"

namespace pellucor::pipeline {
namespace {

// Every test in this file reaches the rules through this one accessor, so all cases run against
// the Scrubber that testing::shared_scrubber returns.
const Scrubber& scrubber() { return testing::shared_scrubber(); }

// One table row: a rule, an input text and the substrings that rule's find_all must yield. The
// name doubles as the gtest case name through the generator lambda, so it must be unique and made
// of letters, digits and underscores.
struct RuleCase {
  const char* name;
  Rule rule;
  std::string text;
  // An empty vector asserts that the rule finds nothing in the text.
  std::vector<std::string> matches;  // whole matches, left to right
};

// gtest calls this to print the parameter in failure output; printing only the name keeps long or
// multi-line texts out of the message.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleMatches : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleMatches, TakeExactlyTheseTexts) {
  const std::string& text = GetParam().text;
  std::vector<std::string> got;
  // Each MatchSpan holds byte offsets into text and is cut out as [start, end). For example, "ssn
  // 123-45-6789." gives the span 4..15, which is "123-45-6789".
  for (const MatchSpan& m : scrubber().rule(GetParam().rule).find_all(text)) {
    got.push_back(text.substr(m.start, m.end - m.start));
  }
  // The whole vector is compared, so a missing match, an extra match or a change in order each
  // fails the case.
  EXPECT_EQ(got, GetParam().matches);
}

// The rows pin both sides of each pattern's edges. The phone rule may match inside a longer digit
// run, as the two digit-run rows expect, while the SSN rule must not match when another digit
// comes before it. Email needs letters in the last label, card numbers need a leading digit other
// than 1, and lowercase postcodes are refused.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, RuleMatches,
    ::testing::Values(
        RuleCase{"email_plain", Rule::Email, "mail jo.x+1@mail.example.co.uk now", {"jo.x+1@mail.example.co.uk"}},
        RuleCase{"email_needs_tld_letters", Rule::Email, "a@b.1", {}},
        RuleCase{"phone_dashes", Rule::Phone, "555-123-4567", {"555-123-4567"}},
        RuleCase{"phone_parentheses", Rule::Phone, "(555) 123-4567", {"(555) 123-4567"}},
        RuleCase{"phone_country_one", Rule::Phone, "+1 555 123 4567", {"+1 555 123 4567"}},
        RuleCase{"phone_inside_digit_run", Rule::Phone, "x234567890123", {"2345678901"}},
        RuleCase{"phone_takes_leading_one", Rule::Phone, "x123456789012", {"12345678901"}},
        RuleCase{"ssn", Rule::Ssn, "ssn 123-45-6789.", {"123-45-6789"}},
        RuleCase{"ssn_not_inside_longer_run", Rule::Ssn, "1123-45-6789", {}},
        RuleCase{"card_spaced", Rule::CreditCard, "4111 1111 1111 1111", {"4111 1111 1111 1111"}},
        RuleCase{"card_solid", Rule::CreditCard, "4111111111111111", {"4111111111111111"}},
        RuleCase{"card_amex", Rule::CreditCard, "3782 822463 10005", {}},
        RuleCase{"card_not_starting_with_one", Rule::CreditCard, "1111111111111111", {}},
        RuleCase{"ip_valid", Rule::Ip, "host 192.168.0.1:80", {"192.168.0.1"}},
        RuleCase{"ip_octet_too_large", Rule::Ip, "999.1.1.1", {}},
        RuleCase{"intl_phone_uk", Rule::InternationalPhone, "+44 (0)20 7946 0958", {"+44 (0)20 7946 0958"}},
        RuleCase{"intl_phone_double_zero", Rule::InternationalPhone, "0049 30 1234567", {"0049 30 1234567"}},
        RuleCase{"postcode_upper", Rule::UkPostcode, "SW1A 1AA", {"SW1A 1AA"}},
        RuleCase{"postcode_lower_not", Rule::UkPostcode, "sw1a 1aa", {}},
        RuleCase{"nino_spaced_lower", Rule::UkNino, "ab 12 34 56 c", {"ab 12 34 56 c"}},
        RuleCase{"nino_solid", Rule::UkNino, "AB123456C", {"AB123456C"}},
        RuleCase{"nino_suffix_out_of_range", Rule::UkNino, "AB123456E", {}},
        RuleCase{"vat", Rule::UkVat, "VAT GB 123 4567 89", {"GB 123 4567 89"}},
        RuleCase{"po_ref", Rule::PoRef, "ref PO-AB12CD34", {"PO-AB12CD34"}},
        RuleCase{"po_ref_too_short", Rule::PoRef, "PO-AB12", {}},
        RuleCase{"sort_code", Rule::UkSortCode, "sort 12-34-56", {"12-34-56"}},
        RuleCase{"bank_account_phrase", Rule::UkBankAccount, "Account No: 12345678", {"Account No: 12345678"}},
        RuleCase{"bank_account_seven_digits", Rule::UkBankAccount, "acc 1234567", {}},
        RuleCase{"bank_account_with_hyphens", Rule::UkBankAccount, "a/c #1234-5678-90", {"a/c #1234-5678-90"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows for name-like rules expect these results: greetings match only at the start of a line
// but may run across a newline, and sign-off matches keep trailing spaces and a carriage return.
// One-word contacts, sign-offs and one-letter greetings are rejected.
INSTANTIATE_TEST_SUITE_P(
    NamesAndPlaces, RuleMatches,
    ::testing::Values(
        RuleCase{"address", Rule::Address, "at 221 Baker Street now", {"221 Baker Street"}},
        // No boundary after "St." before a space, so the dot is left out.
        RuleCase{"address_abbreviated", Rule::Address, "10 Downing St. London", {"10 Downing St"}},
        RuleCase{"address_lower_word_breaks_it", Rule::Address, "12 the Lane", {}},
        RuleCase{"title_mrs_after_mr_fails", Rule::Title, "Mrs Smith", {"Mrs Smith"}},
        RuleCase{"title_with_dot", Rule::Title, "Dr. Jones", {"Dr. Jones"}},
        RuleCase{"title_needs_capital", Rule::Title, "Mr smith", {}},
        RuleCase{"contact_lower_name", Rule::ContactName, "contact: john smith", {"contact: john smith"}},
        RuleCase{"contact_one_word", Rule::ContactName, "Contact: John", {}},
        RuleCase{"company", Rule::CompanyName, "Acme Widgets & Sons Ltd", {"Acme Widgets & Sons Ltd"}},
        RuleCase{"greeting_team", Rule::GreetingName, "Hi team,\nhello everyone", {"Hi team", "hello everyone"}},
        RuleCase{"greeting_one_letter", Rule::GreetingName, "Hi J", {}},
        RuleCase{"greeting_mid_line", Rule::GreetingName, "so Hi Jane", {}},
        RuleCase{"greeting_crosses_lines", Rule::GreetingName, "Dear Jane\nSmith", {"Dear Jane\nSmith"}},
        RuleCase{"signoff_two_words", Rule::SignoffName, "x\nBest Regards\ny", {"Best Regards"}},
        RuleCase{"signoff_trailing_space_and_cr", Rule::SignoffName, "John Smith  \r\nok", {"John Smith  \r"}},
        RuleCase{"signoff_one_word", Rule::SignoffName, "John\n", {}},
        RuleCase{"signoff_lower", Rule::SignoffName, "john smith", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first, a middle and the last rule are checked, so a shift in the order of the name table
// shows up here.
TEST(ScrubberRulesTest, NamesFollowTheTableOrder) {
  EXPECT_EQ(rule_name(Rule::Email), "email regex");
  EXPECT_EQ(rule_name(Rule::UkNino), "UK NINO regex");
  EXPECT_EQ(rule_name(Rule::UkBankAccount), "UK bank account regex");
}

TEST(ScrubberRulesTest, RejectedPatternNamesTheRule) {
  // The unbalanced group makes compilation fail, so compile_rule returns an error in place of a
  // regex.
  auto re = compile_rule("UK bank account regex", "(\\d");
  // ASSERT stops the test here, so error() below is only read when there is an error.
  ASSERT_FALSE(re.has_value());
  // The displayed error joins the "Scrub error: " prefix, the rule name passed in and the engine's
  // own message.
  EXPECT_EQ(re.error().display(), "Scrub error: UK bank account regex: missing closing parenthesis");
}

}  // namespace
}  // namespace pellucor::pipeline
