// The OAuth entries kept in the system credential store (the Secret Service on Linux): per
// provider the user name that signed in last, and per provider and account the latest refresh
// token. Entries are named by service "pellucor" and a user name "{provider}:last_user" or
// "{provider}:{account}", the account byte for byte as typed. A missing entry is not a failure:
// loads give none and clears succeed. Every call blocks on the store's D-Bus round trip, so
// callers run it on the blocking pool; calls may come from any thread. Errors (AppError::OAuth):
// "Keyring entry creation failed: {}" (empty or non-UTF-8 user name, or one holding a NUL byte;
// a secret that is not UTF-8 or holds a NUL fails with the store text), "Failed to load last
// user: {}", "Failed to store last user: {}", "Failed to clear last user: {}", "Failed to load
// token from keyring: {}", "Failed to store token in keyring: {}", "Failed to clear token from
// keyring: {}", the placeholder being the store's own description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "mail/oauth/providers.h"

namespace pellucor::mail {

[[nodiscard]] Result<std::optional<std::string>> load_last_user(oauth::OAuthProvider provider);
[[nodiscard]] Result<void> store_last_user(oauth::OAuthProvider provider, std::string_view user_name);
[[nodiscard]] Result<void> clear_last_user(oauth::OAuthProvider provider);

[[nodiscard]] Result<std::optional<std::string>> load_refresh_token(oauth::OAuthProvider provider,
                                                                    std::string_view user_name);
[[nodiscard]] Result<void> store_refresh_token(oauth::OAuthProvider provider, std::string_view user_name,
                                               std::string_view refresh_token);
[[nodiscard]] Result<void> clear_refresh_token(oauth::OAuthProvider provider, std::string_view user_name);

}  // namespace pellucor::mail
