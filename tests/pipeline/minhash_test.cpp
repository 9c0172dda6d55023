/*
 * Checks the near-duplicate search for e-mails. Subject and body are joined into one comparison
 * text and cut into word shingles. The shingles are hashed into a MinHash signature, and an LSH
 * index finds candidates that share a whole band. Duplicates are then grouped, and the longest
 * body of each group is kept. Pinned values tie signatures to fixed numbers for both kernels. The
 * dedup entry points are checked against `minhash_dedup` on the joined texts, and a property test
 * checks that the groups partition all positions.
 */
#include "pipeline/minhash.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

using Positions = std::vector<std::size_t>;
using Groups = std::vector<Positions>;

// Only subject and body are set; the other fields keep their defaults.
ScrubbedEmail scrubbed(std::string subject, std::string body) {
  ScrubbedEmail e;
  e.subject_scrubbed = std::move(subject);
  e.body_scrubbed = std::move(body);
  return e;
}

// An e-mail that only carries a body length for the representative choice.
ScrubbedEmail body_of_length(std::size_t bytes) { return scrubbed("", std::string(bytes, 'x')); }

// "w0 w1 ... w59" with the words at the given indexes prefixed by `mark`.
std::string numbered_words(std::initializer_list<int> changed, const std::string& mark = "x",
                           std::initializer_list<int> changed_again = {}, const std::string& mark_again = "y") {
  // Sixty words "w0" to "w59", so the text is long enough that a few changed words leave most
  // shingles shared.
  std::string text;
  for (int i = 0; i < 60; ++i) {
    std::string w = "w" + std::to_string(i);
    for (int c : changed)
      if (c == i) w = mark + w;
    // A word listed in both lists gets `mark_again` outermost, for example "yxw3".
    for (int c : changed_again)
      if (c == i) w = mark_again + w;
    // Every word, the last one included, is followed by a space.
    text += w + " ";
  }
  return text;
}

TEST(EmailText, JoinsSubjectAndBodyWithOneSpace) {
  EXPECT_EQ(email_text(scrubbed("Hi", "there")), "Hi there");
  RawEmail raw;
  raw.subject = "";
  raw.body = "Thanks";
  // An empty subject still contributes the joining space, giving " Thanks".
  EXPECT_EQ(raw_email_text(raw), " Thanks");
}

struct ShingleCase {
  const char* name;
  std::string text;
  std::size_t window;
  std::vector<std::string> expected;
};

void PrintTo(const ShingleCase& c, std::ostream* os) { *os << c.name; }

class WordShingles : public ::testing::TestWithParam<ShingleCase> {};

TEST_P(WordShingles, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(word_shingles(GetParam().text, GetParam().window), GetParam().expected);
}

