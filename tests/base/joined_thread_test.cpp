/*
 * Checks run_joined_thread by running a probe on it that records whether it ran, whether it was on
 * another thread, and the thread's name and stack size. The call must report a start and return
 * only after the probe ends, and must report failure without running anything when the stack size
 * is refused.
 */
#include "base/joined_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace pellucor {
namespace {

// What the function saw of its own thread.
struct Seen {
  bool ran = false;
  bool other_thread = false;
  std::string name;
  std::size_t stack = 0;
};

// started receives the call's result. seen is written on the new thread and read here only after
// the call has returned.
Seen run_and_look(std::size_t stack, const char* name, bool& started) {
  Seen seen;
  const auto caller = std::this_thread::get_id();
  started = run_joined_thread(stack, name, [&] {
    seen.ran = true;
    seen.other_thread = std::this_thread::get_id() != caller;
    // 16 bytes holds the longest thread name Linux keeps: 15 characters and the closing NUL.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen.name = buffer;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &seen.stack);
      pthread_attr_destroy(&attributes);
    }
  });
  return seen;
}

TEST(JoinedThread, RunsOnANamedThreadWithTheStackAndWaits) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  for (const auto& [name, expected] : {std::pair<const char*, const char*>{"gen-context", "gen-context"},
                                       {"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
    bool started = false;
    const Seen seen = run_and_look(kStack, name, started);
    EXPECT_TRUE(started);
    EXPECT_TRUE(seen.ran) << "returned before the function ended";
    EXPECT_TRUE(seen.other_thread);
    EXPECT_EQ(seen.name, expected);
    // The check is GE rather than EQ, since the reported stack may be larger than the size
    // requested.
    EXPECT_GE(seen.stack, kStack);
  }
}

TEST(JoinedThread, RefusedStackRunsNothing) {
  bool started = true;
  const Seen seen = run_and_look(1, "tiny", started);  // below the system's least stack
  EXPECT_FALSE(started);
  EXPECT_FALSE(seen.ran);
}

}  // namespace
}  // namespace pellucor
