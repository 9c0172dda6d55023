// OAuth 2.0 providers and the per-sign-in random values. `provider_settings` turns the provider
// text of a command ("gmail" or "outlook", matched exactly) and the configuration into the
// settings every other OAuth operation takes: client credentials (configured value when present
// and non-empty, else the build's default, decided per value), endpoints, scope and IMAP host.
// `pkce_pair` and `random_state` draw from OpenSSL's generator. Everything here is pure or draws
// only randomness: thread-safe. Errors (AppError::OAuth): "Unknown OAuth provider: {}",
// "OAuth client id not configured for {}".
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config.h"
#include "core/error.h"

namespace pellucor::mail::oauth {

enum class OAuthProvider { Gmail, Outlook };

// "gmail" or "outlook": the command argument and the first part of credential-store names.
std::string_view provider_text(OAuthProvider provider);
// Exact, case-sensitive match of "gmail" and "outlook"; anything else gives none.
std::optional<OAuthProvider> parse_provider(std::string_view text);

struct OAuthEndpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string scope;  // one text, sent in the authorization and the refresh request
  bool operator==(const OAuthEndpoints&) const = default;
};

// Time limits of one token request: a stalled token endpoint must not hold the page forever.
struct TokenRequestLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds total{60000};
  bool operator==(const TokenRequestLimits&) const = default;
};

// Owned by the calling command for one call. Holds the client secret: never log or show it.
struct OAuthProviderSettings {
  OAuthProvider provider = OAuthProvider::Gmail;
  std::string client_id;
  std::optional<std::string> client_secret;  // Gmail only; Outlook is a public client
  std::string imap_host;
  // The provider's published endpoints; tests point them at a loopback fake.
  OAuthEndpoints endpoints;
  TokenRequestLimits token_limits;
};

// The provider's published endpoints and scope.
OAuthEndpoints provider_endpoints(OAuthProvider provider);

// The client credentials a build supplies, used where the configuration has no (or an empty)
// value of its own.
struct ClientDefaults {
  std::string_view gmail_client_id;
  std::string_view gmail_client_secret;
  std::string_view microsoft_client_id;
};

// This build's values (the build settings PELLUCOR_*_CLIENT_*, empty unless set).
const ClientDefaults& build_client_defaults();

[[nodiscard]] Result<OAuthProviderSettings> provider_settings(std::string_view provider, const AppConfig& config);
// The same with other defaults in place of the build's.
[[nodiscard]] Result<OAuthProviderSettings> provider_settings(std::string_view provider, const AppConfig& config,
                                                              const ClientDefaults& defaults);

// Fails with "OAuth client id not configured for {}" when the effective client id is empty (a
// build without defaults and no configured id), before anything is bound or sent.
[[nodiscard]] Result<void> require_client_id(const OAuthProviderSettings& settings);

struct PkcePair {
  std::string code_verifier;   // 43 base64url characters from 32 random bytes
  std::string code_challenge;  // base64url of SHA-256 over the verifier's text (method S256)
};

PkcePair pkce_pair();
// 22 base64url characters from 16 random bytes.
std::string random_state();

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte becomes "%" and two uppercase hexadecimal digits.
std::string form_urlencode(std::string_view value);

using FormField = std::pair<std::string_view, std::string_view>;
// key=value pairs in the given order, each side encoded, joined by "&".
std::string form_encode(std::initializer_list<FormField> fields);

}  // namespace pellucor::mail::oauth
