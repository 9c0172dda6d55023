/*
 * Reads, writes and deletes the OAuth refresh tokens and last signed-in user names in the desktop
 * keyring through libsecret's synchronous password calls. Each public call first builds the
 * entry's user name, "{provider}:{account}" or "{provider}:last_user", checking the account. It
 * then hands that name to one of three helpers. They share one schema and one service attribute
 * and take their error wording from the EntryTexts passed in. The store takes text as
 * NUL-terminated UTF-8, so text is checked before it reaches the store.
 */
#include "mail/credential_store.h"

#include <memory>

#include <libsecret/secret.h>

#include "base/glib_handles.h"
#include "base/utf8.h"

namespace pellucor::mail {
namespace {

constexpr std::string_view kService = "pellucor";

// One schema name for every entry: a lookup through a named schema never sees items stored
// under another one.
const SecretSchema* credential_schema() {
  // The attribute list ends at the entry whose name is null; every call passes both the service
  // and username attributes.
  static const SecretSchema schema = {
      "com.pellucor.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// The failure texts of one kind of entry.
struct EntryTexts {
  std::string_view load;
  std::string_view store;
  std::string_view clear;
};

constexpr EntryTexts kLastUserTexts = {
    "Failed to load last user: ", "Failed to store last user: ", "Failed to clear last user: "};
constexpr EntryTexts kTokenTexts = {"Failed to load token from keyring: ", "Failed to store token in keyring: ",
                                    "Failed to clear token from keyring: "};

AppError entry_creation_failed(std::string_view why) {
  return AppError::oauth("Keyring entry creation failed: " + std::string(why));
}

AppError store_failure(std::string_view prefix, const GError* error) {
  return AppError::oauth(std::string(prefix) + (error ? error->message : "unknown error"));
}

// The store takes attribute values and secrets as C strings of UTF-8 text: a NUL byte would cut
// the text short there, so "alice@example.org\0evil" would name alice's entry.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<std::string> entry_user_name(oauth::OAuthProvider provider, std::string_view account) {
  // The order of the checks decides the message: an empty name is reported before any encoding
  // problem.
  if (account.empty()) return fail(entry_creation_failed("empty user name"));
  if (!is_valid_utf8(account)) return fail(entry_creation_failed("user name is not valid UTF-8"));
  if (has_nul(account)) return fail(entry_creation_failed("user name contains a NUL byte"));
  // The account is kept byte for byte, so "Alice" and "alice" name separate entries.
  return std::string(provider_text(provider)) + ":" + std::string(account);
}

Result<std::optional<std::string>> load_entry(const std::string& user, const EntryTexts& texts) {
  GError* raw_error = nullptr;
  // The returned password is owned by SecretPasswordPtr and the error by GErrorPtr, so both are
  // freed on every path.
  SecretPasswordPtr secret(secret_password_lookup_sync(credential_schema(), nullptr, &raw_error, "service",
                                                       kService.data(), "username", user.c_str(), nullptr));
  GErrorPtr error(raw_error);
  if (error) return fail(store_failure(texts.load, error.get()));
  // No error and no password means there is no entry: an empty optional, not a failure.
  if (!secret) return std::optional<std::string>();
  return std::optional<std::string>(std::string(secret.get()));
}

Result<void> store_entry(const std::string& user, std::string_view secret, const EntryTexts& texts) {
  if (!is_valid_utf8(secret)) { return fail(AppError::oauth(std::string(texts.store) + "secret is not valid UTF-8")); }
  if (has_nul(secret)) { return fail(AppError::oauth(std::string(texts.store) + "secret contains a NUL byte")); }
  const std::string label = "Pellucor " + user;
  // The copy supplies the NUL-terminated string the C call needs; a string_view need not end in
  // NUL.
  const std::string value(secret);
  GError* raw_error = nullptr;
  // Stored in the default collection; libsecret updates an existing item with the same attributes
  // instead of adding a second one.
  const gboolean stored =
      secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                 &raw_error, "service", kService.data(), "username", user.c_str(), nullptr);
  GErrorPtr error(raw_error);
  // Either a FALSE return or a set error is a failure; with no GError, the message ends in
  // "unknown error".
  if (!stored || error) return fail(store_failure(texts.store, error.get()));
  return {};
}

Result<void> clear_entry(const std::string& user, const EntryTexts& texts) {
  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to delete, which is what the caller wants.
  secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service", kService.data(), "username",
                             user.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (error) return fail(store_failure(texts.clear, error.get()));
  return {};
}

}  // namespace

Result<std::optional<std::string>> load_last_user(oauth::OAuthProvider provider) {
  // "last_user" is non-empty ASCII with no NUL, so building this name cannot fail and the result
  // is dereferenced directly.
  return load_entry(*entry_user_name(provider, "last_user"), kLastUserTexts);
}

Result<void> store_last_user(oauth::OAuthProvider provider, std::string_view user_name) {
  // Here the user name is the secret, so it gets store_entry's secret checks rather than the
  // account checks.
  return store_entry(*entry_user_name(provider, "last_user"), user_name, kLastUserTexts);
}

Result<void> clear_last_user(oauth::OAuthProvider provider) {
  return clear_entry(*entry_user_name(provider, "last_user"), kLastUserTexts);
}

Result<std::optional<std::string>> load_refresh_token(oauth::OAuthProvider provider, std::string_view user_name) {
  // A bad account name is returned as an error before the store is touched.
  Result<std::string> user = entry_user_name(provider, user_name);
  if (!user) return fail(std::move(user).error());
  return load_entry(*user, kTokenTexts);
}

Result<void> store_refresh_token(oauth::OAuthProvider provider, std::string_view user_name,
                                 std::string_view refresh_token) {
  Result<std::string> user = entry_user_name(provider, user_name);
  if (!user) return fail(std::move(user).error());
  return store_entry(*user, refresh_token, kTokenTexts);
}

Result<void> clear_refresh_token(oauth::OAuthProvider provider, std::string_view user_name) {
  Result<std::string> user = entry_user_name(provider, user_name);
  if (!user) return fail(std::move(user).error());
  return clear_entry(*user, kTokenTexts);
}

}  // namespace pellucor::mail
