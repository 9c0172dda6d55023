// on_own_thread: runs a blocking call (an HTTP transfer, a token request) on a thread started
// for it alone and resumes the awaiting coroutine on that coroutine's own executor with the
// result. For waits on the network that must not occupy a worker or the blocking pool; the
// thread ends with the call. The call must not throw and must not touch state the awaiting
// coroutine uses meanwhile. The executor is kept alive (work guard) until the result is posted.
#pragma once

#include <thread>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace pellucor {

// Not a coroutine itself: g++ 12 destroys some non-trivial temporaries of a co_await expression
// twice, so the call object is handed straight to the initiation instead.
template <typename T, typename Fn>
asio::awaitable<T> on_own_thread(Fn fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, Fn call) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::thread([handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
          T result = call();
          auto target = work.get_executor();
          asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        }).detach();
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace pellucor
