// The two work/personal reports of `evaluate`: per e-mail and per cluster, each a confusion
// matrix against the ground truth's `is_personal`. They only print; nothing fails.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "core/records.h"
#include "eval/ground_truth.h"
#include "pipeline/classifier.h"

namespace pellucor::eval {

void report_email_classification(std::ostream& out, const std::vector<ScrubbedEmail>& deduped,
                                 const std::vector<RawEmail>& raw,
                                 const std::vector<EmailClassification>& classifications, const GroundTruthMap& truth);

void report_cluster_classification(std::ostream& out, const std::vector<ScrubbedEmail>& deduped,
                                   const std::vector<RawEmail>& raw, const std::vector<std::size_t>& cluster_labels,
                                   const std::vector<pipeline::ClusterClassification>& clusters,
                                   const GroundTruthMap& truth);

}  // namespace pellucor::eval
