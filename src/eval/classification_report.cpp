/*
 * Scores the work/personal predictions against the ground truth. Each report indexes the raw
 * e-mails by id. tally then walks the deduplicated e-mails by position, maps each one through its
 * raw record's message id to a ground-truth entry, and asks a per-position predicate whether it
 * was predicted personal. print_confusion renders the counts. Predictions are looked up by
 * deduplicated position, so classifications and cluster labels must follow the order of `deduped`.
 */
#include "eval/classification_report.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "eval/report_format.h"

namespace pellucor::eval {
namespace {

// The first letter is the actual class and the second the predicted one (w = work, p = personal):
// pw counts personal e-mails predicted work, and wp counts work e-mails predicted personal.
struct Confusion {
  std::size_t ww = 0, wp = 0, pw = 0, pp = 0;
  std::size_t evaluated() const { return ww + wp + pw + pp; }
};

class RawById {
 public:
  // Keys are views into the raw records' ids and values point into `raw`, so that vector must
  // outlive this index and stay unresized while it is used.
  explicit RawById(const std::vector<RawEmail>& raw) {
    for (const auto& r : raw) by_id_.emplace(r.id, &r);  // first wins; ids are unique UUIDs
  }
  const RawEmail* find(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const RawEmail*> by_id_;
};

// Two hops: from the scrubbed e-mail to its raw record by original id, then from the raw message
// id to the ground truth. With no raw match the truth lookup gets an empty id.
const GroundTruth* truth_for(const ScrubbedEmail& e, const RawById& raw, const GroundTruthMap& truth) {
  const RawEmail* r = raw.find(e.original_id);
  return truth.find(r ? std::string_view(r->message_id) : std::string_view());
}

template <typename PredictPersonal>
Confusion tally(const std::vector<ScrubbedEmail>& deduped, const RawById& raw, const GroundTruthMap& truth,
                PredictPersonal predict_personal) {
  Confusion c;
  // E-mails without a ground-truth entry are skipped, so evaluated() counts only matched e-mails,
  // not all of `deduped`.
  for (std::size_t p = 0; p < deduped.size(); ++p) {
    const GroundTruth* gt = truth_for(deduped[p], raw, truth);
    if (!gt) continue;
    const bool predicted_personal = predict_personal(p);
    if (gt->is_personal) {
      (predicted_personal ? c.pp : c.pw) += 1;
    } else {
      (predicted_personal ? c.wp : c.ww) += 1;
    }
  }
  return c;
}

void print_confusion(std::ostream& out, std::string_view heading, const Confusion& c) {
  const std::size_t e = c.evaluated();
  out << heading;
  out << "Evaluated " << e << " emails (after dedup)\n";
  // Worked example: ww=40, wp=2, pw=10, pp=8 gives 60 evaluated and accuracy 48/60 = 0.800; work
  // precision 40/50 = 0.800 and recall 40/42 = 0.952; personal precision 8/10 = 0.800 and recall
  // 8/18 = 0.444.
  out << "Accuracy: " << fixed(ratio_or_zero(c.ww + c.pp, e), 3) << " (" << c.ww + c.pp << "/" << e << ")\n\n";
  out << "  Work     \u2014 Precision: " << fixed(ratio_or_zero(c.ww, c.ww + c.pw), 3)
      << ", Recall: " << fixed(ratio_or_zero(c.ww, c.ww + c.wp), 3) << "\n";
  out << "  Personal \u2014 Precision: " << fixed(ratio_or_zero(c.pp, c.pp + c.wp), 3)
      << ", Recall: " << fixed(ratio_or_zero(c.pp, c.pp + c.pw), 3) << "\n\n";
  out << "Confusion matrix:\n";
  out << "                  Predicted Work  Predicted Personal\n";
  out << "  Actual Work       " << pad_left(std::to_string(c.ww), 8) << "         " << pad_left(std::to_string(c.wp), 8)
      << "\n";
  out << "  Actual Personal   " << pad_left(std::to_string(c.pw), 8) << "         " << pad_left(std::to_string(c.pp), 8)
      << "\n";
}

}  // namespace

void report_email_classification(std::ostream& out, const std::vector<ScrubbedEmail>& deduped,
                                 const std::vector<RawEmail>& raw,
                                 const std::vector<EmailClassification>& classifications, const GroundTruthMap& truth) {
  const RawById raw_by_id(raw);
  // A position past the end of `classifications` predicts work, the same as the `none` fallback
  // used for the samples below.
  auto predicted_personal = [&](std::size_t p) {
    return p < classifications.size() && classifications[p].label == "personal";
  };
  print_confusion(out, "=== Per-Email Classification Evaluation ===\n",
                  tally(deduped, raw_by_id, truth, predicted_personal));

  out << "\n--- Sample misclassified PERSONAL emails (predicted work, up to 10) ---\n";
  std::size_t printed = 0;
  // Actual personal e-mails predicted work, in deduplicated order, at most ten.
  for (std::size_t p = 0; p < deduped.size() && printed < 10; ++p) {
    const RawEmail* r = raw_by_id.find(deduped[p].original_id);
    const GroundTruth* gt = truth.find(r ? std::string_view(r->message_id) : std::string_view());
    if (!gt || !gt->is_personal || predicted_personal(p)) continue;
    // Without a classification there are no scores to show; such an e-mail counts as work.
    const EmailClassification none{};
    const EmailClassification& c = p < classifications.size() ? classifications[p] : none;
    out << "  '" << (r ? r->subject : std::string()) << "' \u2014 work_score: " << fixed(c.work_score, 3)
        << ", personal_score: " << fixed(c.personal_score, 3) << ", diff: " << fixed(c.work_score - c.personal_score, 3)
        << "\n";
    ++printed;
  }
}

void report_cluster_classification(std::ostream& out, const std::vector<ScrubbedEmail>& deduped,
                                   const std::vector<RawEmail>& raw, const std::vector<std::size_t>& cluster_labels,
                                   const std::vector<pipeline::ClusterClassification>& clusters,
                                   const GroundTruthMap& truth) {
  const RawById raw_by_id(raw);
  // Linear search for the cluster whose index equals this e-mail's label, and the first match
  // decides. An e-mail with no label or no matching cluster counts as work.
  auto predicted_personal = [&](std::size_t p) {
    if (p >= cluster_labels.size()) return false;
    for (const auto& c : clusters) {
      if (c.cluster_index == cluster_labels[p]) return c.label == "personal";
    }
    return false;
  };
  print_confusion(out, "=== Classification Evaluation ===\n", tally(deduped, raw_by_id, truth, predicted_personal));
}

}  // namespace pellucor::eval
