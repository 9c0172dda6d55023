/*
 * Checks the text reports that compare the pipeline's dedup and classification results with ground
 * truth. Each test builds small raw and scrubbed email lists in memory, calls a report function
 * into a string stream, and matches either the whole output or chosen fragments. Emails are linked
 * by position and by id. DedupOutcome indices point into the raw list. A classification at
 * position i belongs to the deduped record at i, and deduped records lead back to raw ones through
 * original_id. Ground truth is keyed by message id inside GroundTruthMap.
 */
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eval/classification_report.h"
#include "eval/dedup_metrics.h"

namespace pellucor::eval {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// id is what ScrubbedEmail::original_id refers to, while message_id is the key that ground truth
// entries are matched against.
RawEmail raw_email(std::string id, std::string message_id, std::string subject, std::string body) {
  RawEmail r;
  r.id = std::move(id);
  r.message_id = std::move(message_id);
  r.subject = std::move(subject);
  r.body = std::move(body);
  return r;
}

// An empty duplicate_of marks a mail that is not a duplicate. A non-empty one counts towards
// "Ground truth duplicates" even when it names an id that no raw mail has.
GroundTruth truth(std::string id, bool personal, std::string duplicate_of = {}) {
  GroundTruth g;
  g.message_id = std::move(id);
  g.is_personal = personal;
  g.duplicate_of_message_id = std::move(duplicate_of);
  return g;
}

// With every denominator zero, precision, recall and F1 print as 0.000, and each debug section
// header still appears with nothing under it.
TEST(DedupReport, NothingMarkedNothingRemovedPrintsZeros) {
  const std::vector<RawEmail> raw = {raw_email("r0", "a", "one", "alpha beta gamma")};
  const std::vector<ScrubbedEmail> scrubbed(1);
  // The outcome holds the kept indices, then groups of raw indices with the kept one first, then
  // the number removed.
  const pipeline::DedupOutcome outcome{{0}, {{0}}, 0};
  const std::vector<GroundTruth> gt = {truth("a", false)};
  std::ostringstream out;
  report_dedup(out, raw, scrubbed, outcome, GroundTruthMap(gt));
  EXPECT_EQ(out.str(),
            "--- Dedup Evaluation ---\nGround truth duplicates: 0\nPipeline removed: 0\n"
            "True positives: 0, False negatives: 0, False positives: 0\n"
            "Precision: 0.000, Recall: 0.000, F1: 0.000\n"
            "\n--- Dedup Debug: Sample FALSE POSITIVE merges (up to 5) ---\n"
            "\n--- Dedup Debug: ALL actual duplicate similarities (RAW content) ---\n"
            "\n  GT duplicate pairs found: 0, not found: 0\n"
            "  Similarity distribution of GT duplicate pairs (RAW content):\n"
            "\n  Multi-member groups: 0, total removed from groups: 0\n");
}

TEST(DedupReport, ScoresListingsAndHistogram) {
  const std::string text = "the quarterly budget review meeting moves to thursday afternoon";
  // 0 and 1 are the same mail; 2 and 3 have no id; 4 is marked as a duplicate of an absent id.
  const std::vector<RawEmail> raw = {raw_email("r0", "a", "Budget", text), raw_email("r1", "b", "Budget", text),
                                     raw_email("r2", "", "x", "one two three four"),
                                     raw_email("r3", "", "y", "five six seven eight"),
                                     raw_email("r4", "c", "z", "nine ten eleven twelve")};
  const std::vector<ScrubbedEmail> scrubbed(5);
  // Removed: 1, 2 and 3 (2 and 3 share the empty id and count once).
  const pipeline::DedupOutcome outcome{{0, 4}, {{0, 1, 2, 3}, {4}}, 3};
  // The bracketed ids still match raw ids b and a, as the single true positive shows, while c
  // points at an id that no raw mail has.
  const std::vector<GroundTruth> gt = {truth("<b>", false, "<a>"), truth("c", false, "gone"), truth("a", false)};
  std::ostringstream out;
  report_dedup(out, raw, scrubbed, outcome, GroundTruthMap(gt));
  const std::string s = out.str();
  // Two ground truth duplicates (b and c). The removed ids are b and the empty id, so TP 1 (b), FN
  // 1 (c), FP 1 (empty id). Precision and recall are both 1/2, and F1 is 2*0.5*0.5/1.0 = 0.5.
  EXPECT_THAT(s, StartsWith("--- Dedup Evaluation ---\nGround truth duplicates: 2\nPipeline removed: 2\n"
                            "True positives: 1, False negatives: 1, False positives: 1\n"
                            "Precision: 0.500, Recall: 0.500, F1: 0.500\n"));
  // Each later member of a group is paired with the group's first member, index 0. The nine-word
  // text shares no words with 'one two three four', so the similarity is 0.000.
  EXPECT_THAT(s, HasSubstr("  Merged (raw sim=1.000): 'Budget' <-> 'Budget'\n    Raw body lengths: 9 vs 9 words\n"
                           "  Merged (raw sim=0.000): 'Budget' <-> 'x'\n    Raw body lengths: 9 vs 4 words\n"
                           "  Merged (raw sim=0.000): 'Budget' <-> 'y'\n"));
  // Only b -> a resolves to two raw mails, so found is 1 and c -> gone is not found. Its
  // similarity of 1.0 falls in the 1.0-1.1 bucket. The one multi-member group has four members, so
  // 3 are removed.
  EXPECT_THAT(s, HasSubstr("\n  GT duplicate pairs found: 1, not found: 1\n"
                           "  Similarity distribution of GT duplicate pairs (RAW content):\n"
                           "    1.0-1.1:  1 pairs #\n"
                           "\n  Multi-member groups: 1, total removed from groups: 3\n"));
}

TEST(DedupReport, LowAndMissedPairsInFileOrderOfKeptRecords) {
  const std::string text = "the quarterly budget review meeting moves to thursday afternoon";
  const std::vector<RawEmail> raw = {raw_email("r0", "a", "Budget", text), raw_email("r1", "b", "Budget", text),
                                     raw_email("r2", "c", "C", "one two three"),
                                     raw_email("r3", "d", "D", "four five six")};
  const std::vector<ScrubbedEmail> scrubbed(4);
  const pipeline::DedupOutcome outcome{{0, 1, 2, 3}, {{0}, {1}, {2}, {3}}, 0};
  // The first "d" line is replaced by the later one, so only (d, c) and then (b, a) are listed.
  const std::vector<GroundTruth> gt = {truth("d", false, "a"), truth("b", false, "a"), truth("d", false, "c")};
  std::ostringstream out;
  report_dedup(out, raw, scrubbed, outcome, GroundTruthMap(gt));
  // b (raw index 1) comes out before d (raw index 3). a and b are identical but both kept, which
  // gives a MISSED line. d and c share no words, so their similarity is 0.000.
  EXPECT_THAT(out.str(), HasSubstr("RAW content) ---\n"
                                   "  MISSED (sim=1.000): 'Budget' <-> 'Budget' \u2014 both kept as canonical\n"
                                   "  LOW sim=0.000: 'D' <-> 'C' (bodies: 3 vs 3 words)\n"
                                   "\n  GT duplicate pairs found: 2, not found: 0\n"
                                   "  Similarity distribution of GT duplicate pairs (RAW content):\n"
                                   "    0.0-0.1:  1 pairs #\n    1.0-1.1:  1 pairs #\n"));
}

TEST(DedupReport, MergeListingStopsAfterFiveEntries) {
  std::vector<RawEmail> raw;
  std::vector<std::size_t> group;
  for (int i = 0; i < 8; ++i) {
    raw.push_back(raw_email("r" + std::to_string(i), "m" + std::to_string(i), "s", "w"));
    group.push_back(static_cast<std::size_t>(i));
  }
  const std::vector<ScrubbedEmail> scrubbed(8);
  // Eight mails in one group give seven merged pairs, but the listing prints only five.
  const pipeline::DedupOutcome outcome{{0}, {group}, 7};
  const std::vector<GroundTruth> none;
  std::ostringstream out;
  report_dedup(out, raw, scrubbed, outcome, GroundTruthMap(none));
  std::size_t merged = 0;
  // Each search restarts one character past the previous hit, so every occurrence is counted once.
  for (std::size_t p = out.str().find("  Merged"); p != std::string::npos; p = out.str().find("  Merged", p + 1)) {
    ++merged;
  }
  EXPECT_EQ(merged, 5u);
}

// Classification reports reach the raw mail by matching original_id against RawEmail::id.
ScrubbedEmail deduped_of(std::string original_id) {
  ScrubbedEmail s;
  s.original_id = std::move(original_id);
  return s;
}

TEST(ClassificationReport, ConfusionMatrixMissingClassificationCountsAsWork) {
  const std::vector<RawEmail> raw = {raw_email("r0", "a", "Work one", ""), raw_email("r1", "b", "Party", ""),
                                     raw_email("r2", "c", "Dinner", ""), raw_email("r3", "", "Unlabelled", "")};
  // The deduped order differs from the raw order, and r2 lands at position 3, past the end of
  // per_email.
  const std::vector<ScrubbedEmail> deduped = {deduped_of("r0"), deduped_of("r1"), deduped_of("r3"), deduped_of("r2")};
  // Three classifications for four deduped records: r0 and r1 are predicted work, r3 personal, and
  // r2 has none.
  const std::vector<EmailClassification> per_email = {
      {"work", 0.1f, 0.5f, 0.4f}, {"work", 0.25f, 0.5f, 0.25f}, {"personal", 0.1f, 0.1f, 0.2f}};
  // r3 has an empty message id and no ground truth entry, so only r0, r1 and r2 are evaluated.
  const std::vector<GroundTruth> gt = {truth("a", false), truth("b", true), truth("c", true)};
  std::ostringstream out;
  report_email_classification(out, deduped, raw, per_email, GroundTruthMap(gt));
  // r0 is right. r1 (personal, predicted work) and r2 (personal, no prediction, so work) are
  // wrong, giving accuracy 1/3, Work precision 1/3 and Work recall 1/1. Nothing is predicted
  // personal, so Personal precision prints 0.000 and its recall is 0/2. Dinner has no
  // classification, so its scores print 0.000. Party's diff is 0.500 - 0.250.
  EXPECT_EQ(out.str(),
            "=== Per-Email Classification Evaluation ===\nEvaluated 3 emails (after dedup)\n"
            "Accuracy: 0.333 (1/3)\n\n"
            "  Work     \u2014 Precision: 0.333, Recall: 1.000\n"
            "  Personal \u2014 Precision: 0.000, Recall: 0.000\n\n"
            "Confusion matrix:\n                  Predicted Work  Predicted Personal\n"
            "  Actual Work              1                0\n"
            "  Actual Personal          2                0\n"
            "\n--- Sample misclassified PERSONAL emails (predicted work, up to 10) ---\n"
            "  'Party' \u2014 work_score: 0.500, personal_score: 0.250, diff: 0.250\n"
            "  'Dinner' \u2014 work_score: 0.000, personal_score: 0.000, diff: 0.000\n");
}

TEST(ClassificationReport, ClusterLabelWithoutRecordIsWorkAndEmptyEvaluationIsZero) {
  const std::vector<RawEmail> raw = {raw_email("r0", "a", "", ""), raw_email("r1", "b", "", "")};
  const std::vector<ScrubbedEmail> deduped = {deduped_of("r0"), deduped_of("r1")};
  // A single cluster record, for cluster 0, labelled personal.
  const std::vector<pipeline::ClusterClassification> clusters = {{"personal", 0, 0.5f, 0.1f, 0.6f}};
  const std::vector<GroundTruth> gt = {truth("a", true), truth("b", true)};
  std::ostringstream out;
  // The assignment {0, 7} puts the first deduped mail in cluster 0 and the second in cluster 7.
  // Cluster 7 has no record and so counts as work, leaving one of the two personal mails right.
  report_cluster_classification(out, deduped, raw, {0, 7}, clusters, GroundTruthMap(gt));
  EXPECT_THAT(out.str(), HasSubstr("Evaluated 2 emails (after dedup)\nAccuracy: 0.500 (1/2)\n"));
  EXPECT_THAT(out.str(), HasSubstr("  Actual Personal          1                1\n"));

  const std::vector<GroundTruth> none;
  std::ostringstream empty;
  // Without ground truth nothing is evaluated. Accuracy prints 0.000 (0/0), and the output ends
  // after the matrix with no sample list.
  report_cluster_classification(empty, deduped, raw, {0, 7}, clusters, GroundTruthMap(none));
  EXPECT_EQ(empty.str(),
            "=== Classification Evaluation ===\nEvaluated 0 emails (after dedup)\nAccuracy: 0.000 (0/0)\n\n"
            "  Work     \u2014 Precision: 0.000, Recall: 0.000\n"
            "  Personal \u2014 Precision: 0.000, Recall: 0.000\n\n"
            "Confusion matrix:\n                  Predicted Work  Predicted Personal\n"
            "  Actual Work              0                0\n"
            "  Actual Personal          0                0\n");
}

}  // namespace
}  // namespace pellucor::eval
