/*
 * Tests the model-free helpers of the entity pass with small hand-made inputs. best_label picks a
 * label id from one token's scores, and decode_entities turns per-token label ids and byte offsets
 * into entities. sentence_boundaries and chunk_sentences cut long texts into overlapping sentence
 * chunks, and drop_overlapping reduces a span list to spans that do not overlap. Each helper gets
 * its own parameterized table, so a new rule is one more row.
 */
#include "pipeline/ner_spans.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

// NaN compares false with everything. The expected ids match a rule where each later score takes
// over unless it is strictly below the current best: in {5, NaN, 0}, NaN replaces 5 and then 0
// replaces NaN, giving 2.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct LabelCase {
  const char* name;
  std::vector<float> scores;
  std::size_t label;
};

class BestLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(BestLabel, PicksTheLargestScoreLaterOnTies) { EXPECT_EQ(best_label(GetParam().scores), GetParam().label); }

// An empty score list gives id 0, the same as a single label.
INSTANTIATE_TEST_SUITE_P(Scores, BestLabel,
                         ::testing::Values(LabelCase{"single_maximum", {0, 1, 5, 2}, 2},
                                           LabelCase{"equal_top_scores_pick_the_higher_id", {4, 0, 0, 4, 1}, 3},
                                           LabelCase{"raw_negative_scores", {-3, -1, -2}, 1},
                                           LabelCase{"nan_wins_against_an_earlier_maximum", {5, kNaN, 0}, 2},
                                           LabelCase{"later_score_wins_against_nan", {kNaN, 1, 0}, 1},
                                           LabelCase{"no_labels", {}, 0}, LabelCase{"one_label", {7}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

using Offsets = std::pair<std::size_t, std::size_t>;

struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> labels;
  std::vector<Offsets> offsets;
  std::vector<NerEntity> expected;
};

class DecodeEntities : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeEntities, FollowsTheBioTags) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_entities(c.text, c.labels, c.offsets), c.expected);
}

const std::string kJohn = "John Smith met Acme";
// Six positions: special tokens with {0, 0} offsets around the four words, and label vectors index
// the same positions. As the cases use them, 0 is outside, 1 and 2 begin and inside a person, 3
// and 4 an organization, 6 is a location inside, and 7 and 8 are misc.
const std::vector<Offsets> kJohnOffsets{{0, 0}, {0, 4}, {5, 10}, {11, 14}, {15, 19}, {0, 0}};

