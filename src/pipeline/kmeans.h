// k-means over an n x d row-major matrix of doubles: k-means++ initialisation (one candidate per
// centre; when every remaining squared distance is 0 the next centre is drawn uniformly), Lloyd
// iterations with Euclidean distance, several runs from successive draws of one generator,
// keeping the run with the lowest inertia (first run wins ties).
// Convergence per run: stop when an iteration changes no label, or when the summed squared
// movement of the centres is at most tolerance x (mean per-feature variance of the data), or
// after max_iterations. A centre left without rows is moved to the row farthest from its own
// centre (rows taken farthest first, lowest index on ties); that row leaves its old cluster for
// the update, and a cluster emptied that way keeps its previous centre.
// Ties between equally near centres go to the lowest index. Hamerly's distance bounds skip rows
// whose centre provably stays nearest, with margins covering rounding, so results are identical
// to plain Lloyd (`use_bounds = false`).
// The initial centres of every run are drawn in run order from the caller's generator by one
// thread; each run's iterations start once its centres are drawn, up to `threads` runs at once. The result does not
// depend on the thread count. No shared state; thread-compatible.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "pipeline/chacha_rng.h"

namespace pellucor::pipeline {

struct KMeansOptions {
  std::size_t clusters = 1;
  std::size_t runs = 10;
  double tolerance = 1e-4;
  std::size_t max_iterations = 300;
  bool use_bounds = true;
  std::size_t threads = 0;  // runs at once; 0: compute_threads() (base/cpu_cores.h)
};

struct KMeansFit {
  std::size_t clusters = 0;
  std::size_t dimensions = 0;
  std::vector<double> centroids;    // clusters x dimensions, row-major
  std::vector<std::size_t> labels;  // nearest centroid of every row
  double inertia = 0;               // sum of squared distances of the rows to their centroid
  std::size_t iterations = 0;       // Lloyd iterations of the kept run
};

// Fails (with the reason as text) when clusters is 0 or above the number of rows, when
// data.size() != rows * dims, or when a value is NaN or infinite.
[[nodiscard]] Result<KMeansFit, std::string> fit_kmeans(std::span<const double> data, std::size_t rows,
                                                        std::size_t dims, const KMeansOptions& options, ChaChaRng& rng);

}  // namespace pellucor::pipeline
