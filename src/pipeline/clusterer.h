// Topic clustering of the deduplicated e-mails: k-means over their embedding vectors (k from
// the number of e-mails, at most 20; generator ChaCha12 seeded from 42, so the same input always
// gives the same clusters) and a name per cluster from its three most distinctive words.
// Errors (AppError::Cluster): "No embeddings to cluster", "Embeddings count ({}) does not match
// texts count ({})", "Failed to build embedding array: {}", "K-means fitting failed: {}".
// Pure; runs on the caller's thread with no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"

namespace pellucor::pipeline {

struct ClusterResult {
  std::vector<std::size_t> labels;  // cluster index of every input position
  std::vector<std::string> names;   // by cluster index
  std::size_t cluster_count = 0;
  bool operator==(const ClusterResult&) const = default;
};

// round(sqrt(n / 2)) with halves away from zero, at least 4 or else 3, then at most n and 20.
std::size_t cluster_count_for(std::size_t emails);

// Names from the texts and their cluster labels: per cluster the words (alphanumeric characters
// only, lower-cased, at least 2 bytes, not a stopword) scored count x ln(k / clusters holding the
// word), best three joined with " / "; "Cluster {j+1}" when a cluster has no usable word. Words
// of equal score keep their first occurrence order. `labels[i]` must be below k.
std::vector<std::string> cluster_names(const std::vector<std::string>& texts, const std::vector<std::size_t>& labels,
                                       std::size_t k);

[[nodiscard]] AppResult<ClusterResult> cluster_embeddings(const std::vector<std::vector<float>>& embeddings,
                                                          const std::vector<std::string>& texts);

}  // namespace pellucor::pipeline
