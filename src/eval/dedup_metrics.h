// The deduplication sections of `evaluate`: precision/recall of the removed e-mails against the
// ground truth's duplicate marks, then two listings of raw MinHash similarities (sampled merges,
// and every ground-truth duplicate pair with a histogram). They only print; nothing fails.
#pragma once

#include <ostream>
#include <vector>

#include "core/records.h"
#include "eval/ground_truth.h"
#include "pipeline/minhash.h"

namespace pellucor::eval {

void report_dedup(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                  const pipeline::DedupOutcome& outcome, const GroundTruthMap& truth);

}  // namespace pellucor::eval
