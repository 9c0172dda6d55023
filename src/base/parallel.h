// Runs independent pieces of work on several threads: `parallel_for(count, workers, fn)` calls
// fn(i) exactly once for every i in [0, count), handing the indexes out in ascending order to
// whichever of up to `workers` threads is free (the calling thread is one of them), and returns
// when every call has returned. What fn(i) touches must be its own (or read-only); the caller
// sees every write of every call after the return. fn must not throw: an exception escaping it
// ends the process. With workers <= 1 or count <= 1 everything runs on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace pellucor {

template <typename Fn>
void parallel_for(std::size_t count, std::size_t workers, Fn&& fn) {
  if (workers > count) workers = count;
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto drain = [&]() noexcept {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      fn(i);
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(drain);
  drain();
  // Leaving the scope joins the threads, which orders their writes before the return.
}

}  // namespace pellucor
