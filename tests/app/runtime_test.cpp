#include "app/runtime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace pellucor::app {
namespace {

int own_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Every pool thread, and a thread one of them starts, runs at the niceness asked for, and work
// posted afterwards in bulk all runs; the workers and the caller keep theirs.
TEST(Runtime, BlockingNicenessReachesEveryPoolThread) {
  constexpr std::size_t kThreads = 4;
  Runtime runtime(2, kThreads);
  const int before = own_niceness();
  for (const int step : {3, 5}) {  // raised twice: a second call reaches every thread again
    ASSERT_TRUE(runtime.set_blocking_niceness(before + step));
    // Shared with the tasks, which may still be leaving their lock when the count is complete.
    struct Seen {
      std::mutex mutex;
      std::set<std::thread::id> threads;
      std::vector<int> niceness, started;
      // The first kThreads tasks hold their threads until all have arrived: one per thread.
      std::latch all{kThreads};
      std::atomic<int> done{0};
    };
    auto seen = std::make_shared<Seen>();
    for (std::size_t i = 0; i < 200; ++i) {
      asio::post(runtime.blocking_pool(), [seen, i] {
        int child = 0;
        if (i < kThreads) {
          seen->all.arrive_and_wait();
          std::thread([&child] { child = own_niceness(); }).join();
        }
        std::lock_guard lock(seen->mutex);
        seen->threads.insert(std::this_thread::get_id());
        seen->niceness.push_back(own_niceness());
        if (i < kThreads) seen->started.push_back(child);
        ++seen->done;
      });
    }
    for (int i = 0; i < 1000 && seen->done < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->done, 200);
    EXPECT_EQ(seen->threads.size(), kThreads);
    EXPECT_EQ(std::set<int>(seen->niceness.begin(), seen->niceness.end()), std::set<int>{before + step});
    EXPECT_EQ(seen->started, std::vector<int>(kThreads, before + step));
  }
  int worker = 0;
  std::latch ran(1);
  asio::post(runtime.workers(), [&] {
    worker = own_niceness();
    ran.count_down();
  });
  ran.wait();
  EXPECT_EQ(worker, before);
  EXPECT_EQ(own_niceness(), before);
}

}  // namespace
}  // namespace pellucor::app
