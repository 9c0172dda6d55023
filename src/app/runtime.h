// Runtime: the executors the commands run on.
//   - workers: an io_context on max(2, hardware threads) threads. Every command runs as its own
//     coroutine on a strand of its own (`spawn`), so a command never runs on two threads at once
//     while different commands run in parallel.
//   - blocking pool: max(2, hardware threads) threads for CPU-bound stage work (scrubbing,
//     embedding, clustering, anchor embedding, mbox parsing). `run_blocking` runs a function
//     there and resumes the awaiting command on its own strand with the outcome.
//   - credential lane: one thread for credential-store calls, one at a time in submission order,
//     so a slow keyring never occupies a worker nor waits behind an embedding.
//   - transfer pool: a few threads for the OAuth token requests (blocking HTTP transfers of up to
//     a minute), so the start-up session check never waits behind an embedding on the blocking
//     pool, and a hung token endpoint never holds up the credential lane.
// Tasks handed to the pool or the lane are never cancelled. Destroying the Runtime stops the
// workers and joins every thread; it must only happen when no command is running any more (the
// desktop program never destroys it: it ends with _exit).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "core/result.h"

namespace pellucor::app {

// max(2, hardware threads).
std::size_t default_thread_count();

// The outcome of a task on the blocking pool or the credential lane: the function's value, or
// the description of the exception that escaped it (its what(), or "unknown exception"). The
// commands turn the description into their stage's "... task panicked: {}" text.
template <typename T>
using TaskOutcome = Result<T, std::string>;

std::string describe_exception(std::exception_ptr e);

class Runtime {
 public:
  explicit Runtime(std::size_t worker_threads = default_thread_count(),
                   std::size_t blocking_threads = default_thread_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Gives every blocking-pool thread the scheduling niceness `niceness` (Linux: per thread;
  // threads they start, such as the inference runtime's, inherit it), so that stage work yields
  // the processor to the window's threads. Call before any work is posted: it waits until each
  // pool thread has taken one of its tasks. False when the system refused.
  bool set_blocking_niceness(int niceness);

  asio::io_context& workers() { return workers_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  asio::thread_pool& credential_lane() { return credential_lane_; }
  asio::thread_pool& transfer_pool() { return transfers_; }

 private:
  asio::io_context workers_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> worker_threads_;
  std::size_t blocking_threads_;
  asio::thread_pool blocking_;
  asio::thread_pool credential_lane_{1};
  asio::thread_pool transfers_{4};
};

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with the outcome.
// `fn` is moved to the pool thread and destroyed there; whatever it owns (a model handed in) is
// lost when it throws. Not a coroutine itself: g++ 12 destroys some non-trivial temporaries of a
// co_await expression twice, so the function object goes straight to the initiation.
template <typename Fn, typename T = std::invoke_result_t<Fn&>>
asio::awaitable<TaskOutcome<T>> run_on(asio::thread_pool& pool, Fn fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(TaskOutcome<T>)>(
      [&pool](auto handler, Fn call) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
          std::optional<TaskOutcome<T>> outcome;
          try {
            outcome.emplace(call());
          } catch (...) { outcome.emplace(Unexpected<std::string>(describe_exception(std::current_exception()))); }
          { [[maybe_unused]] Fn finished = std::move(call); }  // what the task owned goes before the command resumes
          auto target = work.get_executor();
          asio::post(target, [handler = std::move(handler), result = std::move(*outcome)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(fn));
}

// The blocking pool of `runtime`.
template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) {
  return run_on(runtime.blocking_pool(), std::move(fn));
}

// The credential lane of `runtime`.
template <typename Fn>
auto run_on_credential_lane(Runtime& runtime, Fn fn) {
  return run_on(runtime.credential_lane(), std::move(fn));
}

}  // namespace pellucor::app
