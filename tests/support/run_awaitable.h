// Runs one Asio coroutine to completion on a fresh single-threaded io_context and returns its
// value (an exception escaping it is rethrown). For tests of awaitable operations.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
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

}  // namespace pellucor::testing
