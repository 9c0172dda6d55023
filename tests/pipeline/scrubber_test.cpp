// scrub_email and its steps: name harvesting and numbering, the name pass, the rule passes and
// the finished record.
#include "pipeline/scrubber.h"
#include "support/shared_scrubber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace pellucor {
// gtest finds this printer by argument-dependent lookup, which is why it lives in namespace
// pellucor next to PiiReplacement. The original goes through PrintToString, so it appears quoted
// with control characters such as \r\n escaped.
void PrintTo(const PiiReplacement& r, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(r.original) << ", " << r.replacement << ", " << r.category << "}";
}
}  // namespace pellucor

namespace pellucor::pipeline {
namespace {

const Scrubber& scrubber() { return testing::shared_scrubber(); }

// Builds an expected record from the three text fields and sets both numeric members to 0.
PiiReplacement rec(std::string original, std::string replacement, std::string category) {
  return PiiReplacement{std::move(original), std::move(replacement), std::move(category), 0, 0};
}

// The id and date are fixed, so from, subject and body are the only inputs that vary between
// tests; to and cc stay empty.
RawEmail mail(std::string from, std::string subject, std::string body) {
  RawEmail raw;
  raw.id = "7d1a3f7e-0c55-4e1b-9a51-0d2f7c9b8a10";
  raw.from = std::move(from);
  raw.subject = std::move(subject);
  raw.body = std::move(body);
  raw.date = "2024-01-15T09:30:00Z";
  return raw;
}

struct HeaderCase {
  const char* name;
  std::string address;
  std::vector<std::string> names;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HarvestHeaderNames : public ::testing::TestWithParam<HeaderCase> {};

// harvest_header_names appends to the vector it is given; here it starts empty, so the result is
// exactly what one header adds.
TEST_P(HarvestHeaderNames, AddsDisplayNameWordsAndLocalParts) {
  std::vector<std::string> names;
  harvest_header_names(GetParam().address, names);
  EXPECT_EQ(names, GetParam().names);
}

// Expected order: the trimmed display name, its words, then the pieces of the local part split at
// '.', '_' and '-'. Surrounding quotes and commas are dropped, and the empty piece between ".."
// adds nothing. Without an '@' after '<' no local part is taken, and plain text yields itself and
// its letter words. Blank or empty input adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, HarvestHeaderNames,
    ::testing::Values(
        HeaderCase{"display_name_and_address",
                   " John Smith <john.smith@x.com> ",
                   {"John Smith", "John", "Smith", "john", "smith"}},
        HeaderCase{
            "quotes_trimmed_all", "\"\"O'Neil, Ann\"\" <a_b-c@x>", {"O'Neil, Ann", "O'Neil", "Ann", "a", "b", "c"}},
        HeaderCase{"empty_display_name", "<jo.ex@x.com>", {"jo", "ex"}},
        HeaderCase{"no_at_after_bracket", "Ann Lee <local>", {"Ann Lee", "Ann", "Lee"}},
        HeaderCase{"bare_address", "mary-jane..watson@x.com", {"mary", "jane", "watson"}},
        HeaderCase{"plain_text", "(Team) \u00C9lise \u2014", {"(Team) \u00C9lise \u2014", "Team", "\u00C9lise"}},
        HeaderCase{"white_space_only", " \t ", {}}, HeaderCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HarvestCase {
  const char* name;
  Rule rule;
  std::string text;
  std::vector<std::string> names;
};

void PrintTo(const HarvestCase& c, std::ostream* os) { *os << c.name; }

class HarvestNames : public ::testing::TestWithParam<HarvestCase> {};

// harvest_names runs the given compiled rule over the text and appends the names taken from its
// matches.
TEST_P(HarvestNames, TakesTheTrailingCapitalisedWords) {
  std::vector<std::string> names;
  harvest_names(GetParam().text, scrubber().rule(GetParam().rule), names);
  EXPECT_EQ(names, GetParam().names);
}

// Only a trailing run of capitalised words is taken, so "with Carol Danvers re PO" yields just
// "PO". For ContactName the whole match, label included, is appended, followed by each word. The
// Kelvin sign counts as an uppercase letter and the long s as a lowercase one, so "ſam Lee" gives
// only "Lee". Several matches append in text order.
INSTANTIATE_TEST_SUITE_P(
    Table, HarvestNames,
    ::testing::Values(
        HarvestCase{"labelled_group", Rule::LabelledName, "Client name: Ann Lee", {"Ann Lee", "Ann", "Lee"}},
        HarvestCase{"labelled_lower_adds_nothing", Rule::LabelledName, "Client: john smith", {}},
        HarvestCase{"contact_whole_match",
                    Rule::ContactName,
                    "Contact: Jane Doe",
                    {"Contact: Jane Doe", "Contact:", "Jane", "Doe"}},
        HarvestCase{"run_stops_at_lower_word", Rule::AgendaName, "meeting with Carol Danvers re PO", {"PO"}},
        HarvestCase{"greeting_one_word", Rule::GreetingName, "Hi Team,\nx", {"Team"}},
        HarvestCase{
            "greeting_words_across_lines", Rule::GreetingName, "Dear Jane\nSmith,", {"Jane Smith", "Jane", "Smith"}},
        HarvestCase{"kelvin_sign_is_uppercase",
                    Rule::AgendaName,
                    "call with \u212Aim Lee",
                    {"\u212Aim Lee", "\u212Aim", "Lee"}},
        HarvestCase{"long_s_is_lowercase", Rule::AgendaName, "call with \u017Fam Lee", {"Lee"}},
        HarvestCase{"several_matches_in_order",
                    Rule::AgendaName,
                    "sync with Al Bo. call with Cy Di",
                    {"Al Bo", "Al", "Bo", "Cy Di", "Cy", "Di"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Longest first, then byte order within a length: "John Smith" (10 bytes) comes first, then
// "Smith" and "smith" (5), then "John" and "john" (4). 'S' (0x53) sorts before 's' (0x73).
TEST(NormalizeNamesTest, OrdersLongestFirstAfterByteOrder) {
  EXPECT_EQ(normalize_names({"John Smith", "John", "Smith", "john", "smith"}),
            (std::vector<std::string>{"John Smith", "Smith", "smith", "John", "john"}));
}

// "Team", "TEAM", "Will" and "Noreply" are dropped as non-name words, "Al" and "Ed" as too short,
// and the second "Bob" as a duplicate. "Éd" survives: it takes three UTF-8 bytes to Ed's two, and
// its lead byte 0xC3 sorts after 'B'.
TEST(NormalizeNamesTest, DropsDuplicatesShortNamesAndNonNameWords) {
  EXPECT_EQ(normalize_names({"Team", "Al", "Bob", "Bob", "TEAM", "Will", "Noreply", "\u00C9d", "Ed"}),
            (std::vector<std::string>{"Bob", "\u00C9d"}));
}

TEST(ReplaceNameTest, IgnoresCaseAndNeedsWordBoundaries) {
  // Matching ignores case but needs whole words, so "Annabel" is left alone while "ann" and "ANN"
  // are replaced.
  EXPECT_EQ(replace_name("ann, ANN and Annabel; Ann.", "Ann", "[PERSON_0]"),
            "[PERSON_0], [PERSON_0] and Annabel; [PERSON_0].");
  // A combining accent after "José" counts as part of the word, so that second occurrence is not
  // replaced.
  EXPECT_EQ(replace_name("Jos\u00E9 or Jos\u00E9\u0301", "Jos\u00E9", "[P]"), "[P] or Jos\u00E9\u0301");
  EXPECT_EQ(replace_name("a.b (x) a.b", "a.b", "[P]"), "[P] (x) [P]");
  // An empty name leaves the text unchanged.
  EXPECT_EQ(replace_name("x", "", "[P]"), "x");
}

TEST(ReplaceNameTest, NameEndingInPunctuationNeedsAWordAfterIt) {
  // "\b" after a final ':' holds only where a word character follows.
  EXPECT_EQ(replace_name("Contact:x Contact: y", "Contact:", "[P]"), "[P]x Contact: y");
}

TEST(ReplaceRuleMatchesTest, RecordsEachMatchInOrder) {
  std::vector<PiiReplacement> records;
  // Each match is replaced by the given placeholder, and one record per match is appended in text
  // order with the category passed in.
  const std::string out = replace_rule_matches("a 12-34-56 b 65-43-21", scrubber().rule(Rule::UkSortCode),
                                               "[SORT_CODE]", "SORT_CODE", records);
  EXPECT_EQ(out, "a [SORT_CODE] b [SORT_CODE]");
  EXPECT_EQ(records, (std::vector<PiiReplacement>{rec("12-34-56", "[SORT_CODE]", "SORT_CODE"),
                                                  rec("65-43-21", "[SORT_CODE]", "SORT_CODE")}));
}

// The harvested names normalise to John Smith=0, Smith=1, smith=2, John=3, john=4. Replacement
// ignores case, so "john" is already taken by John (3) and "smith" by Smith (1) before their
// lowercase twins are used. Header rewrites add no records.
TEST(ScrubEmailTest, SenderNameAndLocalPartAreNumberedLongestFirst) {
  const ScrubbedEmail out = scrub_email(scrubber(), mail("John Smith <john.smith@example.com>", "", ""));
  EXPECT_EQ(out.from_scrubbed, "[PERSON_0] <[PERSON_3].[PERSON_1]@example.com>");
  EXPECT_TRUE(out.pii_replacements.empty());
}

// The names are "Jane Doe"=0, "Jane"=1, "Doe"=2, so Jane becomes [PERSON_1]. Subject and body each
// add one record however many times the name occurs, and the record holds the harvested spelling
// "Jane" even where the text read "jane" or "JANE".
TEST(ScrubEmailTest, OneRecordPerNamePerFieldAndNumberingRestarts) {
  RawEmail raw = mail("Jane Doe <jd@x.org>", "Notes for Jane", "Jane said hi. jane agreed. JANE left.");
  const ScrubbedEmail out = scrub_email(scrubber(), raw);
  EXPECT_EQ(out.subject_scrubbed, "Notes for [PERSON_1]");
  EXPECT_EQ(out.body_scrubbed, "[PERSON_1] said hi. [PERSON_1] agreed. [PERSON_1] left.");
  EXPECT_EQ(out.pii_replacements, (std::vector<PiiReplacement>{rec("Jane", "[PERSON_1]", "PERSON_NAME"),
                                                               rec("Jane", "[PERSON_1]", "PERSON_NAME")}));
  // Numbering starts over for each mail: "Kim Ode"=0, then "Kim" sorts before "Ode" among the
  // 3-byte names, so it is [PERSON_1] again.
  const ScrubbedEmail other = scrub_email(scrubber(), mail("Kim Ode <ko@x.org>", "", "Kim is in"));
  EXPECT_EQ(other.body_scrubbed, "[PERSON_1] is in");
}

TEST(ScrubAllTest, OneRecordPerMailInInputOrder) {
  const std::vector<RawEmail> raw = {mail("Jane Doe <jd@x.org>", "Hi", "Jane here, call 555-123-4567."),
                                     mail("Kim Ode <ko@x.org>", "", "Kim is in")};
  // scrub_all must match scrub_email on each mail alone, in input order, and must give an empty
  // result for empty input.
  const std::vector<ScrubbedEmail> all = scrub_all(scrubber(), raw);
  ASSERT_EQ(all.size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    ScrubbedEmail alone = scrub_email(scrubber(), raw[i]);
    alone.id = all[i].id;  // each record gets a fresh id
    EXPECT_EQ(all[i], alone) << i;
  }
  EXPECT_TRUE(scrub_all(scrubber(), {}).empty());
}

struct BodyCase {
  const char* name;
  std::string from;
  std::string body;
  std::string body_scrubbed;
  std::vector<PiiReplacement> records;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ScrubBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ScrubBody, GivesTextAndRecords) {
  // Each body case has an empty subject, so every record checked here comes from the body.
  const ScrubbedEmail out = scrub_email(scrubber(), mail(GetParam().from, "", GetParam().body));
  EXPECT_EQ(out.body_scrubbed, GetParam().body_scrubbed);
  EXPECT_EQ(out.pii_replacements, GetParam().records);
}

// Greeting and sign-off matches become the unnumbered [PERSON] even for words like "Team" and
// "Will" that normalize_names drops. A known name is replaced before the title rule runs, so "Dr.
// Smith" gives only the name record. Text after a "-- " line or a sign-off is cut from the body,
// but records made earlier from it stay. Text already turned into a placeholder is not matched
// again by later rules, and an ill-formed byte comes out as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, ScrubBody,
    ::testing::Values(
        BodyCase{"greeting_team",
                 "",
                 "Hi Team,\nThe report is ready.",
                 "[PERSON],\nThe report is ready.",
                 {rec("Hi Team", "[PERSON]", "GREETING_NAME")}},
        BodyCase{
            "greeting_will", "", "Dear Will,\nok", "[PERSON],\nok", {rec("Dear Will", "[PERSON]", "GREETING_NAME")}},
        BodyCase{"labelled_lower_name_stays", "", "Client: john smith", "Client: john smith", {}},
        BodyCase{"contact_phrase_is_one_name",
                 "",
                 "Please call.\nContact: Jane Doe",
                 "Please call.\n[PERSON_0]",
                 {rec("Contact: Jane Doe", "[PERSON_0]", "PERSON_NAME")}},
        BodyCase{"title_before_known_name",
                 "Smith <smith@x.com>",
                 "Met Dr. Smith today.",
                 "Met Dr. [PERSON_0] today.",
                 {rec("Smith", "[PERSON_0]", "PERSON_NAME")}},
        BodyCase{"crlf_signature_cut",
                 "",
                 "See attached.\r\n-- \r\nJane Roe\r\nAcme",
                 "See attached.",
                 {rec("Jane Roe\r\nAcme", "[PERSON]", "SIGNOFF_NAME")}},
        BodyCase{"records_of_cut_text_stay",
                 "",
                 "Done.\n\nKind regards,\nPat Lee\n555-123-4567",
                 "Done.",
                 {rec("555-123-4567", "[PHONE]", "PHONE"), rec("Pat Lee", "[PERSON]", "SIGNOFF_NAME")}},
        BodyCase{"earlier_placeholder_hides_text",
                 "",
                 "Pay GB 123 4567 89 now",
                 "Pay [VAT] now",
                 {rec("GB 123 4567 89", "[VAT]", "VAT")}},
        BodyCase{"ill_formed_utf8_still_scrubbed",
                 "",
                 "Call 555-123-4567 \xFF now",
                 "Call [PHONE] \uFFFD now",
                 {rec("555-123-4567", "[PHONE]", "PHONE")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrubEmailTest, EmptyMailGivesEmptyFieldsAndFreshId) {
  RawEmail raw;
  raw.id = "raw-id";
  // Two scrubs of the same mail are compared to show that each call mints its own id.
  const ScrubbedEmail a = scrub_email(scrubber(), raw);
  const ScrubbedEmail b = scrub_email(scrubber(), raw);
  EXPECT_EQ(a.original_id, "raw-id");
  // 36 characters with '4' at index 14 is the textual form of a version-4 UUID, with the version
  // digit opening the third group.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.id[14], '4');
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.from_scrubbed, "");
  EXPECT_TRUE(a.to_scrubbed.empty());
  EXPECT_TRUE(a.cc_scrubbed.empty());
  EXPECT_EQ(a.subject_scrubbed, "");
  EXPECT_EQ(a.body_scrubbed, "");
  EXPECT_TRUE(a.pii_replacements.empty());
  EXPECT_TRUE(a.included);
}

TEST(ScrubEmailTest, WholeMailInPassOrder) {
  // The names sort as Carol Danvers=0, Alice Walker=1, Bob Stone=2, Danvers=3, Walker=4, walker=5,
  // Alice=6, Carol=7, Stone=8, alice=9, carol=10, Bob=11, bob=12. The numbers below follow from
  // this order: "alice.walker" becomes 6 and 4, "carol@" becomes 7, and both "bob@" and "Dear Bob"
  // become 11.
  RawEmail raw = mail("Alice Walker <alice.walker@acme.co.uk>", "Meeting with Carol Danvers, ticket AB123456",
                      "Dear Bob,\n\n"
                      "Please call me on +44 20 7946 0958 or 555-123-4567. My NI number is AB 12 34 56 C and the "
                      "card is 4111 1111 1111 1111.\n"
                      "Send it to 221 Baker Street, London NW1 6XE. Server 10.0.0.1 is down.\n"
                      "Sort code 12-34-56, account no: 12345678. Write to ops@acme.co.uk.\n"
                      "Ref X1Y2Z3 for Mr Jones of Acme Widgets Ltd.\n\n"
                      "Kind regards,\nAlice Walker\n");
  raw.to = {"Bob Stone <bob@example.com>", "team@example.com"};
  raw.cc = {"carol@example.com"};
  const ScrubbedEmail out = scrub_email(scrubber(), raw);
  EXPECT_EQ(out.original_id, raw.id);
  EXPECT_EQ(out.date, raw.date);
  EXPECT_EQ(out.from_scrubbed, "[PERSON_1] <[PERSON_6].[PERSON_4]@acme.co.uk>");
  // "team" is not among the names, so the whole bare address falls to the email rule.
  EXPECT_EQ(out.to_scrubbed, (std::vector<std::string>{"[PERSON_2] <[PERSON_11]@example.com>", "[EMAIL]"}));
  EXPECT_EQ(out.cc_scrubbed, (std::vector<std::string>{"[PERSON_7]@example.com"}));
  EXPECT_EQ(out.subject_scrubbed, "Meeting with [PERSON_0], ticket [REDACTED_ID]");
  EXPECT_EQ(out.body_scrubbed,
            "Dear [PERSON_11],\n\n"
            "Please call me on [PHONE] or [PHONE]. My NI number is [NINO] and the card is [CREDIT_CARD].\n"
            "Send it to [ADDRESS], London [POSTCODE]. Server [IP_ADDRESS] is down.\n"
            "Sort code [SORT_CODE], [BANK_ACCOUNT]. Write to [EMAIL].\n"
            "Ref [REDACTED_ID] for [PERSON] of [ORG].");
  // Name-pass records come first, then rule records in pass order: title, company, email, NINO,
  // card, international and plain phone, IP, postcode, address, sort code, bank account and
  // sensitive code. Within the last pass the subject's code is listed before the body's.
  EXPECT_EQ(out.pii_replacements, (std::vector<PiiReplacement>{
                                      rec("Carol Danvers", "[PERSON_0]", "PERSON_NAME"),
                                      rec("Alice Walker", "[PERSON_1]", "PERSON_NAME"),
                                      rec("Bob", "[PERSON_11]", "PERSON_NAME"),
                                      rec("Mr Jones", "[PERSON]", "TITLE_NAME"),
                                      rec("Acme Widgets Ltd", "[ORG]", "ORG_COMPANY"),
                                      rec("ops@acme.co.uk", "[EMAIL]", "EMAIL"),
                                      rec("AB 12 34 56 C", "[NINO]", "NINO"),
                                      rec("4111 1111 1111 1111", "[CREDIT_CARD]", "CREDIT_CARD"),
                                      rec("+44 20 7946 0958", "[PHONE]", "PHONE_INTL"),
                                      rec("555-123-4567", "[PHONE]", "PHONE"),
                                      rec("10.0.0.1", "[IP_ADDRESS]", "IP_ADDRESS"),
                                      rec("NW1 6XE", "[POSTCODE]", "POSTCODE"),
                                      rec("221 Baker Street", "[ADDRESS]", "ADDRESS"),
                                      rec("12-34-56", "[SORT_CODE]", "SORT_CODE"),
                                      rec("account no: 12345678", "[BANK_ACCOUNT]", "BANK_ACCOUNT"),
                                      rec("AB123456", "[REDACTED_ID]", "SENSITIVE_CODE"),
                                      rec("X1Y2Z3", "[REDACTED_ID]", "SENSITIVE_CODE"),
                                  }));
  EXPECT_TRUE(out.included);
}

}  // namespace
}  // namespace pellucor::pipeline

namespace pellucor::pipeline {
namespace {

// ASCII names are matched by hand; the engine's "(?i)\b...\b" is the reference.
struct NameCase {
  // Used as the gtest case name.
  const char* name;
  // The name to replace; escape_literal also puts it into the reference pattern.
  std::string person;
  std::string text;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AsciiNameLikeEngine : public ::testing::TestWithParam<NameCase> {};

TEST_P(AsciiNameLikeEngine, ReplacesWhatThePatternMatches) {
  // The reference wraps the escaped name in case-insensitive word boundaries, and replace_name
  // must give exactly the engine's output for it.
  auto re = Regex::compile("(?i)\\b" + escape_literal(GetParam().person) + "\\b");
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(replace_name(GetParam().text, GetParam().person, "[P]"), re->replace_all(GetParam().text, "[P]"));
}

// The rows cover case folding of the Kelvin sign, the long s and the dotted and dotless i,
// boundaries next to combining marks, superscripts, non-ASCII letters, underscores and digits,
// names that start and end with punctuation, a dot taken literally, overlapping candidates,
// whole-text matches and U+FFFD neighbours.
INSTANTIATE_TEST_SUITE_P(Table, AsciiNameLikeEngine,
                         ::testing::Values(NameCase{"cases", "Smith", "smith SMITH Smith sMiTh"},
                                           NameCase{"long_s_and_kelvin", "Kiss", "\u212Ai\u017F\u017F and KISS"},
                                           NameCase{"dotless_i_is_not_i", "Iris", "\u0131ris \u0130ris iris"},
                                           NameCase{"inside_words", "Ann", "Anna ann_x xann 1ann ann1 ann"},
                                           NameCase{"combining_mark_after", "Jose", "Jose\u0301 Jose"},
                                           NameCase{"superscript_after", "Bo", "Bo\u00B2 Bo"},
                                           NameCase{"non_ascii_letter_before", "Lee", "\u00E9Lee Lee"},
                                           NameCase{"punctuation_edges", "(HR)", "x(HR)y (HR) a(HR)"},
                                           NameCase{"dot_in_name", "a.b", "a.b axb A.B"},
                                           NameCase{"overlapping", "aa", "aaa aa aa"},
                                           NameCase{"at_text_ends", "Kim", "Kim"},
                                           NameCase{"replacement_character_neighbour", "Kim", "\uFFFDKim\u00C3"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline
