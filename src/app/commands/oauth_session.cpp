// connect_imap_oauth, fetch_oauth_emails, check_oauth_session, sign_out_oauth: OAuth sign-in to
// Gmail and Microsoft 365, fetching the account's sent mail over IMAP with XOAUTH2, asking
// whether the stored sign-in still works, and signing out. Every command starts with
// provider_settings on its "provider" argument. No slot is held while signing in, refreshing,
// connecting or fetching; the only slots are those of replace_raw_emails at the very end of the
// two fetching commands, so a failure leaves the raw e-mails and every later stage as they were.
// Credential-store calls run one at a time on the runtime's credential lane; token requests and
// the IMAP traffic wait without occupying a worker. No access token outlives its command.
//
// connect_imap_oauth signs in in the browser, then logs in over IMAP as the typed user before it
// stores anything: a browser account that is not the typed one fails at the IMAP login and
// writes no entry. Then the refresh token (when one came) and the last user are stored, the
// sent folder is fetched and becomes the raw set.
//
// Texts: "OAuth error: Unknown OAuth provider: {}", "OAuth error: No stored OAuth session",
// "OAuth error: No stored refresh token", "IMAP error: IMAP OAuth connection failed: {}",
// "IMAP error: IMAP fetch failed: {}", plus those of the sign-in, token and credential-store
// modules. check_oauth_session fails only when the credential store fails; an unknown
// provider, missing entries and a failed refresh are answers ({"signed_in":false,...}).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/mail_fetch.h"
#include "base/secret_text.h"
#include "core/records_json.h"
#include "mail/credential_store.h"
#include "mail/imap/client.h"
#include "mail/oauth/flow.h"
#include "mail/oauth/providers.h"
#include "mail/oauth/token.h"

namespace pellucor::app {

// The reply of check_oauth_session.
struct OAuthSessionStatus {
  bool signed_in = false;
  std::string username;  // the provider's last user, or ""
};

}  // namespace pellucor::app

namespace pellucor {
template <>
struct JsonRecord<app::OAuthSessionStatus> {
  static const FieldTable<app::OAuthSessionStatus>& fields() {
    using app::OAuthSessionStatus;
    static const auto table = FieldTable<OAuthSessionStatus>("OAuthSessionStatus")
                                  .required("signed_in", &OAuthSessionStatus::signed_in)
                                  .required("username", &OAuthSessionStatus::username);
    return table;
  }
};
}  // namespace pellucor

