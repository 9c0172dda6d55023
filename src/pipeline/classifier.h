// Work/personal classification without a trained model: e-mail vectors (and cluster centroids)
// are compared with the embeddings of work anchor phrases (built from the user's job title and
// industry) and fixed personal anchor phrases. The embedding itself happens elsewhere; this
// module only builds the phrases and scores vectors. Similarity is the dot product over the
// common length of two vectors (cosine for unit vectors). A tie is "work".
// Nothing here fails; pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pellucor::pipeline {

struct ClusterClassification {
  std::string label;  // "work" or "personal"
  std::size_t cluster_index = 0;
  float confidence = 0;
  float work_score = 0;
  float personal_score = 0;
  bool operator==(const ClusterClassification&) const = default;
};

// Five phrases when both trimmed texts are non-empty, otherwise four.
std::vector<std::string> work_anchor_texts(std::string_view job_title, std::string_view industry);
// The four fixed personal phrases, in order.
std::vector<std::string> personal_anchor_texts();

// Dot product over the shorter vector's length; 0 when either is empty.
float similarity(std::span<const float> a, std::span<const float> b);

// One classification per e-mail vector: mean similarity to each anchor set (0 for an empty set).
std::vector<EmailClassification> anchor_scores(const std::vector<std::vector<float>>& emails,
                                               const std::vector<std::vector<float>>& work_anchors,
                                               const std::vector<std::vector<float>>& personal_anchors);

// One classification per cluster index 0..k-1 from the unit-length centroid of its e-mails,
// compared with the first personal and the first work anchor vector. Labels not below k are
// skipped; a cluster without e-mails scores 0 and 0 ("work", confidence 0).
std::vector<ClusterClassification> classify_by_anchors(const std::vector<std::vector<float>>& emails,
                                                       const std::vector<std::size_t>& labels, std::size_t k,
                                                       std::span<const float> first_personal_anchor,
                                                       std::span<const float> first_work_anchor);

}  // namespace pellucor::pipeline
