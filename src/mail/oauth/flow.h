// Interactive OAuth sign-in with a loopback redirect: a one-shot listener on 127.0.0.1 (and
// [::1] on the same port where IPv6 loopback exists), the browser sent to the provider with a
// PKCE challenge and a state value, exactly one callback connection taken within the time limit,
// the callback checked (state, then error, then code), the code exchanged for tokens and the
// browser answered with the success page only when tokens came back. The listener and the
// connection are closed on every way out. One coroutine per sign-in; no shared state, so sign-ins
// may run side by side. Errors (AppError::OAuth): "OAuth client id not configured for {}",
// "Failed to bind callback server: {}", "Failed to get port: {}", "Failed to build auth URL: {}",
// "Failed to open browser: {}", "OAuth callback timed out (5 minutes)", "Failed to accept
// callback: {}", "Stream not readable: {}", "Failed to read callback: {}", the texts of
// parse_callback_request, "State mismatch — possible CSRF attack", "Authentication denied: {}",
// "No authorization code in callback", and the token-request texts of exchange_code.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/error.h"
#include "mail/oauth/providers.h"
#include "mail/oauth/token.h"

namespace pellucor::mail::oauth {

// Starts a browser on `url`; completes when the launcher is done. An error (its cause text) ends
// the sign-in with "Failed to open browser: {}" at once.
using BrowserOpener = std::function<asio::awaitable<Result<void, std::string>>(std::string url)>;

struct InteractiveSignInOptions {
  // From the browser's start until the callback's request line has arrived.
  std::chrono::milliseconds callback_timeout{std::chrono::minutes(5)};
  // Empty: the user's default browser (open_system_browser).
  BrowserOpener open_browser;
};

// `blocking` runs the token exchange's blocking transfer (see exchange_code).
asio::awaitable<Result<OAuthSession>> authorize_interactively(asio::any_io_executor blocking,
                                                              OAuthProviderSettings settings,
                                                              InteractiveSignInOptions options = {});

// The authorization endpoint, "?", then client_id, response_type, redirect_uri, scope, state,
// code_challenge, code_challenge_method and (Gmail only) access_type, form-encoded.
[[nodiscard]] Result<std::string> authorization_url(const OAuthProviderSettings& settings,
                                                    std::string_view redirect_uri, std::string_view state,
                                                    std::string_view code_challenge);

}  // namespace pellucor::mail::oauth
