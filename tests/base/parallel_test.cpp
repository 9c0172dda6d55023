#include "base/parallel.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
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

// Waits (bounded) until `flag` is set.
void wait_for(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// One index throws while the others are still running: the exception reaches the caller with
// its own type and text, only after every running call has returned, and no thread takes a new
// index once the failure is known. The other calls hold on until the throw and then a while
// longer, so each thread has seen the failure before it could take another index.
TEST(ParallelFor, AThrowingCallStopsTheRunAndReachesTheCaller) {
  for (const std::size_t workers : {1u, 2u, 8u}) {
    for (int round = 0; round < 20; ++round) {
      const std::size_t count = 1000;
      const std::size_t failing = workers == 1 ? 3 : 0;
      std::atomic<bool> thrown{false};
      std::atomic<std::size_t> calls{0};
      std::atomic<int> running{0};
      int running_at_rethrow = -1;
      try {
        parallel_for(count, workers, [&](std::size_t i) {
          calls.fetch_add(1);
          running.fetch_add(1);
          if (i == failing) {
            running.fetch_sub(1);
            thrown = true;
            throw std::runtime_error("mail " + std::to_string(i));
          }
          if (workers > 1) {
            wait_for(thrown);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          running.fetch_sub(1);
        });
        ADD_FAILURE() << "no exception, workers " << workers;
      } catch (const std::runtime_error& e) {
        running_at_rethrow = running.load();
        EXPECT_EQ(std::string(e.what()), "mail " + std::to_string(failing));
      }
      EXPECT_EQ(running_at_rethrow, 0) << workers;
      // The failing call and at most one call per other thread, taken before the failure.
      EXPECT_LE(calls.load(), workers == 1 ? failing + 1 : workers) << workers;
    }
  }
}

// Every call throws: exactly one of the exceptions reaches the caller, the rest are dropped
// without ending the process.
TEST(ParallelFor, OneOfSeveralExceptionsReachesTheCaller) {
  for (const std::size_t workers : {2u, 8u, 64u}) {
    for (int round = 0; round < 50; ++round) {
      int caught = 0;
      try {
        parallel_for(200, workers, [](std::size_t i) { throw std::out_of_range(std::to_string(i)); });
      } catch (const std::out_of_range& e) {
        ++caught;
        EXPECT_LT(std::stoul(e.what()), 200u);
      }
      EXPECT_EQ(caught, 1) << workers;
    }
  }
}

}  // namespace
}  // namespace pellucor
