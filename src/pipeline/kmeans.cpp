#include "pipeline/kmeans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/cpu_cores.h"
#include "base/parallel.h"

#include "pipeline/kmeans_kernels.h"

namespace pellucor::pipeline {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using kmeans_kernels::add_row;
using kmeans_kernels::kLanes;
using kmeans_kernels::row_dots;
using kmeans_kernels::squared_distance;

std::size_t round_up(std::size_t v, std::size_t m) { return (v + m - 1) / m * m; }

// What every run of one fit shares: the rows, their squared norms and the rounding margins of the
// distance bounds. Read-only once built.
struct FitData {
  FitData(const double* rows, std::size_t n_rows, std::size_t dims)
      : data(rows), n(n_rows), d(dims), row_norms(n_rows) {
    double max_square = 0;  // largest squared row norm
    for (std::size_t i = 0; i < n; ++i) {
      row_norms[i] = dot_self(row(i), d);
      max_square = std::max(max_square, row_norms[i]);
    }
    // Bound on the rounding of a squared distance computed as |x|^2 + |c|^2 - 2 x.c (centres
    // are means of rows, so |c| <= the largest row norm), and the distance margin that keeps a
    // skipped row on the centre plain Lloyd would pick.
    // (|x| + |c|)^2 <= 4 max_square; a d-term fused sum errs by at most about d eps of it.
    rounding = 8.0 * static_cast<double>(d + 4) * std::numeric_limits<double>::epsilon() * 4.0 * max_square;
    margin = std::sqrt(2.0 * rounding) * 1.01;
  }

  static double dot_self(const double* v, std::size_t d) {
    double acc = 0;
    for (std::size_t t = 0; t < d; ++t) acc = std::fma(v[t], v[t], acc);
    return acc;
  }

  const double* row(std::size_t i) const { return data + i * d; }

  const double* data;
  std::size_t n, d;
  std::vector<double> row_norms;  // squared
  double rounding = 0;
  double margin = 0;
};

// k-means++: k rows as initial centres (k x d), drawn from `rng`. `nearest` is scratch of n values.
std::vector<double> seed_centres(const FitData& fd, std::size_t k, ChaChaRng& rng, std::vector<double>& nearest) {
  const std::size_t n = fd.n, d = fd.d;
  std::vector<double> centres(k * d);
  std::size_t chosen = rng.below(n);
  std::copy_n(fd.row(chosen), d, centres.begin());
  for (std::size_t i = 0; i < n; ++i) nearest[i] = squared_distance(fd.row(i), centres.data(), d);
  for (std::size_t c = 1; c < k; ++c) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += nearest[i];
    if (total > 0) {
      const double target = rng.next_f64() * total;
      chosen = n;
      double cumulative = 0;
      std::size_t last_positive = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (nearest[i] > 0) last_positive = i;
        cumulative += nearest[i];
        if (cumulative > target) {
          chosen = i;
          break;
        }
      }
      if (chosen == n) chosen = last_positive;  // rounding left the target past the end
    } else {
      chosen = rng.below(n);  // every row sits on a centre: any row will do
    }
    const double* centre = centres.data() + c * d;
    std::copy_n(fd.row(chosen), d, centres.begin() + static_cast<std::ptrdiff_t>(c * d));
    for (std::size_t i = 0; i < n; ++i) nearest[i] = std::min(nearest[i], squared_distance(fd.row(i), centre, d));
  }
  return centres;
}

// One run's buffers, allocated once and reused by every iteration.
class LloydWorkspace {
 public:
  LloydWorkspace(const FitData& fd, std::size_t k, bool use_bounds)
      : fd_(fd),
        data_(fd.data),
        n_(fd.n),
        d_(fd.d),
        k_(k),
        kp_(round_up(k, kLanes)),
        use_bounds_(use_bounds),
        rounding_(fd.rounding),
        margin_(fd.margin),
        centres_(k * d_),
        next_centres_(k * d_),
        counts_(k),
        ct_(d_ * kp_),
        centre_norms_(kp_),
        labels_(n_),
        upper_(n_),
        lower_(n_),
        half_gap_(k),
        shift_(k),
        nearest_(n_),
        todo_(kBlock),
        row_ptrs_(kBlock),
        block_out_(kBlock * kp_) {}

  // Lloyd iterations from the given initial centres; returns the number of iterations.
  std::size_t run(std::span<const double> initial_centres, double tolerance, std::size_t max_iterations) {
    std::copy(initial_centres.begin(), initial_centres.end(), centres_.begin());
    prepare_centres();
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

  double dot_self(const double* v) const { return FitData::dot_self(v, d_); }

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
      upper_[i] = std::sqrt(std::max(fd_.row_norms[i] + best_e, 0.0) + rounding_);
      lower_[i] = second_e == kInf ? kInf : std::sqrt(std::max(fd_.row_norms[i] + second_e - rounding_, 0.0));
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
    std::partial_sort(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
        [&](std::size_t a, std::size_t b) { return nearest_[a] != nearest_[b] ? nearest_[a] > nearest_[b] : a < b; });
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

  const FitData& fd_;
  const double* data_;
  std::size_t n_, d_, k_, kp_;
  bool use_bounds_;
  double rounding_;
  double margin_;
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
  const FitData fd(data.data(), rows, dims);
  const std::size_t runs = std::max<std::size_t>(options.runs, 1);

  // The runs differ only in their initial centres, so the draws are taken in run order from the
  // one generator, by one thread: the same draws a one-run-after-another fit takes, whatever the
  // threads. Each run's iterations start as soon as its centres are drawn, while the next run's
  // are being drawn; the best is chosen in run order.
  std::vector<std::vector<double>> initial(runs);
  std::size_t seeded = 0;  // runs whose initial centres are ready, guarded by `mutex`
  std::mutex mutex;
  std::condition_variable ready;
  std::jthread seeder([&] {
    std::vector<double> nearest(rows);
    for (std::size_t r = 0; r < runs; ++r) {
      auto centres = seed_centres(fd, options.clusters, rng, nearest);
      std::lock_guard lock(mutex);
      initial[r] = std::move(centres);
      seeded = r + 1;
      ready.notify_all();
    }
  });
  struct RunResult {
    std::vector<double> centres;
    std::vector<std::size_t> labels;
    double inertia = 0;
    std::size_t iterations = 0;
  };
  std::vector<RunResult> results(runs);
  const std::size_t workers = std::min(runs, options.threads > 0 ? options.threads : compute_threads());
  parallel_for(runs, workers, [&](std::size_t r) {
    std::vector<double> centres;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return seeded > r; });
      centres = std::move(initial[r]);
    }
    LloydWorkspace space(fd, options.clusters, options.use_bounds);
    RunResult& out = results[r];
    out.iterations = space.run(centres, tolerance, options.max_iterations);
    out.inertia = space.inertia();
    out.centres = space.centres();
    out.labels = space.labels();
  });
  seeder.join();

  KMeansFit best;
  best.clusters = options.clusters;
  best.dimensions = dims;
  for (std::size_t r = 0; r < runs; ++r) {
    if (r == 0 || results[r].inertia < best.inertia) {
      best.centroids = std::move(results[r].centres);
      best.labels = std::move(results[r].labels);
      best.inertia = results[r].inertia;
      best.iterations = results[r].iterations;
    }
  }
  return best;
}

}  // namespace pellucor::pipeline
