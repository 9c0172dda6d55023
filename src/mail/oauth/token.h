// Requests to a provider's token endpoint: the authorization-code exchange that ends an
// interactive sign-in and the refresh-token grant, each a form POST (fields in a fixed order)
// through libcurl with the system's trusted roots, bounded by the settings' time limits. Any
// HTTP status is read the same way: the body must be a JSON TokenResponse. The blocking transfer
// runs on the caller's `blocking` executor (the application's blocking pool), and the awaiting
// coroutine resumes on its own executor, so it is never blocked; nothing is retried or kept. No
// token, code, verifier or request body ever reaches a log record or an error text.
// Errors (AppError::OAuth): "OAuth client id not configured for {}" (refresh),
// "Token exchange request failed: {}", "Token refresh request failed: {}",
// "Failed to parse token response: {}", "Token endpoint error: {} — {}",
// "No access_token in response".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/error.h"
#include "mail/oauth/providers.h"

namespace pellucor::mail::oauth {

// The token endpoint's JSON reply. Every key is optional; null counts as absent.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // checked, not used
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  bool operator==(const TokenResponse&) const = default;
};

// The result of a successful token request; holds secrets, never logged or stored whole.
struct OAuthSession {
  std::string access_token;
  std::optional<std::string> refresh_token;
  bool operator==(const OAuthSession&) const = default;
};

// What came back once the status line and headers had arrived.
struct TokenHttpReply {
  long status = 0;
  std::string body;
  std::optional<std::string> read_error;  // set when the body could not be read to its end
};

// Strict reading of the body: a JSON object, no key twice, each listed key of its type
// (`expires_in` a non-negative integer), other keys ignored. Fails with
// "Failed to parse token response: {}" holding the reader's message.
[[nodiscard]] Result<TokenResponse> read_token_response(std::string_view body);

[[nodiscard]] Result<OAuthSession> parse_token_response(const TokenHttpReply& reply);

// The code and verifier are the callback's decoded code and this sign-in's PKCE verifier.
// `blocking` must outlive the request and keep running until it completes.
asio::awaitable<Result<OAuthSession>> exchange_code(asio::any_io_executor blocking, OAuthProviderSettings settings,
                                                    std::string code, std::string redirect_uri,
                                                    std::string code_verifier);

asio::awaitable<Result<OAuthSession>> refresh_access_token(asio::any_io_executor blocking,
                                                           OAuthProviderSettings settings, std::string refresh_token);

}  // namespace pellucor::mail::oauth
