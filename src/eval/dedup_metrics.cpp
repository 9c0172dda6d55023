/*
 * Evaluates deduplication against the ground truth and prints raw-content similarity diagnostics.
 * report_dedup scores the removed e-mails first. It then builds one MinHash signature per raw
 * e-mail, so signature i belongs to raw[i], and both listings index the two vectors with the same
 * position. Positions in `outcome`, both kept indices and group members, are read as positions in
 * `raw` and `scrubbed` alike.
 */
#include "eval/dedup_metrics.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "eval/report_format.h"

namespace pellucor::eval {
namespace {

std::size_t word_count(std::string_view text) { return unicode::split_whitespace(text).size(); }

using pipeline::MinHashSignature;

// Fraction of signature positions whose values agree, with the first signature's length as
// denominator: 96 agreeing out of 128 gives 0.75.
double similarity(const MinHashSignature& a, const MinHashSignature& b) {
  return static_cast<double>(pipeline::agreeing_values(a, b)) / static_cast<double>(a.size());
}

void report_scores(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                   const pipeline::DedupOutcome& outcome, const GroundTruthMap& truth) {
  out << "--- Dedup Evaluation ---\n";
  // The map keys (normalised ids) stand for both sides, so bracketed ids in the file still meet
  // the parsed ids, which never carry brackets.
  std::set<std::string_view> truth_duplicates;
  // Both sides are sets, so an id that appears more than once counts once.
  for (const GroundTruth* gt : truth.kept()) {
    if (!gt->duplicate_of_message_id.empty()) { truth_duplicates.insert(normalize_message_id(gt->message_id)); }
  }
  const std::unordered_set<std::size_t> kept(outcome.kept_indices.begin(), outcome.kept_indices.end());
  std::set<std::string_view> detected;
  // Only positions present in both vectors are considered, and any such position missing from
  // kept_indices counts as removed.
  const std::size_t n = std::min(raw.size(), scrubbed.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept.count(i)) detected.insert(raw[i].message_id);
  }
  // Worked example: 20 ground-truth duplicates, 18 removed and 15 in both give tp=15, fn=5 and
  // fp=3. That is recall 0.750, precision 0.833 and F1 = 2·0.833·0.750/1.583 = 0.789.
  std::size_t tp = 0;
  for (auto id : truth_duplicates) tp += detected.count(id);
  const std::size_t fn = truth_duplicates.size() - tp;
  const std::size_t fp = detected.size() - tp;
  const double recall = ratio_or_zero(tp, tp + fn);
  const double precision = ratio_or_zero(tp, tp + fp);
  // Harmonic mean of the two scores, set to 0 when both are 0 so the division never sees a zero
  // denominator.
  const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
  out << "Ground truth duplicates: " << truth_duplicates.size() << "\n";
  out << "Pipeline removed: " << detected.size() << "\n";
  out << "True positives: " << tp << ", False negatives: " << fn << ", False positives: " << fp << "\n";
  out << "Precision: " << fixed(precision, 3) << ", Recall: " << fixed(recall, 3) << ", F1: " << fixed(f1, 3) << "\n";
}

void list_merges(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<MinHashSignature>& sigs,
                 const pipeline::DedupOutcome& outcome) {
  out << "\n--- Dedup Debug: Sample FALSE POSITIVE merges (up to 5) ---\n";
  const std::unordered_set<std::size_t> kept(outcome.kept_indices.begin(), outcome.kept_indices.end());
  std::size_t printed = 0;
  // group[0] is treated as the surviving member, and each later member that was not kept is
  // printed against it. No ground-truth check is made, so any removal can appear, and the limit of
  // five applies across all groups together.
  for (const auto& group : outcome.groups) {
    if (printed >= 5) break;
    if (group.size() < 2) continue;
    const std::size_t c = group[0];
    for (std::size_t k = 1; k < group.size(); ++k) {
      const std::size_t m = group[k];
      if (kept.count(m) || printed >= 5) continue;
      // Signatures are built one per raw e-mail, so this bound also covers `sigs`.
      if (c >= raw.size() || m >= raw.size()) continue;
      out << "  Merged (raw sim=" << fixed(similarity(sigs[c], sigs[m]), 3) << "): '" << raw[c].subject << "' <-> '"
          << raw[m].subject << "'\n";
      out << "    Raw body lengths: " << word_count(raw[c].body) << " vs " << word_count(raw[m].body) << " words\n";
      ++printed;
    }
  }
}

void list_truth_pairs(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<MinHashSignature>& sigs,
                      const pipeline::DedupOutcome& outcome, const GroundTruthMap& truth) {
  out << "\n--- Dedup Debug: ALL actual duplicate similarities (RAW content) ---\n";
  std::unordered_map<std::string_view, std::size_t> position_by_id;
  // When two raw e-mails share a message id, the later position is used.
  for (std::size_t i = 0; i < raw.size(); ++i) position_by_id[raw[i].message_id] = i;  // last wins
  const std::unordered_set<std::size_t> kept(outcome.kept_indices.begin(), outcome.kept_indices.end());
  std::array<std::size_t, 11> histogram{};
  std::size_t found = 0, not_found = 0;
  for (const GroundTruth* gt : truth.kept()) {
    if (gt->duplicate_of_message_id.empty()) continue;
    // Both ids pass through the same normalisation as in report_scores. A pair is counted as not
    // found when either side is absent.
    auto d = position_by_id.find(normalize_message_id(gt->message_id));
    auto o = position_by_id.find(normalize_message_id(gt->duplicate_of_message_id));
    if (d == position_by_id.end() || o == position_by_id.end()) {
      ++not_found;
      continue;
    }
    const std::size_t i = d->second, j = o->second;
    const std::size_t equal = pipeline::agreeing_values(sigs[i], sigs[j]);
    const double s = similarity(sigs[i], sigs[j]);
    // The bucket is the agreeing-value count divided by ten, capped at 10. For example, 87
    // agreeing values land in bucket 8, printed below as 0.8-0.9, and 100 or more land in bucket
    // 10.
    histogram[std::min<std::size_t>(equal / 10, 10)] += 1;
    ++found;
    // The two listings exclude each other: pairs under 0.5 are listed as LOW whatever
    // deduplication did, and pairs at or above 0.5 are listed only when both e-mails survived.
    if (s < 0.5) {
      out << "  LOW sim=" << fixed(s, 3) << ": '" << raw[i].subject << "' <-> '" << raw[j].subject
          << "' (bodies: " << word_count(raw[i].body) << " vs " << word_count(raw[j].body) << " words)\n";
    }
    if (kept.count(i) && kept.count(j) && s >= 0.5) {
      out << "  MISSED (sim=" << fixed(s, 3) << "): '" << raw[i].subject << "' <-> '" << raw[j].subject
          << "' \u2014 both kept as canonical\n";
    }
  }
  out << "\n  GT duplicate pairs found: " << found << ", not found: " << not_found << "\n";
  out << "  Similarity distribution of GT duplicate pairs (RAW content):\n";
  // Empty buckets are skipped, and each pair adds one '#' to its bar.
  for (std::size_t b = 0; b < histogram.size(); ++b) {
    if (histogram[b] == 0) continue;
    out << "    " << fixed(static_cast<double>(b) / 10, 1) << "-" << fixed(static_cast<double>(b + 1) / 10, 1) << ": "
        << pad_left(std::to_string(histogram[b]), 2) << " pairs " << std::string(histogram[b], '#') << "\n";
  }
  std::size_t multi = 0, removed = 0;
  for (const auto& group : outcome.groups) {
    if (group.size() > 1) ++multi;
    // Every member of a non-empty group except one counts as removed. Groups of sizes 3, 1 and 2
    // give 2 multi-member groups and 3 removed.
    if (!group.empty()) removed += group.size() - 1;
  }
  out << "\n  Multi-member groups: " << multi << ", total removed from groups: " << removed << "\n";
}

}  // namespace

void report_dedup(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                  const pipeline::DedupOutcome& outcome, const GroundTruthMap& truth) {
  // The scores come first and need no signatures; the two listings share the one signature vector
  // built here.
  report_scores(out, raw, scrubbed, outcome, truth);
  std::vector<MinHashSignature> sigs;
  sigs.reserve(raw.size());
  for (const auto& r : raw) { sigs.push_back(pipeline::text_signature(pipeline::raw_email_text(r))); }
  list_merges(out, raw, sigs, outcome);
  list_truth_pairs(out, raw, sigs, outcome, truth);
}

}  // namespace pellucor::eval
