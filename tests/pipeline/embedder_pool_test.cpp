/*
 * Checks `mean_pool_normalize` on a flat float tensor of shape [b, s, h] and a mask of b·s
 * entries. It must return one vector per row: the mean of the token vectors whose mask is 1,
 * scaled to unit length. A row with no counted token, or an all-zero mean, stays zero. Data or a
 * mask shorter than the shape gives no rows at all.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "pipeline/embedder.h"

namespace pellucor::pipeline {
namespace {

// `data` is laid out row by row, then token by token, then component by component; `mask` has one
// entry per row and token.
struct PoolCase {
  const char* name;
  std::vector<float> data;
  std::vector<std::int64_t> mask;
  std::size_t b, s, h;
  std::vector<EmbeddingVector> expected;
};

class MeanPoolNormalize : public ::testing::TestWithParam<PoolCase> {};

TEST_P(MeanPoolNormalize, AveragesMaskedTokensToUnitLength) {
  const auto& c = GetParam();
  auto got = mean_pool_normalize(c.data, c.mask, c.b, c.s, c.h);
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), c.expected[r].size()) << "row " << r;
    for (std::size_t k = 0; k < got[r].size(); ++k) EXPECT_NEAR(got[r][k], c.expected[r][k], 1e-6) << r << "," << k;
  }
}

// The first row's mean is (2, 3), whose length is √13, so its unit vector is (2/√13, 3/√13).
const float kInvSqrt13 = 1.0f / std::sqrt(13.0f);

// Tracing row 0, tokens (1,2), (3,4) and (100,100) with mask 1,1,0: the mean is (2,3). In row 1
// every token counts: (0,3), (0,4), (0,5) average to (0,4), which scales to (0,1). With mask {1,
// 2} only (1,0) counts.
INSTANTIATE_TEST_SUITE_P(Rows, MeanPoolNormalize,
                         ::testing::Values(
                             // Row 0: the padding position (mask 0) holds large values that must not count.
                             PoolCase{"padding_is_left_out",
                                      {1, 2, 3, 4, 100, 100, 0, 3, 0, 4, 0, 5},
                                      {1, 1, 0, 1, 1, 1},
                                      2,
                                      3,
                                      2,
                                      {{2 * kInvSqrt13, 3 * kInvSqrt13}, {0, 1}}},
                             PoolCase{"only_mask_value_one_counts", {1, 0, 0, 9}, {1, 2}, 1, 2, 2, {{1, 0}}},
                             PoolCase{"all_zero_vector_stays_zero", {0, 0, 0, 0}, {1, 1}, 1, 2, 2, {{0, 0}}},
                             PoolCase{"no_counted_token_stays_zero", {3, 4}, {0}, 1, 1, 2, {{0, 0}}},
                             PoolCase{"data_shorter_than_the_shape_gives_nothing", {1, 2, 3}, {1, 1}, 1, 2, 2, {}},
                             PoolCase{"mask_shorter_than_the_shape_gives_nothing", {1, 2, 3, 4}, {1}, 1, 2, 2, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline
