#include "pipeline/kmeans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "pipeline/kmeans_kernels.h"

namespace pellucor::pipeline {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using kmeans_kernels::add_row;
using kmeans_kernels::kLanes;
using kmeans_kernels::row_dots;
using kmeans_kernels::squared_distance;

std::size_t round_up(std::size_t v, std::size_t m) { return (v + m - 1) / m * m; }

// One fit's buffers, allocated once and reused by every run and iteration.
class LloydWorkspace {
 public:
  LloydWorkspace(const double* data, std::size_t n, std::size_t d, std::size_t k, bool use_bounds)
      : data_(data), n_(n), d_(d), k_(k), kp_(round_up(k, kLanes)), use_bounds_(use_bounds),
        row_norms_(n), centres_(k * d), next_centres_(k * d), counts_(k), ct_(d * kp_), centre_norms_(kp_),
        labels_(n), upper_(n), lower_(n), half_gap_(k), shift_(k), nearest_(n), todo_(kBlock), row_ptrs_(kBlock),
        block_out_(kBlock * kp_) {
    double max_square = 0;  // largest squared row norm
    for (std::size_t i = 0; i < n_; ++i) {
      row_norms_[i] = dot_self(row(i));
      max_square = std::max(max_square, row_norms_[i]);
    }
    // Bound on the rounding of a squared distance computed as |x|^2 + |c|^2 - 2 x.c (centres
    // are means of rows, so |c| <= the largest row norm), and the distance margin that keeps a
    // skipped row on the centre plain Lloyd would pick.
    // (|x| + |c|)^2 <= 4 max_square; a d-term fused sum errs by at most about d eps of it.
    rounding_ = 8.0 * static_cast<double>(d_ + 4) * std::numeric_limits<double>::epsilon() * 4.0 * max_square;
    margin_ = std::sqrt(2.0 * rounding_) * 1.01;
  }

  std::size_t run(ChaChaRng& rng, double tolerance, std::size_t max_iterations) {
    seed_centres(rng);
    std::size_t iterations = 0;
    bool strict = false;
    for (std::size_t it = 0; it < max_iterations; ++it) {
      const bool changed = assign(it == 0, true);
      ++iterations;
      if (!changed && it > 0) {
        strict = true;
        break;
      }
      if (update_centres() <= tolerance) break;
    }
    if (!strict) assign(iterations == 0, false);
    return iterations;
  }

  double inertia() const {
    double total = 0;
    for (std::size_t i = 0; i < n_; ++i) total += squared_distance(row(i), centre(labels_[i]), d_);
    return total;
  }

  const std::vector<double>& centres() const { return centres_; }
  const std::vector<std::size_t>& labels() const { return labels_; }

 private:
  static constexpr std::size_t kBlock = 64;

  const double* row(std::size_t i) const { return data_ + i * d_; }
  const double* centre(std::size_t j) const { return centres_.data() + j * d_; }

  double dot_self(const double* v) const {
    double acc = 0;
    for (std::size_t t = 0; t < d_; ++t) acc = std::fma(v[t], v[t], acc);
    return acc;
  }

  void seed_centres(ChaChaRng& rng) {
    std::size_t chosen = rng.below(n_);
    std::copy_n(row(chosen), d_, centres_.begin());
    for (std::size_t i = 0; i < n_; ++i) nearest_[i] = squared_distance(row(i), centre(0), d_);
    for (std::size_t c = 1; c < k_; ++c) {
      double total = 0;
      for (std::size_t i = 0; i < n_; ++i) total += nearest_[i];
      if (total > 0) {
        const double target = rng.next_f64() * total;
        chosen = n_;
        double cumulative = 0;
        std::size_t last_positive = 0;
        for (std::size_t i = 0; i < n_; ++i) {
          if (nearest_[i] > 0) last_positive = i;
          cumulative += nearest_[i];
          if (cumulative > target) {
            chosen = i;
            break;
          }
        }
        if (chosen == n_) chosen = last_positive;  // rounding left the target past the end
      } else {
        chosen = rng.below(n_);  // every row sits on a centre: any row will do
      }
      std::copy_n(row(chosen), d_, centres_.begin() + c * d_);
      for (std::size_t i = 0; i < n_; ++i) {
        nearest_[i] = std::min(nearest_[i], squared_distance(row(i), centre(c), d_));
      }
    }
    prepare_centres();
  }

