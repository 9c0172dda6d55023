// Fits k-means to a matrix read from a file and prints the wall time and inertia as one JSON
// line. Used by bench/kmeans_vs_sklearn.py to compare with scikit-learn on identical data.
// Usage: kmeans_fit MATRIX ROWS DIMS K [--plain]
//   MATRIX: ROWS x DIMS little-endian float64 values, row-major. --plain turns the distance
//   bounds off (plain Lloyd). Same generator and settings as topic clustering (ChaCha12 from 42,
//   10 runs, tolerance 1e-4, 300 iterations).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/chacha_rng.h"
#include "pipeline/kmeans.h"

int main(int argc, char** argv) {
  using namespace pellucor::pipeline;
  if (argc < 5) {
    std::fprintf(stderr, "usage: kmeans_fit MATRIX ROWS DIMS K [--plain]\n");
    return 2;
  }
  std::size_t rows = 0, dims = 0;
  KMeansOptions options;
  try {
    rows = std::stoul(argv[2]);
    dims = std::stoul(argv[3]);
    options.clusters = std::stoul(argv[4]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "kmeans_fit: ROWS, DIMS and K must be numbers\n");
    return 2;
  }
  options.use_bounds = !(argc > 5 && std::strcmp(argv[5], "--plain") == 0);
  std::vector<double> data(rows * dims);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(double)))) {
    std::fprintf(stderr, "kmeans_fit: cannot read %zu values from %s\n", data.size(), argv[1]);
    return 1;
  }
  auto rng = ChaChaRng::from_u64(42);
  const auto start = std::chrono::steady_clock::now();
  const auto fit = fit_kmeans(data, rows, dims, options, rng);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!fit) {
    std::fprintf(stderr, "kmeans_fit: %s\n", fit.error().c_str());
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"inertia\": %.10g, \"iterations\": %zu}\n", seconds, fit->inertia, fit->iterations);
  return 0;
}