// With window 3, "a b c d" gives "a b c" and "b c d". A text with fewer words than the window
// comes back unchanged, spaces and all. An empty text gives one empty shingle and window 0 gives
// none. The byte \xFF is not white space, so it counts as a word.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordShingles,
    ::testing::Values(ShingleCase{"four_words", "a b c d", 3, {"a b c", "b c d"}},
                      ShingleCase{"runs_of_white_space_collapse", "a  b\tc\r\nd ", 3, {"a b c", "b c d"}},
                      ShingleCase{"unicode_spaces_separate", "a\u00A0b\u3000c\u2028d", 3, {"a b c", "b c d"}},
                      ShingleCase{"exactly_three_words", " one two three ", 3, {"one two three"}},
                      ShingleCase{"short_text_kept_whole_with_its_spaces", "  Thanks  a ", 3, {"  Thanks  a "}},
                      ShingleCase{"empty_text_is_one_shingle", "", 3, {""}},
                      ShingleCase{"window_zero_gives_nothing", "a b c", 0, {}},
                      ShingleCase{"invalid_utf8_is_a_word_character", "a \xFF b c", 3, {"a \xFF b", "\xFF b c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Signature, TextSignatureEqualsSignatureOfItsShingles) {
  // "" and " Thanks" have fewer than three words, so the whole-text shingle path is checked as
  // well.
  for (const std::string& text : std::vector<std::string>{"", " Thanks", "a b c d e f", numbered_words({3})}) {
    EXPECT_EQ(text_signature(text), minhash_signature(word_shingles(text, 3))) << text;
  }
}

// Signatures must be the same in every process and on every machine: pinned values.
TEST(Signature, IsFixedAcrossProcesses) {
  const auto sig = text_signature("the quick brown fox jumps");
  // Positions 0 and 99 pin both ends of the signature.
  EXPECT_EQ(sig[0], 67344943u);
  EXPECT_EQ(sig[99], 198653384u);
}

// Machines with AVX-512 never run the portable code on their own: it is forced here.
TEST(Signature, PortableKernelGivesThePinnedValuesToo) {
  const auto shingles = word_shingles("the quick brown fox jumps", 3);
  // The portable kernel is selected explicitly so it is tested even where another kernel would be
  // chosen.
  const auto portable = minhash_signature(shingles, MinHashKernel::Portable);
  EXPECT_EQ(portable[0], 67344943u);
  EXPECT_EQ(portable[99], 198653384u);
  for (const char* text : {"a", "one two three four five six seven", "caf\u00e9 na\u00efve \u6771\u4eac x y"}) {
    const auto s = word_shingles(text, 3);
    // On longer, one-word and non-ASCII texts, the portable kernel must match whichever kernel is
    // chosen by default.
    EXPECT_EQ(minhash_signature(s, MinHashKernel::Portable), minhash_signature(s)) << text;
  }
}

MinHashSignature with_changes(MinHashSignature base, std::initializer_list<std::size_t> positions) {
  // Adding 1 makes each listed value differ from the base; the base values, at most 99·7919, stay
  // far from the uint32 limit.
  for (std::size_t p : positions) base[p] += 1;
  return base;
}

TEST(MinHashLshQuery, NeedsAWholeBandAndThreeQuartersAgreement) {
  MinHashSignature base{};
  // Multiples of 7919 give every position a distinct value.
  for (std::size_t k = 0; k < kNumPerm; ++k) base[k] = static_cast<std::uint32_t>(k * 7919);
  MinHashLsh index;
  // 0: the query itself. 1: band 0 shared, 75 values agree. 2: band 0 shared, 74 agree.
  // 3: one value differs in every band (90 agree, no band shared). 4: band 9 shared, 10 agree.
  index.insert(0, base);
  index.insert(1, with_changes(base, {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32,
                                      33, 34, 40, 41, 42, 43, 44, 50, 51, 52, 53, 54}));
  index.insert(2, with_changes(base, {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32,
                                      33, 34, 40, 41, 42, 43, 44, 50, 51, 52, 53, 54, 60}));
  index.insert(3, with_changes(base, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  MinHashSignature band9_only = base;
  for (std::size_t k = 0; k < 90; ++k) band9_only[k] += 1;
  index.insert(4, band9_only);
  // Row 1 changes half of bands 1 to 5, leaving band 0 whole and 75 of 100 values equal, which
  // passes. Row 2 also changes position 60, leaving 74, which fails, so the cut is at 75. Rows 3
  // and 4 share no band, or too few values, and the result lists positions in ascending order.
  EXPECT_EQ(index.query(base), (Positions{0, 1}));
}

// `emails` supply only the body lengths that choose the kept member; `texts` are what is compared.
// Each group lists its kept member first.
struct DedupCase {
  const char* name;
  std::vector<ScrubbedEmail> emails;
  std::vector<std::string> texts;
  Positions kept;
  Groups groups;
  std::size_t removed;
};

void PrintTo(const DedupCase& c, std::ostream* os) { *os << c.name; }

class MinHashDedup : public ::testing::TestWithParam<DedupCase> {};

TEST_P(MinHashDedup, GroupsAndKeepsTheLongestBody) {
  const auto outcome = minhash_dedup(GetParam().emails, GetParam().texts);
  EXPECT_EQ(outcome.kept_indices, GetParam().kept);
  EXPECT_EQ(outcome.groups, GetParam().groups);
  EXPECT_EQ(outcome.removed_count, GetParam().removed);
}

// Sixty plain words: rows given this text are always one group.
const std::string kLong = numbered_words({});

// With equal lengths the later index wins, giving {1, 0}. In the representative case, members 1,
// 3, 5 and 7 have lengths 2, 3, 9 and 4, so 5 is kept and swapped with 1. That removes three
// members. In the chain case, texts 0 and 1 differ in two words, 1 and 2 in two more, and 0 and 2
// in four.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinHashDedup,
    ::testing::Values(
        DedupCase{"empty", {}, {}, {}, {}, 0}, DedupCase{"single", {body_of_length(3)}, {"x"}, {0}, {{0}}, 0},
        DedupCase{
            "equal_lengths_keep_the_later", {body_of_length(5), body_of_length(5)}, {kLong, kLong}, {1}, {{1, 0}}, 1},
        DedupCase{"longer_body_kept", {body_of_length(9), body_of_length(5)}, {kLong, kLong}, {0}, {{0, 1}}, 1},
        DedupCase{"three_distinct",
                  {body_of_length(1), body_of_length(1), body_of_length(1)},
                  {"alpha beta gamma delta", "one two three four", "red green blue yellow"},
                  {0, 1, 2},
                  {{0}, {1}, {2}},
                  0},
        // Members 1, 3, 5, 7 with representative 5: the representative swaps with the first.
        DedupCase{"representative_moves_to_front",
                  {body_of_length(1), body_of_length(2), body_of_length(1), body_of_length(3), body_of_length(1),
                   body_of_length(9), body_of_length(1), body_of_length(4)},
                  {"p0 q0 r0 s0", kLong, "p2 q2 r2 s2", kLong, "p4 q4 r4 s4", kLong, "p6 q6 r6 s6", kLong},
                  {0, 2, 4, 5, 6},
                  {{0}, {5, 3, 1, 7}, {2}, {4}, {6}},
                  3},
        // A is close to B and B to C, but C is not close enough to A (the representative):
        // C stays a group of its own, listed before the verified group.
        DedupCase{"chain_member_far_from_representative_kept_apart",
                  {body_of_length(9), body_of_length(5), body_of_length(5)},
                  {numbered_words({}), numbered_words({1, 5}), numbered_words({1, 5}, "x", {23, 27})},
                  {0, 2},
                  {{2}, {0, 1}},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The chain fixture above only means something if its texts really form a chain.
TEST(MinHashDedupFixture, ChainTextsFormAChain) {
  const auto a = text_signature(numbered_words({}));
  const auto b = text_signature(numbered_words({1, 5}));
  const auto c = text_signature(numbered_words({1, 5}, "x", {23, 27}));
  // Each link of the chain must reach the dedup threshold, while the ends compared directly must
  // fall below it.
  EXPECT_GE(agreeing_values(a, b), kMinAgreeingValues);
  EXPECT_GE(agreeing_values(b, c), kMinAgreeingValues);
  EXPECT_LT(agreeing_values(a, c), kMinAgreeingValues);
}

struct ShortTextCase {
  const char* name;
  const char* first_body;
  const char* second_body;
  bool duplicates;
};

void PrintTo(const ShortTextCase& c, std::ostream* os) { *os << c.name; }

class ShortTexts : public ::testing::TestWithParam<ShortTextCase> {};

// Texts of fewer than three words are compared whole, byte for byte.
TEST_P(ShortTexts, AreComparedWhole) {
  // With an empty subject the comparison text is " " plus the body: one word, compared byte for
  // byte, so "Thanks " differs from "Thanks".
  const auto outcome =
      dedup_scrubbed_emails({scrubbed("", GetParam().first_body), scrubbed("", GetParam().second_body)});
  EXPECT_EQ(outcome.removed_count, GetParam().duplicates ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortTexts,
                         ::testing::Values(ShortTextCase{"same_word", "Thanks", "Thanks", true},
                                           ShortTextCase{"punctuation_differs", "Thanks", "Thanks!", false},
                                           ShortTextCase{"case_differs", "Thanks", "thanks", false},
                                           ShortTextCase{"extra_space_differs", "Thanks", "Thanks ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DedupRawEmails, UsesTheRawTextsAndTheScrubbedBodies) {
  // The scrubbed bodies differ while the raw texts match. Duplicates are therefore found only
  // through the raw texts, and body 1, being longer, is kept.
  std::vector<ScrubbedEmail> scrubbed_emails = {scrubbed("", "[PERSON_0] short"),
                                                scrubbed("", "[PERSON_0] longer one")};
  std::vector<RawEmail> raw(2);
  raw[0].subject = raw[1].subject = "Report";
  raw[0].body = raw[1].body = "please find the report attached";
  const auto outcome = dedup_raw_emails(scrubbed_emails, raw);
  EXPECT_EQ(outcome.kept_indices, (Positions{1}));
  EXPECT_EQ(outcome.groups, (Groups{{1, 0}}));
  EXPECT_EQ(dedup_scrubbed_emails(scrubbed_emails).removed_count, 0u);
}

// The entry points hash subject and body without joining them; they must agree with hashing the
// joined comparison texts, also where the join makes a short text or splits nothing.
TEST(DedupScrubbedEmails, EqualsMinHashDedupOfTheComparisonTexts) {
  // The joined texts include "a b", " a b" and "a b " as short texts compared whole. "x y z w" is
  // built in two ways, the spaced " x   y z w " splits into the same words, and two rows are fully
  // empty. A long text with a trailing space differs from its twin only in that space, which
  // shingling drops.
  const std::vector<ScrubbedEmail> emails = {scrubbed("a b", ""),
                                             scrubbed("a b", ""),
                                             scrubbed("", "a b"),
                                             scrubbed("a", "b"),
                                             scrubbed("x y", "z w"),
                                             scrubbed("x", "y z w"),
                                             scrubbed(" x ", " y z w "),
                                             scrubbed("", ""),
                                             scrubbed("", ""),
                                             scrubbed("Re:", numbered_words({})),
                                             scrubbed("Re:", numbered_words({}) + " ")};
  std::vector<std::string> texts;
  for (const auto& e : emails) texts.push_back(email_text(e));
  const auto expected = minhash_dedup(emails, texts);
  EXPECT_EQ(dedup_scrubbed_emails(emails), expected);
  std::vector<RawEmail> raw(emails.size());
  for (std::size_t i = 0; i < emails.size(); ++i) {
    raw[i].subject = emails[i].subject_scrubbed;
    raw[i].body = emails[i].body_scrubbed;
  }
  EXPECT_EQ(dedup_raw_emails(emails, raw), expected);
  // Ensures the list really holds duplicates, so the equality above checks grouping and not only
  // an empty result.
  EXPECT_GT(expected.removed_count, 0u);
}

TEST(MinHashDedupProperties, EveryPositionInExactlyOneGroupAndOneKeptPerGroup) {
  std::vector<ScrubbedEmail> emails;
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    emails.push_back(body_of_length(static_cast<std::size_t>(i % 7)));
    // Both marks cycle with i, so the texts repeat every 15 positions, while body lengths repeat
    // every 7.
    texts.push_back(numbered_words({i % 5 * 11}, "m" + std::to_string(i % 3)));
  }
  const auto outcome = minhash_dedup(emails, texts);
  std::multiset<std::size_t> seen;
  for (const auto& g : outcome.groups) seen.insert(g.begin(), g.end());
  EXPECT_EQ(seen.size(), 40u);
  // The multiset size counts each listing; the set size rules out any position listed twice.
  EXPECT_EQ(std::set<std::size_t>(seen.begin(), seen.end()).size(), 40u);
  EXPECT_EQ(outcome.kept_indices.size(), outcome.groups.size());
  EXPECT_EQ(outcome.removed_count, 40u - outcome.kept_indices.size());
  // Kept positions come back in ascending order, and a second run on the same input gives an equal
  // result.
  EXPECT_TRUE(std::is_sorted(outcome.kept_indices.begin(), outcome.kept_indices.end()));
  EXPECT_EQ(minhash_dedup(emails, texts), outcome);
}

}  // namespace
}  // namespace pellucor::pipeline
