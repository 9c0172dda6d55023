// The blocking executor tests hand to code that runs blocking calls off the awaiting thread (token
// requests), as the application hands it its blocking pool: two threads of the test program's
// own, started on first use and joined when the program exits.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace pellucor::testing {

inline asio::any_io_executor blocking_pool() {
  static asio::thread_pool pool(2);
  return pool.get_executor();
}

}  // namespace pellucor::testing