namespace pellucor::app {
namespace {

using mail::oauth::OAuthProvider;
using mail::oauth::OAuthProviderSettings;
using mail::oauth::OAuthSession;

constexpr std::string_view kNoSession = "No stored OAuth session";
constexpr std::string_view kNoRefreshToken = "No stored refresh token";
constexpr std::string_view kConnectionFailed = "IMAP OAuth connection failed: ";
constexpr std::string_view kCredentialTaskFailed = "Credential store call failed: ";

// Where the blocking token requests (code exchange, refresh) run.
asio::any_io_executor token_executor(CommandContext& context) { return context.runtime.transfer_pool().get_executor(); }

Result<OAuthProviderSettings> settings_for(CommandContext& context, std::string_view provider) {
  Result<OAuthProviderSettings> settings = mail::oauth::provider_settings(provider, context.state.config);
  if (settings && context.mail.adjust_provider) context.mail.adjust_provider(*settings);
  return settings;
}

// Runs one credential-store call on the credential lane; its result, or an OAuth error when the
// call itself threw.
template <typename Fn, typename R = std::invoke_result_t<Fn&>>
asio::awaitable<R> on_lane(CommandContext& context, Fn call) {
  auto task = run_on_credential_lane(context.runtime, std::move(call));
  auto outcome = co_await std::move(task);
  if (!outcome) co_return R(fail(AppError::oauth(std::string(kCredentialTaskFailed) + outcome.error())));
  co_return std::move(*outcome);
}

asio::awaitable<AppResult<JsonText>> connect_and_fetch(CommandContext& context, const OAuthProviderSettings& settings,
                                                       std::string username, const SecretText& access_token,
                                                       std::optional<std::uint32_t> limit) {
  auto connect = mail::imap::connect_xoauth2(settings.imap_host, context.mail.oauth_imap_port, std::move(username),
                                             access_token.text(), context.mail.imap);
  Result<mail::imap::ImapSession> session = co_await std::move(connect);
  if (!session) co_return fail(AppError::imap(std::string(kConnectionFailed) + session.error().display()));
  auto fetch = fetch_and_store(context, std::move(*session), limit);
  co_return co_await std::move(fetch);
}

asio::awaitable<AppResult<JsonText>> connect_imap_oauth(CommandContext& context, std::string provider,
                                                        std::string username, std::optional<std::uint32_t> limit) {
  Result<OAuthProviderSettings> settings = settings_for(context, provider);
  if (!settings) co_return fail(std::move(settings).error());
  auto sign_in = mail::oauth::authorize_interactively(token_executor(context), *settings, context.mail.sign_in);
  Result<OAuthSession> session = co_await std::move(sign_in);
  if (!session) co_return fail(std::move(session).error());
  const SecretText access_token(std::move(session->access_token));
  const OAuthProvider which = settings->provider;

  // Logged in as the typed user before anything is stored (see the header comment).
  auto connect = mail::imap::connect_xoauth2(settings->imap_host, context.mail.oauth_imap_port, username,
                                             access_token.text(), context.mail.imap);
  Result<mail::imap::ImapSession> imap = co_await std::move(connect);
  if (!imap) co_return fail(AppError::imap(std::string(kConnectionFailed) + imap.error().display()));

  if (session->refresh_token) {
    auto store = on_lane(context, [which, username, token = std::move(*session->refresh_token)]() mutable {
      const SecretText secret(std::move(token));
      return mail::store_refresh_token(which, username, secret.text());
    });
    Result<void> stored = co_await std::move(store);
    if (!stored) co_return fail(std::move(stored).error());
  }
  auto remember = on_lane(context, [which, username] { return mail::store_last_user(which, username); });
  Result<void> remembered = co_await std::move(remember);
  if (!remembered) co_return fail(std::move(remembered).error());

  auto fetch = fetch_and_store(context, std::move(*imap), limit);
  co_return co_await std::move(fetch);
}

// The stored last user and that user's refresh token; none for either when missing.
struct StoredSession {
  std::optional<std::string> user;
  std::optional<std::string> refresh_token;
  ~StoredSession() {
    if (refresh_token) wipe(*refresh_token);
  }
};

asio::awaitable<Result<StoredSession>> load_session(CommandContext& context, OAuthProvider which) {
  auto load_user = on_lane(context, [which] { return mail::load_last_user(which); });
  Result<std::optional<std::string>> user = co_await std::move(load_user);
  if (!user) co_return fail(std::move(user).error());
  StoredSession stored;
  if (!*user) co_return stored;
  stored.user = std::move(**user);
  auto load_token = on_lane(context, [which, name = *stored.user] { return mail::load_refresh_token(which, name); });
  Result<std::optional<std::string>> token = co_await std::move(load_token);
  if (!token) co_return fail(std::move(token).error());
  stored.refresh_token = std::move(*token);
  co_return stored;
}

asio::awaitable<Result<void>> store_rotated_token(CommandContext& context, OAuthProvider which, const std::string& user,
                                                  OAuthSession& refreshed) {
  if (!refreshed.refresh_token) co_return Result<void>{};
  auto store = on_lane(context, [which, user, token = std::move(*refreshed.refresh_token)]() mutable {
    const SecretText secret(std::move(token));
    return mail::store_refresh_token(which, user, secret.text());
  });
  refreshed.refresh_token.reset();
  co_return co_await std::move(store);
}

asio::awaitable<AppResult<JsonText>> fetch_oauth_emails(CommandContext& context, std::string provider,
                                                        std::optional<std::uint32_t> limit) {
  Result<OAuthProviderSettings> settings = settings_for(context, provider);
  if (!settings) co_return fail(std::move(settings).error());
  auto load = load_session(context, settings->provider);
  Result<StoredSession> stored = co_await std::move(load);
  if (!stored) co_return fail(std::move(stored).error());
  if (!stored->user) co_return fail(AppError::oauth(std::string(kNoSession)));
  if (!stored->refresh_token) co_return fail(AppError::oauth(std::string(kNoRefreshToken)));

  auto refresh = mail::oauth::refresh_access_token(token_executor(context), *settings, *stored->refresh_token);
  Result<OAuthSession> refreshed = co_await std::move(refresh);
  if (!refreshed) co_return fail(std::move(refreshed).error());
  const SecretText access_token(std::move(refreshed->access_token));
  auto rotate = store_rotated_token(context, settings->provider, *stored->user, *refreshed);
  Result<void> rotated = co_await std::move(rotate);
  if (!rotated) co_return fail(std::move(rotated).error());

  auto fetch = connect_and_fetch(context, *settings, *stored->user, access_token, limit);
  co_return co_await std::move(fetch);
}

asio::awaitable<AppResult<OAuthSessionStatus>> check_oauth_session(CommandContext& context, std::string provider) {
  Result<OAuthProviderSettings> settings = settings_for(context, provider);
  if (!settings) co_return OAuthSessionStatus{};
  auto load = load_session(context, settings->provider);
  Result<StoredSession> stored = co_await std::move(load);
  if (!stored) co_return fail(std::move(stored).error());
  if (!stored->user || !stored->refresh_token) co_return OAuthSessionStatus{};

  auto refresh = mail::oauth::refresh_access_token(token_executor(context), *settings, *stored->refresh_token);
  Result<OAuthSession> refreshed = co_await std::move(refresh);
  if (!refreshed) co_return OAuthSessionStatus{false, *stored->user};
  const SecretText dropped(std::move(refreshed->access_token));
  // A rotated token that cannot be stored does not change the answer.
  auto rotate = store_rotated_token(context, settings->provider, *stored->user, *refreshed);
  static_cast<void>(co_await std::move(rotate));
  co_return OAuthSessionStatus{true, *stored->user};
}

asio::awaitable<AppResult<void>> sign_out_oauth(CommandContext& context, std::string provider) {
  Result<OAuthProviderSettings> settings = settings_for(context, provider);
  if (!settings) co_return fail(std::move(settings).error());
  const OAuthProvider which = settings->provider;
  auto load_user = on_lane(context, [which] { return mail::load_last_user(which); });
  Result<std::optional<std::string>> user = co_await std::move(load_user);
  if (!user) co_return fail(std::move(user).error());
  if (*user) {
    auto clear_token = on_lane(context, [which, name = **user] { return mail::clear_refresh_token(which, name); });
    Result<void> cleared = co_await std::move(clear_token);
    if (!cleared) co_return fail(std::move(cleared).error());
  }
  auto clear_user = on_lane(context, [which] { return mail::clear_last_user(which); });
  Result<void> cleared = co_await std::move(clear_user);
  if (!cleared) co_return fail(std::move(cleared).error());
  co_return Result<void>{};
}

}  // namespace

std::vector<CommandRow> oauth_session_commands() {
  return {worker_command<&connect_imap_oauth>("connect_imap_oauth", {"provider", "username", "limit"}),
          worker_command<&fetch_oauth_emails>("fetch_oauth_emails", {"provider", "limit"}),
          worker_command<&check_oauth_session>("check_oauth_session", {"provider"}),
          worker_command<&sign_out_oauth>("sign_out_oauth", {"provider"})};
}

}  // namespace pellucor::app