  // Transposed copy and squared norms for the kernel; half the distance to the nearest other
  // centre for the bounds.
  void prepare_centres() {
    std::fill(ct_.begin(), ct_.end(), 0.0);
    for (std::size_t j = 0; j < k_; ++j) {
      for (std::size_t t = 0; t < d_; ++t) ct_[t * kp_ + j] = centres_[j * d_ + t];
      centre_norms_[j] = dot_self(centre(j));
    }
    for (std::size_t j = k_; j < kp_; ++j) centre_norms_[j] = kInf;  // padding never wins
    if (!use_bounds_) return;
    std::fill(half_gap_.begin(), half_gap_.end(), kInf);
    for (std::size_t a = 0; a < k_; ++a) {
      for (std::size_t b = a + 1; b < k_; ++b) {
        const double half = 0.5 * std::sqrt(squared_distance(centre(a), centre(b), d_));
        half_gap_[a] = std::min(half_gap_[a], half);
        half_gap_[b] = std::min(half_gap_[b], half);
      }
    }
  }

  // Labels every row with its nearest centre; returns whether any label changed.
  // Labels every row with its nearest centre; returns whether any label changed. With
  // `accumulate`, also sums the rows per new label into next_centres_/counts_, block by block
  // while the rows are in cache, always in ascending row order so that both modes add the
  // same numbers in the same order.
  bool assign(bool first, bool accumulate) {
    if (accumulate) {
      std::fill(next_centres_.begin(), next_centres_.end(), 0.0);
      std::fill(counts_.begin(), counts_.end(), 0);
    }
    bool changed = first;
    for (std::size_t start = 0; start < n_; start += kBlock) {
      const std::size_t end = std::min(n_, start + kBlock);
      std::size_t pending = 0;
      for (std::size_t i = start; i < end; ++i) {
        if (use_bounds_ && !first && can_skip(i)) continue;
        todo_[pending] = i;
        row_ptrs_[pending++] = row(i);
      }
      if (pending > 0) {
        row_dots(row_ptrs_.data(), pending, ct_.data(), kp_, d_, block_out_.data());
        for (std::size_t r = 0; r < pending; ++r) changed |= relabel(todo_[r], block_out_.data() + r * kp_);
      }
      if (!accumulate) continue;
      for (std::size_t i = start; i < end; ++i) {
        add_row(next_centres_.data() + labels_[i] * d_, row(i), d_);
        ++counts_[labels_[i]];
      }
    }
    return changed;
  }

  // True when the bounds prove that row i's centre is still the one plain Lloyd would pick.
  bool can_skip(std::size_t i) {
    const std::size_t a = labels_[i];
    const double bound = std::max(half_gap_[a], lower_[i]);
    if (upper_[i] + margin_ < bound) return true;
    upper_[i] = std::sqrt(squared_distance(row(i), centre(a), d_) + rounding_);
    return upper_[i] + margin_ < bound;
  }

  // Picks the nearest centre from the row's dot products; returns whether the label changed.
  bool relabel(std::size_t i, const double* dots) {
    std::size_t best = 0;
    double best_e = kInf;
    double second_e = kInf;
    for (std::size_t j = 0; j < k_; ++j) {
      const double e = centre_norms_[j] - 2.0 * dots[j];
      if (e < best_e) {
        second_e = best_e;
        best_e = e;
        best = j;
      } else if (e < second_e) {
        second_e = e;
      }
    }
    const bool changed = labels_[i] != best;
    labels_[i] = best;
    if (use_bounds_) {
      upper_[i] = std::sqrt(std::max(row_norms_[i] + best_e, 0.0) + rounding_);
      lower_[i] = second_e == kInf ? kInf : std::sqrt(std::max(row_norms_[i] + second_e - rounding_, 0.0));
    }
    return changed;
  }

  // Moves every centre to the mean of its rows (summed by assign); returns the summed squared
  // movement.
  double update_centres() {
    relocate_empty_clusters();
    double total_shift = 0;
    for (std::size_t j = 0; j < k_; ++j) {
      double* next = next_centres_.data() + j * d_;
      if (counts_[j] == 0) {
        std::copy_n(centre(j), d_, next);
      } else {
        const double count = static_cast<double>(counts_[j]);
        for (std::size_t t = 0; t < d_; ++t) next[t] /= count;
      }
      const double moved = squared_distance(next, centre(j), d_);
      total_shift += moved;
      shift_[j] = std::sqrt(moved);
    }
    centres_.swap(next_centres_);
    prepare_centres();
    if (use_bounds_) widen_bounds();
    return total_shift;
  }

