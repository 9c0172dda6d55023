#include "pipeline/kmeans.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

// Rows of unit vectors around `centres` directions plus noise, drawn from a fixed generator.
std::vector<double> noisy_rows(std::size_t n, std::size_t d, std::size_t centres, double noise, std::uint64_t seed) {
  ChaChaRng rng = ChaChaRng::from_u64(seed);
  std::vector<double> base(centres * d);
  for (double& v : base) v = rng.next_f64() * 2 - 1;
  std::vector<double> data(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = i % centres;
    double norm = 0;
    for (std::size_t t = 0; t < d; ++t) {
      data[i * d + t] = base[c * d + t] + noise * (rng.next_f64() * 2 - 1);
      norm += data[i * d + t] * data[i * d + t];
    }
    for (std::size_t t = 0; t < d; ++t) data[i * d + t] /= std::sqrt(norm);
  }
  return data;
}

KMeansOptions options_for(std::size_t k, bool bounds = true) {
  KMeansOptions o;
  o.clusters = k;
  o.use_bounds = bounds;
  return o;
}

struct ErrorCase {
  const char* name;
  std::vector<double> data;
  std::size_t rows;
  std::size_t dims;
  std::size_t k;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class KMeansErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(KMeansErrors, NameTheProblem) {
  ChaChaRng rng = ChaChaRng::from_u64(42);
  const auto fit = fit_kmeans(GetParam().data, GetParam().rows, GetParam().dims, options_for(GetParam().k), rng);
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KMeansErrors,
    ::testing::Values(
        ErrorCase{"zero_clusters", {1, 2}, 1, 2, 0, "the number of clusters must be at least 1"},
        ErrorCase{
            "more_clusters_than_rows", {1, 2}, 1, 2, 2, "the number of clusters (2) exceeds the number of rows (1)"},
        ErrorCase{"no_rows", {}, 0, 3, 1, "the number of clusters (1) exceeds the number of rows (0)"},
        ErrorCase{"size_mismatch", {1, 2, 3}, 2, 2, 1, "the data holds 3 values, not 2 rows of 2"},
        ErrorCase{"nan", {1, NAN}, 2, 1, 1, "the data contains NaN or infinite values"},
        ErrorCase{"infinity", {1, INFINITY}, 1, 2, 1, "the data contains NaN or infinite values"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundsCase {
  const char* name;
  std::size_t n, d, centres, k;
  double noise;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class KMeansBounds : public ::testing::TestWithParam<BoundsCase> {};

// The distance bounds only skip work: labels, centres and inertia equal plain Lloyd's bit for bit.
TEST_P(KMeansBounds, GiveExactlyPlainLloyd) {
  const auto& p = GetParam();
  const auto data = noisy_rows(p.n, p.d, p.centres, p.noise, 5);
  ChaChaRng rng_bounds = ChaChaRng::from_u64(42);
  ChaChaRng rng_plain = ChaChaRng::from_u64(42);
  const auto with = fit_kmeans(data, p.n, p.d, options_for(p.k, true), rng_bounds);
  const auto without = fit_kmeans(data, p.n, p.d, options_for(p.k, false), rng_plain);
  ASSERT_TRUE(with);
  ASSERT_TRUE(without);
  EXPECT_EQ(with->labels, without->labels);
  EXPECT_EQ(with->centroids, without->centroids);
  EXPECT_EQ(with->inertia, without->inertia);
  EXPECT_EQ(with->iterations, without->iterations);
}

INSTANTIATE_TEST_SUITE_P(Cases, KMeansBounds,
                         ::testing::Values(BoundsCase{"uniform_noise", 600, 24, 1, 12, 1.0},
                                           BoundsCase{"separated_blobs", 500, 16, 5, 5, 0.2},
                                           BoundsCase{"more_clusters_than_blobs", 400, 7, 3, 9, 0.3},
                                           BoundsCase{"odd_sizes", 333, 13, 4, 21, 0.5},
                                           BoundsCase{"one_cluster", 50, 5, 2, 1, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KMeans, FindsSeparatedBlobs) {
  const std::size_t n = 300, d = 8, k = 4;
  const auto data = noisy_rows(n, d, k, 0.05, 11);
  ChaChaRng rng = ChaChaRng::from_u64(42);
  const auto fit = fit_kmeans(data, n, d, options_for(k), rng);
  ASSERT_TRUE(fit);
  // Rows i and i + k come from the same blob: same label; the k blobs get k labels.
  std::set<std::size_t> used;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(fit->labels[i], fit->labels[i % k]) << i;
    used.insert(fit->labels[i]);
  }
  EXPECT_EQ(used.size(), k);
}

// Repeated rows: k-means++ falls back to a uniform draw and an emptied centre is moved to a row;
// nothing fails and two distinct points in three clusters still fit exactly.
TEST(KMeans, RepeatedRowsNeverFail) {
  const std::vector<double> data = {0, 0, 0, 0, 0, 0, 5, 5};
  ChaChaRng rng = ChaChaRng::from_u64(42);
  const auto fit = fit_kmeans(data, 4, 2, options_for(3), rng);
  ASSERT_TRUE(fit);
  for (std::size_t label : fit->labels) EXPECT_LT(label, 3u);
  EXPECT_EQ(fit->inertia, 0.0);
  EXPECT_EQ(fit->labels[0], fit->labels[1]);
  EXPECT_NE(fit->labels[0], fit->labels[3]);

  const std::vector<double> same = {0.6, 0.8, 0.6, 0.8};
  ChaChaRng rng2 = ChaChaRng::from_u64(42);
  const auto twins = fit_kmeans(same, 2, 2, options_for(2), rng2);
  ASSERT_TRUE(twins);
  for (std::size_t label : twins->labels) EXPECT_LT(label, 2u);
}

TEST(KMeans, ZeroDimensionalRowsFit) {
  ChaChaRng rng = ChaChaRng::from_u64(42);
  const auto fit = fit_kmeans({}, 3, 0, options_for(2), rng);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->labels.size(), 3u);
  EXPECT_EQ(fit->inertia, 0.0);
}

// The runs start from successive draws of the one generator: a ten-run fit equals the best of
// ten one-run fits made one after another with the same generator (the first of equal inertia
// wins) and leaves the generator where they leave it, at any number of threads. A fit that
// repeated the first run's draws, or gave each thread a fresh generator, would differ.
TEST(KMeans, RunsStartFromSuccessiveDraws) {
  const std::size_t n = 300, d = 6, k = 7;
  const auto data = noisy_rows(n, d, 3, 0.8, 2);  // the tenth run is the best here
  ChaChaRng sequential = ChaChaRng::from_u64(42);
  std::vector<KMeansFit> singles;
  for (int r = 0; r < 10; ++r) {
    KMeansOptions one = options_for(k);
    one.runs = 1;
    one.threads = 1;
    auto fit = fit_kmeans(data, n, d, one, sequential);
    ASSERT_TRUE(fit);
    singles.push_back(std::move(fit).value());
  }
  std::size_t best = 0;
  for (std::size_t r = 1; r < singles.size(); ++r) {
    if (singles[r].inertia < singles[best].inertia) best = r;
  }
  ASSERT_NE(best, 0u) << "the data must make a later run the best, or the test shows nothing";
  const std::uint64_t next_draw = sequential.next_u64();

  for (const std::size_t threads : {1u, 3u, 8u}) {
    ChaChaRng rng = ChaChaRng::from_u64(42);
    KMeansOptions ten = options_for(k);
    ten.threads = threads;
    const auto fit = fit_kmeans(data, n, d, ten, rng);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->labels, singles[best].labels) << threads << " threads";
    EXPECT_EQ(fit->centroids, singles[best].centroids) << threads << " threads";
    EXPECT_EQ(fit->inertia, singles[best].inertia) << threads << " threads";
    EXPECT_EQ(fit->iterations, singles[best].iterations) << threads << " threads";
    EXPECT_EQ(rng.next_u64(), next_draw) << threads << " threads";
  }
}

// Stress for the concurrent runs (also run under ThreadSanitizer): every fit on many threads
// gives the same bits.
TEST(KMeans, ConcurrentRunsGiveTheSameFitEveryTime) {
  const std::size_t n = 600, d = 12, k = 9;
  const auto data = noisy_rows(n, d, 5, 0.6, 8);
  KMeansOptions options = options_for(k);
  options.runs = 16;
  options.threads = 1;
  ChaChaRng first_rng = ChaChaRng::from_u64(42);
  const auto first = fit_kmeans(data, n, d, options, first_rng);
  ASSERT_TRUE(first);
  options.threads = 16;
  for (int round = 0; round < 20; ++round) {
    ChaChaRng rng = ChaChaRng::from_u64(42);
    const auto again = fit_kmeans(data, n, d, options, rng);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->labels, first->labels) << "round " << round;
    ASSERT_EQ(again->centroids, first->centroids) << "round " << round;
    ASSERT_EQ(again->inertia, first->inertia) << "round " << round;
  }
}

TEST(KMeans, LabelsAreTheNearestCentroids) {
  const std::size_t n = 200, d = 6, k = 7;
  const auto data = noisy_rows(n, d, 3, 0.8, 3);
  ChaChaRng rng = ChaChaRng::from_u64(42);
  const auto fit = fit_kmeans(data, n, d, options_for(k), rng);
  ASSERT_TRUE(fit);
  double inertia = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double best = INFINITY;
    for (std::size_t j = 0; j < k; ++j) {
      double s = 0;
      for (std::size_t t = 0; t < d; ++t) s += std::pow(data[i * d + t] - fit->centroids[j * d + t], 2);
      best = std::min(best, s);
    }
    double own = 0;
    for (std::size_t t = 0; t < d; ++t) own += std::pow(data[i * d + t] - fit->centroids[fit->labels[i] * d + t], 2);
    EXPECT_NEAR(own, best, 1e-12) << i;
    inertia += own;
  }
  EXPECT_NEAR(fit->inertia, inertia, 1e-9);
}

}  // namespace
}  // namespace pellucor::pipeline
