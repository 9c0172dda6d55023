/*
 * Builds and tears down the executors declared in runtime.h. The workers run the io_context on
 * their own threads, and niceness is set on the blocking pool in one round of tasks. The
 * destructor stops the workers and then joins each pool.
 */
#include "app/runtime.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>

namespace pellucor::app {

std::size_t default_thread_count() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) { return ex.what(); } catch (...) {
    return "unknown exception";
  }
}

// A count of zero is raised to one for both, so Runtime(0, 0) still has one worker thread and one
// blocking thread.
Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(static_cast<int>(std::max<std::size_t>(1, worker_threads))),
      keep_running_(asio::make_work_guard(workers_)),
      blocking_threads_(std::max<std::size_t>(1, blocking_threads)),
      blocking_(blocking_threads_) {
  worker_threads_.reserve(worker_threads);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, worker_threads); ++i) {
    worker_threads_.emplace_back([this] { workers_.run(); });
  }
}

bool Runtime::set_blocking_niceness(int niceness) {
  // One task per thread, each holding its thread until all have arrived, so that no thread
  // takes two and every thread takes one.
  struct Round {
    explicit Round(std::size_t threads) : arrived(static_cast<std::ptrdiff_t>(threads)) {}
    std::latch arrived;
    std::atomic<bool> ok{true};
  };
  // Shared, so the Round stays alive for pool tasks still leaving arrive_and_wait after this call
  // has returned.
  auto round = std::make_shared<Round>(blocking_threads_);
  for (std::size_t i = 0; i < blocking_threads_; ++i) {
    asio::post(blocking_, [round, niceness] {
      // One refused thread makes the call return false; threads that succeeded keep the new
      // niceness.
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness) != 0) round->ok = false;
      round->arrived.arrive_and_wait();
    });
  }
  round->arrived.wait();
  return round->ok;
}

Runtime::~Runtime() {
  // Dropping the guard and stopping first lets every run() return, so the joins can finish.
  keep_running_.reset();
  workers_.stop();
  for (auto& t : worker_threads_) t.join();
  blocking_.join();
  credential_lane_.join();
  transfers_.join();
}

}  // namespace pellucor::app
