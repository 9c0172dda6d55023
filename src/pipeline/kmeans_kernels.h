// The arithmetic inner loops of k-means: squared Euclidean distances and dot products of rows
// with every centre. Each has a vector form (AVX2 + FMA, with 32 registers when AVX-512VL is
// there) picked once per process, and a portable form that performs the same fused
// multiply-adds in the same order, so every form gives the same bits on every machine.
// Pure functions over caller-owned buffers; thread-safe.
#pragma once

#include <cstddef>

namespace pellucor::pipeline::kmeans_kernels {

// Doubles per lane group: centre blocks are padded to a multiple of this.
inline constexpr std::size_t kLanes = 4;

// Sum over t of (a[t] - b[t])^2: 16 fused partial sums (element t into sum t mod 16), combined
// in a fixed order, then the tail beyond the last multiple of 16 in index order.
double squared_distance(const double* a, const double* b, std::size_t d);
double squared_distance_portable(const double* a, const double* b, std::size_t d);

// out[r * kp + j] = sum over t of rows[r][t] * ct[t * kp + j], for r < count and j < kp: one
// fused multiply-add chain per product in index order. `ct` holds the centres transposed
// (d x kp), kp a multiple of kLanes.
void row_dots(const double* const* rows, std::size_t count, const double* ct, std::size_t kp, std::size_t d,
              double* out);
void row_dots_portable(const double* const* rows, std::size_t count, const double* ct, std::size_t kp, std::size_t d,
                       double* out);

// sum[t] += x[t].
void add_row(double* __restrict sum, const double* __restrict x, std::size_t d);

}  // namespace pellucor::pipeline::kmeans_kernels
