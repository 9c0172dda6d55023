// Slot<T>: one value of AppState behind a one-permit asynchronous mutex. A waiting command is
// suspended, never a thread, and waiters are served in arrival order. The permit is a token in
// a concurrent channel of capacity 1: locking receives it, the guard sends it back when it is
// destroyed, on every way out of the body, exceptions included.
//
// The value is reached only through `co_await with_slot(slot, [&](T& value) { ... })`. The body
// is synchronous (it cannot co_await), so no lock is ever held across a suspension and a command
// can never hold a slot while it waits for another one. Whatever the body returns is the
// command's own copy; a reference into the slot must not escape the body. The only two-slot
// holder is `with_cluster_slots` (in state.h), which takes its two slots in one fixed order.
//
// Callers: coroutines running on the application's worker strands. The main thread, blocking
// tasks and the credential lane never take a slot.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

namespace pellucor::app {

class SlotMutex {
 public:
  SlotMutex() : permit_(asio::system_executor(), 1) { permit_.try_send(asio::error_code{}, 0); }
  SlotMutex(const SlotMutex&) = delete;
  SlotMutex& operator=(const SlotMutex&) = delete;

  // Holds the permit while it lives; moving hands the permit on.
  class Guard {
   public:
    explicit Guard(SlotMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->permit_.try_send(asio::error_code{}, 0);
    }

   private:
    SlotMutex* owner_;
  };

  // Waits for the permit without blocking the thread.
  asio::awaitable<Guard> lock() {
    co_await permit_.async_receive(asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, int)> permit_;  // the int is the token
};

template <typename T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  template <typename U, typename Fn>
  friend asio::awaitable<std::invoke_result_t<Fn&, U&>> with_slot(Slot<U>& slot, Fn body);
  template <typename A, typename B, typename Fn>
  friend asio::awaitable<std::invoke_result_t<Fn&, A&, B&>> with_two_slots(Slot<A>& first, Slot<B>& second, Fn body);

  SlotMutex mutex_;
  T value_{};
};

// Locks `slot`, runs `body(value)` synchronously, releases the lock and returns the body's result.
template <typename T, typename Fn>
asio::awaitable<std::invoke_result_t<Fn&, T&>> with_slot(Slot<T>& slot, Fn body) {
  SlotMutex::Guard guard = co_await slot.mutex_.lock();
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, T&>>) {
    body(slot.value_);
    co_return;
  } else {
    co_return body(slot.value_);
  }
}

// Locks `first`, then, still holding it, `second`; runs the body; releases `second` first.
// Only for slot pairs whose order is fixed for the whole program (see with_cluster_slots).
template <typename A, typename B, typename Fn>
asio::awaitable<std::invoke_result_t<Fn&, A&, B&>> with_two_slots(Slot<A>& first, Slot<B>& second, Fn body) {
  SlotMutex::Guard first_guard = co_await first.mutex_.lock();
  SlotMutex::Guard second_guard = co_await second.mutex_.lock();
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, A&, B&>>) {
    body(first.value_, second.value_);
    co_return;
  } else {
    co_return body(first.value_, second.value_);
  }
}

}  // namespace pellucor::app
