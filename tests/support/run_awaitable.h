// Runs one coroutine to completion on a fresh io_context from a test, with a time bound and
// optionally several threads (to exercise code that must be safe on the multi-threaded worker
// pool). Returns nullopt when the bound passed first.
#pragma once

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace pellucor::testing {

namespace detail {
template <typename T>
asio::awaitable<void> store_result(asio::awaitable<T> work, std::optional<T>* out) {
  out->emplace(co_await std::move(work));
}
}  // namespace detail

template <typename T>
std::optional<T> run_awaitable(asio::awaitable<T> work, std::chrono::milliseconds limit = std::chrono::seconds(30),
                               int threads = 1) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, detail::store_result(std::move(work), &out), asio::detached);
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { io.run_for(limit); });
  io.run_for(limit);
  io.stop();
  for (auto& t : extra) t.join();
  return out;
}

}  // namespace pellucor::testing
