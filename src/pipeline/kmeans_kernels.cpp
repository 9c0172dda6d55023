/*
 * Computes squared Euclidean distances, the dot products of rows with every centre, and row sums
 * for k-means. On x86-64 each call goes to an AVX2/FMA form or, for the dot products, a
 * 32-register AVX-512VL form, chosen by a CPU check that runs once per process; elsewhere, or
 * without AVX2 and FMA, the portable forms run. The vector and portable forms keep the same
 * accumulator layout and the same order of fused multiply-adds, so every form returns identical
 * bits. All buffers belong to the caller and nothing is shared between calls.
 */
#include "pipeline/kmeans_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pellucor::pipeline::kmeans_kernels {
namespace {

// Four 256-bit vectors of four doubles: partial l corresponds to lane l mod 4 of vector l / 4,
// which is how the portable form's array lines up with the vector registers.
constexpr std::size_t kPartials = 16;

// Combines the 16 partial sums the way the vector form does: four vectors added pairwise,
// then their four lanes pairwise.
double combine_partials(const double* p) {
  double v[4];
  // p[l], p[4 + l], p[8 + l] and p[12 + l] are lane l of the four vectors, so both forms round the
  // 16 partials in exactly the same sequence.
  for (std::size_t l = 0; l < 4; ++l) v[l] = (p[l] + p[4 + l]) + (p[8 + l] + p[12 + l]);
  return (v[0] + v[1]) + (v[2] + v[3]);
}

#if defined(__x86_64__)
// GCC takes the target from the pragma; clang ignores that pragma and needs the attribute on
// every function of the region, templates included.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#endif
double squared_distance_avx2(const double* a, const double* b, std::size_t d) {
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  std::size_t t = 0;
  // Only whole blocks of 16 use the vectors; for d = 37, t runs over 0..31 here and elements
  // 32..36 go to the scalar tail.
  for (; t + kPartials <= d; t += kPartials) {
    _Pragma("GCC unroll 4") for (std::size_t v = 0; v < 4; ++v) {
      const __m256d diff = _mm256_sub_pd(_mm256_loadu_pd(a + t + 4 * v), _mm256_loadu_pd(b + t + 4 * v));
      // The fused multiply-add rounds once, as std::fma does in the portable form, which the
      // bit-for-bit match depends on.
      acc[v] = _mm256_fmadd_pd(diff, diff, acc[v]);
    }
  }
  double partials[kPartials];
  // Spilling the accumulators gives the same 16-element layout that squared_distance_portable
  // fills, so combine_partials sees identical inputs.
  for (std::size_t v = 0; v < 4; ++v) _mm256_storeu_pd(partials + 4 * v, acc[v]);
  double sum = combine_partials(partials);
  for (; t < d; ++t) {
    const double diff = a[t] - b[t];
    sum = std::fma(diff, diff, sum);
  }
  return sum;
}

// Two rows (four with 32 registers) times up to 5 centre vectors per call, broadcasting one
// row element at a time against a row of the transposed centres.
template <std::size_t R, std::size_t NV>
__attribute__((always_inline)) inline void dots_block(const double* const* rows, const double* ct, std::size_t kp,
                                                      std::size_t d, double* out) {
  // R x NV accumulators plus NV centre vectors must fit in registers: 2 x 5 + 5 = 15 fits the 16
  // AVX2 registers, while 4 x 5 + 5 = 25 needs the 32 of AVX-512VL.
  __m256d acc[R][NV];
  _Pragma("GCC unroll 4") for (std::size_t r = 0; r < R; ++r)
      _Pragma("GCC unroll 8") for (std::size_t v = 0; v < NV; ++v) acc[r][v] = _mm256_setzero_pd();
  // Each output element is one fma chain over t in increasing index order starting from zero, the
  // same chain row_dots_portable builds.
  for (std::size_t t = 0; t < d; ++t) {
    const double* c = ct + t * kp;
    __m256d cv[NV];
    _Pragma("GCC unroll 8") for (std::size_t v = 0; v < NV; ++v) cv[v] = _mm256_loadu_pd(c + kLanes * v);
    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < R; ++r) {
      const __m256d x = _mm256_broadcast_sd(rows[r] + t);
      _Pragma("GCC unroll 8") for (std::size_t v = 0; v < NV; ++v) acc[r][v] = _mm256_fmadd_pd(x, cv[v], acc[r][v]);
    }
  }
  _Pragma("GCC unroll 4") for (std::size_t r = 0; r < R; ++r)
      _Pragma("GCC unroll 8") for (std::size_t v = 0; v < NV; ++v)
          _mm256_storeu_pd(out + r * kp + kLanes * v, acc[r][v]);
}

