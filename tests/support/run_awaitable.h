// Runs one Asio coroutine to completion from a test, on a fresh io_context.
// - run_awaitable: single-threaded, until it is done; returns its value (an exception escaping
//   it is rethrown).
// - run_awaitable_for: with a time bound and optionally several threads (for code that must be
//   safe on the multi-threaded worker pool); nullopt when the bound passed first.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace pellucor::testing {

template <typename T>
T run_awaitable(asio::awaitable<T> operation) {
  asio::io_context context;
  std::optional<T> value;
  std::exception_ptr failure;
  // The result type need not be default-constructible, so it is caught in an optional.
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { value.emplace(co_await std::move(operation)); },
      [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

template <typename T>
std::optional<T> run_awaitable_for(asio::awaitable<T> operation,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30), int threads = 1) {
  asio::io_context context;
  std::optional<T> value;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { value.emplace(co_await std::move(operation)); }, asio::detached);
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { context.run_for(limit); });
  context.run_for(limit);
  context.stop();
  for (auto& t : extra) t.join();
  return value;
}

}  // namespace pellucor::testing
