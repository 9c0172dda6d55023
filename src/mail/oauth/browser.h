// Opening a web address in the user's default browser (xdg-open here). The address is passed as
// one argument, never through a shell. The awaitable completes when the launcher exits: with its
// failure (spawn error, non-zero exit) or with success; xdg-open that keeps running is left to
// run, and every launched process is reaped. Cancelling the wait is safe. Thread-safe.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "core/result.h"

namespace pellucor::mail::oauth {

// The error is the cause text that follows "Failed to open browser: ".
asio::awaitable<Result<void, std::string>> open_system_browser(std::string url);

}  // namespace pellucor::mail::oauth