  void relocate_empty_clusters() {
    std::vector<std::size_t> empty;
    for (std::size_t j = 0; j < k_; ++j) {
      if (counts_[j] == 0) empty.push_back(j);
    }
    if (empty.empty()) return;
    for (std::size_t i = 0; i < n_; ++i) nearest_[i] = squared_distance(row(i), centre(labels_[i]), d_);
    std::vector<std::size_t> order(n_);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t take = std::min(empty.size(), n_);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                      [&](std::size_t a, std::size_t b) {
                        return nearest_[a] != nearest_[b] ? nearest_[a] > nearest_[b] : a < b;
                      });
    for (std::size_t e = 0; e < take; ++e) {
      const std::size_t far = order[e];
      const std::size_t from = labels_[far];
      const double* x = row(far);
      double* old_sum = next_centres_.data() + from * d_;
      for (std::size_t t = 0; t < d_; ++t) old_sum[t] -= x[t];
      --counts_[from];
      std::copy_n(x, d_, next_centres_.begin() + empty[e] * d_);
      counts_[empty[e]] = 1;
    }
  }

  // Keeps the bounds valid for the moved centres (triangle inequality).
  void widen_bounds() {
    std::size_t fastest = 0;
    double max_shift = 0;
    double second_shift = 0;
    for (std::size_t j = 0; j < k_; ++j) {
      if (shift_[j] > max_shift) {
        second_shift = max_shift;
        max_shift = shift_[j];
        fastest = j;
      } else if (shift_[j] > second_shift) {
        second_shift = shift_[j];
      }
    }
    for (std::size_t i = 0; i < n_; ++i) {
      const std::size_t a = labels_[i];
      upper_[i] += shift_[a];
      lower_[i] -= a == fastest ? second_shift : max_shift;
    }
  }

  const double* data_;
  std::size_t n_, d_, k_, kp_;
  bool use_bounds_;
  double rounding_ = 0;
  double margin_ = 0;
  std::vector<double> row_norms_;  // squared
  std::vector<double> centres_, next_centres_;
  std::vector<std::size_t> counts_;
  std::vector<double> ct_, centre_norms_;
  std::vector<std::size_t> labels_;
  std::vector<double> upper_, lower_, half_gap_, shift_, nearest_;
  std::vector<std::size_t> todo_;
  std::vector<const double*> row_ptrs_;
  std::vector<double> block_out_;
};

// Mean over the features of each feature's variance: the scale of the tolerance.
double mean_feature_variance(const double* data, std::size_t n, std::size_t d) {
  if (n == 0 || d == 0) return 0;
  std::vector<double> mean(d, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < d; ++t) mean[t] += data[i * d + t];
  for (double& m : mean) m /= static_cast<double>(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < d; ++t) {
      const double diff = data[i * d + t] - mean[t];
      total += diff * diff;
    }
  return total / static_cast<double>(n) / static_cast<double>(d);
}

}  // namespace

Result<KMeansFit, std::string> fit_kmeans(std::span<const double> data, std::size_t rows, std::size_t dims,
                                          const KMeansOptions& options, ChaChaRng& rng) {
  using Failure = Unexpected<std::string>;
  if (options.clusters == 0) return Failure("the number of clusters must be at least 1");
  if (rows < options.clusters) {
    return Failure("the number of clusters (" + std::to_string(options.clusters) + ") exceeds the number of rows (" +
                   std::to_string(rows) + ")");
  }
  std::size_t cells = 0;
  if (__builtin_mul_overflow(rows, dims, &cells) || data.size() != cells) {
    return Failure("the data holds " + std::to_string(data.size()) + " values, not " + std::to_string(rows) +
                   " rows of " + std::to_string(dims));
  }
  for (const double v : data) {
    if (!std::isfinite(v)) return Failure("the data contains NaN or infinite values");
  }

  const double tolerance = options.tolerance * mean_feature_variance(data.data(), rows, dims);
  LloydWorkspace workspace(data.data(), rows, dims, options.clusters, options.use_bounds);
  KMeansFit best;
  best.clusters = options.clusters;
  best.dimensions = dims;
  for (std::size_t run = 0; run < std::max<std::size_t>(options.runs, 1); ++run) {
    const std::size_t iterations = workspace.run(rng, tolerance, options.max_iterations);
    const double inertia = workspace.inertia();
    if (run == 0 || inertia < best.inertia) {
      best.centroids = workspace.centres();
      best.labels = workspace.labels();
      best.inertia = inertia;
      best.iterations = iterations;
    }
  }
  return best;
}

}  // namespace pellucor::pipeline
