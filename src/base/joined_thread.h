// run_joined_thread: runs one function on a thread of its own with a stack of a chosen size, and
// waits for it. For work that needs more stack than the caller's thread has left, or a fixed
// amount whatever the platform's default (std::thread cannot set either).
//
// The thread is named `name` (the system keeps the first 15 bytes). Returns false, and `fn`
// never runs, when the system refuses the stack size or the thread. `fn` must not throw: as on
// any thread, an exception leaving it ends the process. Callable from any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace pellucor {

[[nodiscard]] bool run_joined_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn);

}  // namespace pellucor
