/*
 * Checks three PII tools: extraction of typed items from a raw email, the residual-PII scrubbing
 * report, and the extract-and-check recall report, which tests whether each extracted item
 * survives in the scrubbed fields. Extraction is tested with a table of raw emails and the exact
 * ordered item list each must produce. The report tests build raw and scrubbed lists side by side,
 * so index i of one pairs with index i of the other, and then match the printed text. Ground truth
 * is looked up by message id through GroundTruthMap.
 */
#include "eval/pii_check.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellucor::eval {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One table row. name becomes the test suffix, and expected is the full item list, each item
// holding text, category and source ('header' or 'body').
struct ExtractCase {
  const char* name;
  RawEmail raw;
  std::vector<PiiItem> expected;
};

// Raw email with only a body set, enough for the greeting, number and address cases.
RawEmail body(std::string text) {
  RawEmail r;
  r.body = std::move(text);
  return r;
}

class ExtractPii : public ::testing::TestWithParam<ExtractCase> {};

// Compares whole vectors, so both the items and their order must match.
TEST_P(ExtractPii, ItemsInOrder) { EXPECT_EQ(extract_pii_items(GetParam().raw), GetParam().expected); }

// In headers, each entry gives its name before its address, and entries follow field order. A bare
// address yields no name, the quotes of "A" stay in the name, and the leading space before Al is
// dropped. In bodies, items are grouped by category, not by position: the phone precedes the
// account number written before it, and the street address written first comes last. A greeting
// with a stop word yields only the whole line, and 'Hi Al' is too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractPii,
    ::testing::Values(
        ExtractCase{"headers_names_then_first_address",
                    RawEmail{"id",
                             "Jane Doe <jane@x.org>",
                             {"bob@y.com", "\"A\" <a@b.co>"},
                             {" Al Jones <al@z.io>"},
                             "",
                             "",
                             "",
                             ""},
                    {{"Jane Doe", "name", "header"},
                     {"jane@x.org", "email", "header"},
                     {"bob@y.com", "email", "header"},
                     {"\"A\"", "name", "header"},
                     {"a@b.co", "email", "header"},
                     {"Al Jones", "name", "header"},
                     {"al@z.io", "email", "header"}}},
        // A display name must be longer than one byte.
        ExtractCase{"one_byte_display_name_is_not_a_name",
                    RawEmail{"id", "A <a@b.co>", {"Al <al@z.io>"}, {}, "", "", "", ""},
                    {{"a@b.co", "email", "header"}, {"Al", "name", "header"}, {"al@z.io", "email", "header"}}},
        ExtractCase{"subject_address_counts_as_body",
                    RawEmail{"id", "", {}, {}, "ask s@t.uk", "", "mail b@c.de now", ""},
                    {{"b@c.de", "email", "body"}, {"s@t.uk", "email", "body"}}},
        ExtractCase{"greeting_stop_word_and_signature_line",
                    body("Dear Mr John Smith\n"),
                    {{"Dear Mr John Smith", "name", "body"}}},
        ExtractCase{"greeting_too_short", body("Hi Al, thanks"), {}},
        ExtractCase{"greeting_name_and_signature",
                    body("Hello Jane Doe\n"),
                    {{"Jane Doe", "name", "body"}, {"Hello Jane Doe", "name", "body"}}},
        ExtractCase{"greeting_case_insensitive", body("dear john, see you"), {{"john", "name", "body"}}},
        ExtractCase{"account_number_is_not_a_phone",
                    body("Account no: 12345678901 and call 07700 900123"),
                    {{"07700 900123", "phone", "body"}, {"12345678901", "account", "body"}}},
        ExtractCase{"postcode_nino_sort_code_company_address",
                    body("at 42 Harbour Road AB10 1XY, NI QQ 12 34 56 C, sort 12-34-56 for Northwind Engineering Ltd."),
                    {{"AB10 1XY", "postcode", "body"},
                     {"QQ 12 34 56 C", "nino", "body"},
                     {"12-34-56", "sort_code", "body"},
                     {"Northwind Engineering Ltd", "company", "body"},
                     {"42 Harbour Road", "address", "body"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// to is set only for a non-empty argument, so an omitted recipient leaves no to entries rather
// than one empty entry.
ScrubbedEmail scrubbed_with(std::string body, std::string to = {}) {
  ScrubbedEmail s;
  s.body_scrubbed = std::move(body);
  if (!to.empty()) s.to_scrubbed = {std::move(to)};
  return s;
}

// The scrubbing report sums pii_total_fields and counts a mail as having PII only when its value
// is above zero.
GroundTruth truth_for(const std::string& id, std::uint64_t total) {
  GroundTruth g;
  g.message_id = id;
  g.pii_total_fields = total;
  return g;
}

TEST(ScrubbingEvaluation, ResidualsSkipTagsAndExampleAndStopPrintingAfterFive) {
  std::vector<RawEmail> raw(3);
  raw[0].subject = "first";
  raw[1].subject = "second";
  raw[2].subject = "third";
  std::vector<ScrubbedEmail> scrubbed = {
      scrubbed_with("call 0123 456 7890 or 0123 456 7891, [PHONE_1] x@example.com X@EXAMPLE.com"),
      scrubbed_with("0123 456 7892 0123 456 7893 0123 456 7894 0123 456 7895"), scrubbed_with("[PERSON_12] only")};
  const std::vector<GroundTruth> none;
  std::ostringstream out;
  report_scrubbing(out, raw, scrubbed, GroundTruthMap(none));
  const std::string s = out.str();
  EXPECT_THAT(s, HasSubstr("  Residual PHONE in 'first': [\"0123 456 7890\", \"0123 456 7891\"]\n"));
  EXPECT_THAT(s, HasSubstr("  Residual PII in email 'first' (msg_id: )\n    email: X@EXAMPLE.com\n"));
  EXPECT_THAT(s, Not(HasSubstr("'second'")));  // its phones take the total to 6
  // With no ground truth every total is 0. The residuals are 1 address and 2 + 4 = 6 phones, and
  // the [PERSON_12] mail adds nothing.
  EXPECT_THAT(s, HasSubstr("Ground truth total PII fields: 0\nPipeline detected replacements: 0\n"
                           "Emails with PII: 0, at least partially scrubbed: 0\n\nDetection by category:\n\n"
                           "Residual PII in scrubbed output (false negatives):\n  Email addresses: 1\n"
                           "  Phone numbers: 6\n  UK NINOs: 0\n"));
}

// NINOs count towards the detail block's limit of five together with addresses.
TEST(ScrubbingEvaluation, NinosCountTowardsTheDetailLimit) {
  std::vector<RawEmail> raw(3);
  raw[0].subject = "ninos";
  raw[1].subject = "one address";
  raw[2].subject = "six ninos";
  // The first mail's five NINO-shaped strings, including the spaced one and the QQ and ZZ
  // prefixes, are all counted, giving 5 + 6 = 11.
  std::vector<ScrubbedEmail> scrubbed = {scrubbed_with("AB123456C AB123456D AB 12 34 56 A QQ123456B ZZ123456C"),
                                         scrubbed_with("jane@x.org"),
                                         scrubbed_with("AB123456C AB123456C AB123456C AB123456C AB123456C AB123456C")};
  const std::vector<GroundTruth> none;
  std::ostringstream out;
  report_scrubbing(out, raw, scrubbed, GroundTruthMap(none));
  const std::string s = out.str();
  EXPECT_THAT(s, HasSubstr("  Residual PII in email 'ninos' (msg_id: )\n    nino: AB123456C\n"));
  EXPECT_THAT(s, Not(HasSubstr("'one address'")));  // 5 NINOs + 1 address = 6
  EXPECT_THAT(s, Not(HasSubstr("'six ninos'")));
  EXPECT_THAT(s, HasSubstr("  Email addresses: 1\n  Phone numbers: 0\n  UK NINOs: 11\n"));
}

TEST(ScrubbingEvaluation, CountsMatchedEmailsAndCategoriesByCountThenName) {
  std::vector<RawEmail> raw(2);
  raw[0].message_id = "a";
  raw[1].message_id = "b";
  std::vector<ScrubbedEmail> scrubbed(2);
  // Four replacements over two mails, two of them EMAIL.
  scrubbed[0].pii_replacements = {{"x", "[P]", "PERSON_NAME", 0, 1}, {"y", "[E]", "EMAIL", 0, 1}};
  scrubbed[1].pii_replacements = {{"z", "[E]", "EMAIL", 0, 1}, {"w", "[B]", "BANK", 0, 1}};
  // '<a>' matches raw message id 'a' despite the brackets. 'b' has a total of 0, so only one mail
  // counts as having PII.
  const std::vector<GroundTruth> truth = {truth_for("<a>", 3), truth_for("b", 0)};
  std::ostringstream out;
  report_scrubbing(out, raw, scrubbed, GroundTruthMap(truth));
  // Categories are sorted by count, then by name on ties: EMAIL 2, then BANK before PERSON_NAME at
  // 1 each.
  EXPECT_THAT(out.str(), HasSubstr("Ground truth total PII fields: 3\nPipeline detected replacements: 4\n"
                                   "Emails with PII: 1, at least partially scrubbed: 1\n\nDetection by category:\n"
                                   "  EMAIL: 2\n  BANK: 1\n  PERSON_NAME: 1\n"));
}

TEST(PiiRecall, LeakChecksAllScrubbedFieldsWithCaseRules) {
  RawEmail raw;
  raw.message_id = "m";
  raw.subject = "Hello";
  // The recipient header yields two items, the name and the address. The body line 'Thanks' yields
  // none.
  raw.to = {"Jane Doe <Jane@X.org>"};
  raw.body = "Thanks\n";
  // The name survives in the recipients with other case: leaked. The address differs in case: removed.
  const std::vector<RawEmail> raws = {raw};
  const std::vector<ScrubbedEmail> scrubbed = {scrubbed_with("Thanks", "JANE DOE <jane@x.org>")};
  const std::vector<GroundTruth> truth = {truth_for("m", 2)};
  std::ostringstream out;
  report_pii_recall(out, raws, scrubbed, GroundTruthMap(truth));
  // By category lists only categories that have items, while by source always lists header and
  // body. The empty body row shows recall 1.000, not 0.000. Overall recall is 1 removed of 2
  // extracted.
  EXPECT_EQ(out.str(),
            "\n--- PII Recall (extract-and-check) ---\n"
            "Total extractable PII items: 2\nSuccessfully removed: 1\nLeaked (survived scrubbing): 1\n"
            "PII Removal Recall: 0.500 (1/2)\n\nBy category:\n"
            "  email        extracted:    1, removed:    1, leaked:   0, recall: 1.000\n"
            "  name         extracted:    1, removed:    0, leaked:   1, recall: 0.000\n"
            "\nBy source:\n"
            "  header       extracted:    2, removed:    1, leaked:   1, recall: 0.500\n"
            "  body         extracted:    0, removed:    0, leaked:   0, recall: 1.000\n"
            "\nSample leaked PII (up to 15):\n  [name] \"Jane Doe\" in 'Hello'\n");
}

// At most 15 samples are kept, the first ones in e-mail and item order; every leak is counted.
TEST(PiiRecall, KeepsTheFirstFifteenSamples) {
  RawEmail raw;
  raw.message_id = "m";
  raw.subject = "S";
  // Sixteen distinct addresses, user0 to user15, each followed by a space.
  for (int i = 0; i < 16; ++i) raw.body += "user" + std::to_string(i) + "@x.org ";
  const std::vector<RawEmail> raws = {raw};
  // The scrubbed body is the raw body unchanged, so every address leaks.
  const std::vector<ScrubbedEmail> scrubbed = {scrubbed_with(raw.body)};
  const std::vector<GroundTruth> truth = {truth_for("m", 16)};
  std::ostringstream out;
  report_pii_recall(out, raws, scrubbed, GroundTruthMap(truth));
  const std::string s = out.str();
  EXPECT_THAT(s, HasSubstr("Leaked (survived scrubbing): 16\n"));
  std::string samples = "\nSample leaked PII (up to 15):\n";
  for (int i = 0; i < 15; ++i) samples += "  [email] \"user" + std::to_string(i) + "@x.org\" in 'S'\n";
  // The sample list ends the output and stops at user14. user15 is counted only in the leak total.
  EXPECT_THAT(s, ::testing::EndsWith(samples));
}

}  // namespace
}  // namespace pellucor::eval