template <std::size_t R>
__attribute__((always_inline)) inline void dots_rows(const double* const* rows, const double* ct, std::size_t kp,
                                                     std::size_t d, double* out) {
  constexpr std::size_t kMaxVectors = 5;
  // Requires kp to be a multiple of kLanes, so each pass has at least one whole group of four
  // centres; for kp = 28 there are 7 groups, c0 = 0 takes 5 and c0 = 20 takes the remaining 2.
  for (std::size_t c0 = 0; c0 < kp; c0 += kLanes * kMaxVectors) {
    switch (std::min(kMaxVectors, (kp - c0) / kLanes)) {
      case 1: dots_block<R, 1>(rows, ct + c0, kp, d, out + c0); break;
      case 2: dots_block<R, 2>(rows, ct + c0, kp, d, out + c0); break;
      case 3: dots_block<R, 3>(rows, ct + c0, kp, d, out + c0); break;
      case 4: dots_block<R, 4>(rows, ct + c0, kp, d, out + c0); break;
      default: dots_block<R, 5>(rows, ct + c0, kp, d, out + c0); break;
    }
  }
}

void row_dots_avx2(const double* const* rows, std::size_t count, const double* ct, std::size_t kp, std::size_t d,
                   double* out) {
  std::size_t r = 0;
  // Rows go through in pairs, and an odd last row is handled on its own.
  for (; r + 2 <= count; r += 2) dots_rows<2>(rows + r, ct, kp, d, out + r * kp);
  if (r < count) dots_rows<1>(rows + r, ct, kp, d, out + r * kp);
}

// The extra AVX-512 target lets the always-inlined dots_rows<4> use registers 16 to 31; the result
// still matches because the per-element fma chains are unchanged.
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void row_dots_avx512vl(const double* const* rows,
                                                                            std::size_t count, const double* ct,
                                                                            std::size_t kp, std::size_t d,
                                                                            double* out) {
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) dots_rows<4>(rows + r, ct, kp, d, out + r * kp);
  for (; r < count; ++r) dots_rows<1>(rows + r, ct, kp, d, out + r * kp);
}

// Plain element-wise adds, so vector and scalar loops produce the same sum[t] whatever the
// blocking.
void add_row_avx2(double* __restrict sum, const double* __restrict x, std::size_t d) {
  std::size_t t = 0;
  for (; t + 16 <= d; t += 16) {
    _Pragma("GCC unroll 4") for (std::size_t v = 0; v < 4; ++v) {
      _mm256_storeu_pd(sum + t + 4 * v,
                       _mm256_add_pd(_mm256_loadu_pd(sum + t + 4 * v), _mm256_loadu_pd(x + t + 4 * v)));
    }
  }
  for (; t < d; ++t) sum[t] += x[t];
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options

enum class Isa { Portable, Avx2, Avx512Vl };

Isa detect_isa() {
  // The function-local static runs the CPU query once, with thread-safe initialisation; AVX-512VL
  // is only taken when AVX2 and FMA are also present.
  static const Isa isa = [] {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Isa::Portable;
    return __builtin_cpu_supports("avx512vl") ? Isa::Avx512Vl : Isa::Avx2;
  }();
  return isa;
}
#endif

}  // namespace

// Element t accumulates into partial t mod 16, the same slot its lane occupies in
// squared_distance_avx2.
double squared_distance_portable(const double* a, const double* b, std::size_t d) {
  double partials[kPartials] = {};
  std::size_t t = 0;
  for (; t + kPartials <= d; t += kPartials) {
    for (std::size_t l = 0; l < kPartials; ++l) {
      const double diff = a[t + l] - b[t + l];
      partials[l] = std::fma(diff, diff, partials[l]);
    }
  }
  double sum = combine_partials(partials);
  for (; t < d; ++t) {
    const double diff = a[t] - b[t];
    sum = std::fma(diff, diff, sum);
  }
  return sum;
}

void row_dots_portable(const double* const* rows, std::size_t count, const double* ct, std::size_t kp, std::size_t d,
                       double* out) {
  for (std::size_t r = 0; r < count; ++r) {
    double* o = out + r * kp;
    // Each output row starts at zero, as the vector accumulators do, before the fma chain over t.
    std::fill(o, o + kp, 0.0);
    for (std::size_t t = 0; t < d; ++t) {
      const double x = rows[r][t];
      const double* c = ct + t * kp;
      for (std::size_t j = 0; j < kp; ++j) o[j] = std::fma(x, c[j], o[j]);
    }
  }
}

double squared_distance(const double* a, const double* b, std::size_t d) {
#if defined(__x86_64__)
  // Both vector ISAs use the AVX2 distance; AVX-512 only changes the register count for row_dots.
  if (detect_isa() != Isa::Portable) return squared_distance_avx2(a, b, d);
#endif
  return squared_distance_portable(a, b, d);
}

void row_dots(const double* const* rows, std::size_t count, const double* ct, std::size_t kp, std::size_t d,
              double* out) {
#if defined(__x86_64__)
  switch (detect_isa()) {
    case Isa::Avx512Vl: return row_dots_avx512vl(rows, count, ct, kp, d, out);
    case Isa::Avx2: return row_dots_avx2(rows, count, ct, kp, d, out);
    case Isa::Portable: break;
  }
#endif
  row_dots_portable(rows, count, ct, kp, d, out);
}

void add_row(double* __restrict sum, const double* __restrict x, std::size_t d) {
#if defined(__x86_64__)
  if (detect_isa() != Isa::Portable) return add_row_avx2(sum, x, d);
#endif
  for (std::size_t t = 0; t < d; ++t) sum[t] += x[t];
}

}  // namespace pellucor::pipeline::kmeans_kernels