// In white_space_span_is_dropped, bytes 1 to 5 are a space, the two-byte no-break space and
// another space, all white space. Offsets {0, 9} run past the four-byte "John". With fewer labels
// than tokens, only the labelled positions are read. In word_pieces_with_begin_tags_split, the
// piece "n" at 4 to 5 opens its own span and "y" is outside.
INSTANTIATE_TEST_SUITE_P(
    Tags, DecodeEntities,
    ::testing::Values(DecodeCase{"begin_inside_is_one_span_with_the_space",
                                 kJohn,
                                 {0, 1, 2, 0, 0, 0},
                                 kJohnOffsets,
                                 {{"John Smith", 0, 10, EntityKind::Person}}},
                      DecodeCase{"kind_switch_starts_a_new_span",
                                 kJohn,
                                 {0, 1, 4, 0, 0, 0},
                                 kJohnOffsets,
                                 {{"John", 0, 4, EntityKind::Person}, {"Smith", 5, 10, EntityKind::Organization}}},
                      DecodeCase{"two_begins_are_two_spans",
                                 kJohn,
                                 {0, 1, 1, 0, 0, 0},
                                 kJohnOffsets,
                                 {{"John", 0, 4, EntityKind::Person}, {"Smith", 5, 10, EntityKind::Person}}},
                      DecodeCase{"inside_without_begin_starts_a_span",
                                 kJohn,
                                 {0, 0, 0, 0, 6, 0},
                                 kJohnOffsets,
                                 {{"Acme", 15, 19, EntityKind::Location}}},
                      // The final special token carries an inside tag of the same kind: its empty offsets still close.
                      DecodeCase{"final_special_token_closes_the_span",
                                 kJohn,
                                 {2, 0, 0, 3, 4, 4},
                                 kJohnOffsets,
                                 {{"met Acme", 11, 19, EntityKind::Organization}}},
                      DecodeCase{"labels_above_eight_are_outside",
                                 kJohn,
                                 {0, 7, 9, 8, 0, 0},
                                 kJohnOffsets,
                                 {{"John", 0, 4, EntityKind::Misc}, {"met", 11, 14, EntityKind::Misc}}},
                      DecodeCase{"word_pieces_with_inside_tags_join",
                                 "Johnny",
                                 {0, 1, 2, 2, 0},
                                 {{0, 0}, {0, 4}, {4, 5}, {5, 6}, {0, 0}},
                                 {{"Johnny", 0, 6, EntityKind::Person}}},
                      DecodeCase{"word_pieces_with_begin_tags_split",
                                 "Johnny",
                                 {0, 1, 1, 0, 0},
                                 {{0, 0}, {0, 4}, {4, 5}, {5, 6}, {0, 0}},
                                 {{"John", 0, 4, EntityKind::Person}, {"n", 4, 5, EntityKind::Person}}},
                      DecodeCase{"white_space_span_is_dropped", "a \u00a0 b", {1, 0}, {{1, 5}, {0, 0}}, {}},
                      DecodeCase{"offsets_past_the_text_are_dropped", "John", {1, 0}, {{0, 9}, {0, 0}}, {}},
                      DecodeCase{"fewer_labels_than_tokens_read_only_the_labels",
                                 kJohn,
                                 {0, 1},
                                 kJohnOffsets,
                                 {{"John", 0, 4, EntityKind::Person}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundaryCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> bounds;
};

class SentenceBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Boundaries are byte offsets from 0 to the text size: one after each line feed, and one after the
// space that follows ".", "!" or "?". A tab after the mark does not count, and a boundary equal to
// the size is not repeated: "End. " gives {0, 5}.
TEST_P(SentenceBoundaries, AreLineFeedsAndMarksBeforeASpace) {
  EXPECT_EQ(sentence_boundaries(GetParam().text), GetParam().bounds);
}

INSTANTIATE_TEST_SUITE_P(Texts, SentenceBoundaries,
                         ::testing::Values(BoundaryCase{"no_abbreviation_list", "Dr. Smith", {0, 4, 9}},
                                           BoundaryCase{"full_stop_before_a_letter", "a.b", {0, 3}},
                                           BoundaryCase{"full_stop_before_a_tab", "a.\tb", {0, 4}},
                                           BoundaryCase{"all_three_marks", "One. Two! Three? Four", {0, 5, 10, 17, 21}},
                                           BoundaryCase{"line_feeds", "a\n\nb", {0, 2, 3, 4}},
                                           BoundaryCase{"boundary_at_the_end_is_not_repeated", "End. ", {0, 5}},
                                           BoundaryCase{"mark_at_the_very_end", "End.", {0, 4}},
                                           BoundaryCase{"empty_text", "", {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChunkCase {
  const char* name;
  std::string text;
  std::size_t max_words;
  std::vector<std::pair<std::string, std::size_t>> chunks;  // text, offset
};

class ChunkSentences : public ::testing::TestWithParam<ChunkCase> {};

// A chunk holds whole sentences while their word count stays within max_words, or one over-long
// sentence alone. After a chunk of several sentences, the next chunk restarts at its last
// sentence, even at the end of the text, so with a budget of 4 "c d." is in chunks 0 and 1. After
// a one-sentence chunk, the next sentence starts fresh. In the Unicode case, "d" sits at byte 10
// after one 2-byte and one 3-byte space.
TEST_P(ChunkSentences, KeepsWholeSentencesWithinTheWordBudget) {
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& c : chunk_sentences(GetParam().text, GetParam().max_words)) got.emplace_back(c.text, c.offset);
  EXPECT_EQ(got, GetParam().chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ChunkSentences,
    ::testing::Values(
        ChunkCase{
            "one_sentence_per_chunk_does_not_overlap", "a b. c d. e f.", 3, {{"a b. ", 0}, {"c d. ", 5}, {"e f.", 10}}},
        ChunkCase{"consecutive_chunks_share_a_sentence",
                  "a b. c d. e f.",
                  4,
                  {{"a b. c d. ", 0}, {"c d. e f.", 5}, {"e f.", 10}}},
        ChunkCase{"everything_fits_then_the_last_sentence_again", "a b. c d.", 400, {{"a b. c d.", 0}, {"c d.", 5}}},
        ChunkCase{"a_long_sentence_is_a_chunk_of_its_own", "a b c d e. f", 3, {{"a b c d e. ", 0}, {"f", 11}}},
        ChunkCase{
            "unicode_white_space_separates_words", "a\u00a0b\u2003c. d", 2, {{"a\u00a0b\u2003c. ", 0}, {"d", 10}}},
        ChunkCase{"empty_text_is_one_chunk", "", 400, {{"", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The input is unsorted; the result is ordered by start. At start 0 the longer (0, 10) beats (0,
// 4), and (5, 10) overlaps it and goes. The duplicate (12, 15) is kept once, and (15, 16) stays
// because ends are exclusive.
TEST(DropOverlapping, KeepsTheLongerOfEqualStartsAndDropsOverlaps) {
  auto e = [](std::size_t s, std::size_t t) { return NerEntity{"x", s, t, EntityKind::Person}; };
  std::vector<NerEntity> got = drop_overlapping({e(12, 15), e(0, 4), e(5, 10), e(0, 10), e(12, 15), e(15, 16)});
  EXPECT_EQ(got, (std::vector<NerEntity>{e(0, 10), e(12, 15), e(15, 16)}));
}

}  // namespace
}  // namespace pellucor::pipeline
