#include "base/parallel.h"

#include <atomic>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace pellucor {
namespace {

// Every index exactly once, whatever the number of threads; run repeatedly (and under
// ThreadSanitizer) it also shows the results are visible to the caller after the return.
TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  for (const std::size_t workers : {0u, 1u, 2u, 8u, 64u}) {
    for (int round = 0; round < 50; ++round) {
      const std::size_t count = 1000;
      std::vector<int> hits(count, 0);
      std::atomic<std::size_t> calls{0};
      parallel_for(count, workers, [&](std::size_t i) {
        hits[i] += 1;
        calls.fetch_add(1, std::memory_order_relaxed);
      });
      ASSERT_EQ(calls.load(), count) << workers;
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << "index " << i << ", workers " << workers;
    }
  }
}

TEST(ParallelFor, NothingToDoCallsNothing) {
  bool called = false;
  parallel_for(0, 8, [&](std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pellucor
