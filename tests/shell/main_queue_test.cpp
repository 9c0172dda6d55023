#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellucor::shell {
namespace {

// A main loop the test turns by hand: the turns the queue scheduled, in order.
struct Loop {
  std::vector<MainQueue::Turn> scheduled;
  MainQueue queue{[this](MainQueue::Turn turn) { scheduled.push_back(std::move(turn)); }};
};

TEST(MainQueue, OneFunctionPerTurnInPostedOrder) {
  Loop loop;
  std::string ran;
  loop.queue.post([&] { ran += 'a'; });
  loop.queue.post([&] {
    ran += 'b';
    loop.queue.post([&] { ran += 'd'; });  // from a running function: a later turn
  });
  loop.queue.post([&] { ran += 'c'; });
  ASSERT_EQ(loop.scheduled.size(), 1u) << "one turn is scheduled however many functions wait";
  const MainQueue::Turn turn = loop.scheduled.front();
  for (const char* after : {"a", "ab", "abc", "abcd"}) {
    EXPECT_TRUE(turn());
    EXPECT_EQ(ran, after);
  }
  EXPECT_FALSE(turn()) << "an empty queue ends its turn";
  EXPECT_EQ(loop.scheduled.size(), 1u);

  loop.queue.post([&] { ran += 'e'; });
  ASSERT_EQ(loop.scheduled.size(), 2u) << "work after an ended turn schedules a new one";
  EXPECT_TRUE(loop.scheduled.back()());
  EXPECT_FALSE(loop.scheduled.back()());
  EXPECT_EQ(ran, "abcde");
}

TEST(MainQueue, ClosedQueueDropsPendingAndLaterFunctions) {
  Loop loop;
  int ran = 0;
  loop.queue.post([&] { ++ran; });
  loop.queue.post([&] { ++ran; });
  EXPECT_TRUE(loop.scheduled.front()());
  loop.queue.close();
  loop.queue.post([&] { ++ran; });
  EXPECT_FALSE(loop.scheduled.front()());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(loop.scheduled.size(), 1u);
}

// Posts from many threads while the main thread turns: every function runs once, on the main
// thread, and each thread's functions in the order it posted them.
TEST(MainQueue, StressManyPostersOneMainThread) {
  constexpr int kThreads = 8, kPosts = 500;
  std::mutex mutex;
  std::vector<MainQueue::Turn> scheduled;
  MainQueue queue([&](MainQueue::Turn turn) {
    std::lock_guard lock(mutex);
    scheduled.push_back(std::move(turn));
  });
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // main thread only
  bool off_main = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        queue.post([&, t, i] {
          off_main = off_main || std::this_thread::get_id() != main_thread;
          seen[t].push_back(i);
        });
      }
    });
  }
  // Runs each scheduled turn until it ends, as the main loop does; returns when none is waiting.
  std::size_t next = 0;
  const auto turn_all = [&] {
    for (;; ++next) {
      MainQueue::Turn turn;
      {
        std::lock_guard lock(mutex);
        if (next == scheduled.size()) return;
        turn = scheduled[next];
      }
      for (int runs = 0; runs <= kThreads * kPosts && turn(); ++runs) {}
    }
  };
  for (int rounds = 0; rounds < 50; ++rounds) turn_all();
  for (auto& poster : posters) poster.join();
  turn_all();

  EXPECT_FALSE(off_main);
  std::vector<int> expected(kPosts);
  for (int i = 0; i < kPosts; ++i) expected[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace pellucor::shell
