// Runs independent pieces of work on several threads: `parallel_for(count, workers, fn)` calls
// fn(i) for the indexes in [0, count), handing them out in ascending order to whichever of up to
// `workers` threads is free (the calling thread is one of them), and returns when every call has
// returned. What fn(i) touches must be its own (or read-only); the caller sees every write of
// every call after the return. With workers <= 1 or count <= 1 everything runs on the calling
// thread.
// Without an exception every index is called exactly once. When fn throws, no thread takes a
// new index after it has seen the failure (calls already running finish), and once every
// thread has stopped the first exception caught is rethrown on the calling thread; the others
// are dropped. Which indexes were called is then unspecified.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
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
  std::atomic<bool> failed{false};
  // Written only by the thread that set `failed`; read after the joins, which order the write.
  std::exception_ptr first_failure;
  const auto drain = [&]() noexcept {
    // The flag only stops further takes, so relaxed order is enough.
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        if (!failed.exchange(true, std::memory_order_relaxed)) first_failure = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(drain);
    drain();
    // Leaving the scope joins the threads, which orders their writes before the return.
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace pellucor
