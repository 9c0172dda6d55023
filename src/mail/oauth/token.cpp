/*
 * Sends the two OAuth token requests, the authorization-code exchange and the refresh grant, as
 * form POSTs and turns each reply into an OAuthSession or an AppError. exchange_code and
 * refresh_access_token encode the form, clear their own copies of the secret inputs, and hand a
 * call object to on_blocking_executor, which runs request_tokens on the blocking executor and
 * resumes the coroutine on its own executor. request_tokens runs post_form, one libcurl transfer
 * into a size-capped BodySink, then parse_token_response, which ranks a broken-off body,
 * unreadable JSON, an endpoint error and a missing token. The helpers at the top build every error
 * text.
 */
#include "mail/oauth/token.h"

#include "base/coro_workarounds.h"

#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/associated_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "base/curl_handles.h"
#include "base/secret_text.h"
#include "base/server_text.h"
#include "core/json_reader.h"
#include "core/log.h"

namespace pellucor::mail::oauth {
namespace {

// Target of the two log::info records below, which name the step only and carry no form contents.
constexpr std::string_view kLogTarget = "pellucor_lib::pipeline::oauth";
// A token reply is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

// The prefix already ends in ": ", so prefix and reason are joined with no separator.
AppError request_failed(std::string_view prefix, std::string_view why) {
  return AppError::oauth(std::string(prefix) + std::string(why));
}
AppError parse_failed(std::string_view why) {
  return AppError::oauth("Failed to parse token response: " + std::string(why));
}
// Both parts are server text, so each goes through sanitize_server_text before joining; a missing
// description is passed in as an empty string.
AppError endpoint_error(std::string_view error, std::string_view description) {
  return AppError::oauth("Token endpoint error: " + sanitize_server_text(error) + " \u2014 " +
                         sanitize_server_text(description));
}
AppError no_access_token() { return AppError::oauth("No access_token in response"); }

// Used only when post_form got no reply at all, so the message tells an exchange failure from a
// refresh failure.
constexpr std::string_view kExchangeFailed = "Token exchange request failed: ";
constexpr std::string_view kRefreshFailed = "Token refresh request failed: ";

// Write target of one transfer; is_too_large lets post_form tell the size cap apart from other
// aborted transfers.
struct BodySink {
  std::string body;
  bool is_too_large = false;
};

// No exception may cross into curl: appending is guarded by the size cap.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  // The body may reach exactly 1,048,576 bytes; one byte more trips the cap. Returning a count
  // other than bytes makes libcurl abort the transfer with a write error.
  if (sink->body.size() + bytes > kMaxBodyBytes) {
    sink->is_too_large = true;
    return 0;
  }
  // If the append throws, 0 is returned and is_too_large stays false, so post_form reports the
  // abort as a curl error.
  try {
    sink->body.append(data, bytes);
  } catch (...) { return 0; }
  return bytes;
}

// One blocking POST. Fails with `failed_prefix` when no reply (status line and headers) came;
// a reply whose body broke off carries `read_error` instead.
Result<TokenHttpReply> post_form(const std::string& url, const SecretText& form, const TokenRequestLimits& limits,
                                 std::string_view failed_prefix) {
  init_curl_once();
  CurlEasyPtr handle(curl_easy_init());
  if (!handle) return fail(request_failed(failed_prefix, "cannot create HTTP client"));
  // A failed first append leaves the list null, which the check below reports as a client creation
  // failure.
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // Without this, curl may wait for a "100 Continue" that token endpoints need not send.
  if (raw_headers) raw_headers = curl_slist_append(raw_headers, "Expect:");
  CurlSlistPtr headers(raw_headers);
  if (!headers) return fail(request_failed(failed_prefix, "cannot create HTTP client"));

  // libcurl writes its failure reason here during curl_easy_perform; describe_curl reads it
  // afterwards, so it must live until then.
  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Any other URL scheme in the endpoint setting makes curl_easy_perform fail.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for its timeouts, since the transfer runs on a pool thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS data and reads it during perform, so form must outlive the
  // transfer; the explicit size spares a strlen.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.text().c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.text().size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Both limits are passed as millisecond counts; the total limit covers the body as well.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));

  const CURLcode code = curl_easy_perform(h);
  // Stays 0 when no status line arrived, which is how the cases below tell a broken-off body from
  // no reply.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Order matters: success, then the size cap, then a partial reply. Example: a 200 whose body
  // times out becomes {200, "", reason}, which parse_token_response reports as a parse failure,
  // not a request failure.
  if (code == CURLE_OK) return TokenHttpReply{status, std::move(sink.body), std::nullopt};
  if (sink.is_too_large) {
    return TokenHttpReply{status, {}, "response body exceeds " + std::to_string(kMaxBodyBytes) + " bytes"};
  }
  if (status != 0) return TokenHttpReply{status, {}, describe_curl(code, error_buffer)};
  // Only status 0 is left here, e.g. a refused connection, giving "Token refresh request failed: "
  // plus curl's description.
  return fail(request_failed(failed_prefix, describe_curl(code, error_buffer)));
}

Result<OAuthSession> request_tokens(const OAuthProviderSettings& settings, const SecretText& form,
                                    std::string_view failed_prefix) {
  // Only a missing reply returns early; a reply with any HTTP status is judged by its JSON body.
  Result<TokenHttpReply> reply =
      post_form(settings.endpoints.token_endpoint, form, settings.token_limits, failed_prefix);
  if (!reply) return fail(std::move(reply).error());
  return parse_token_response(*reply);
}

// Runs a blocking call on the blocking executor and resumes the awaiting coroutine on its own
// executor with the result. The call must not throw. Not a coroutine itself: g++ 12 destroys
// some non-trivial temporaries of a co_await expression twice, so the call object is handed
// straight to the initiation instead.
template <typename T, typename Fn>
asio::awaitable<T> on_blocking_executor(asio::any_io_executor blocking, Fn fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, asio::any_io_executor on, Fn call) {
        // The guard keeps the coroutine's executor, associated with the handler, from running out
        // of work while the call runs on the blocking executor; the result is posted back through
        // it, so the coroutine never resumes on a pool thread.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(on, [handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
          // Runs on the blocking executor; the result is moved into the second post, so T must be
          // move-constructible.
          T result = call();
          auto target = work.get_executor();
          asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(blocking), std::move(fn));
}

}  // namespace
}  // namespace pellucor::mail::oauth

namespace pellucor {
template <>
struct JsonRecord<mail::oauth::TokenResponse> {
  // Built on the first call and reused after; initialization of a function-local static is
  // thread-safe in C++.
  static const FieldTable<mail::oauth::TokenResponse>& fields() {
    using mail::oauth::TokenResponse;
    static const auto table = FieldTable<TokenResponse>("TokenResponse")
                                  .optional("access_token", &TokenResponse::access_token)
                                  .optional("refresh_token", &TokenResponse::refresh_token)
                                  .optional("expires_in", &TokenResponse::expires_in)
                                  .optional("error", &TokenResponse::error)
                                  .optional("error_description", &TokenResponse::error_description)
                                  .objects_only();
    return table;
  }
};
}  // namespace pellucor

namespace pellucor::mail::oauth {

Result<TokenResponse> read_token_response(std::string_view body) {
  // The JsonError becomes an OAuth error carrying its display text, so callers see one error type.
  Result<TokenResponse, JsonError> response = read_json<TokenResponse>(body);
  if (!response) return fail(parse_failed(response.error().display()));
  return std::move(*response);
}

Result<OAuthSession> parse_token_response(const TokenHttpReply& reply) {
  // Checks run in a fixed order: broken-off body, unreadable JSON, endpoint error field, missing
  // access token.
  if (reply.read_error) return fail(parse_failed(*reply.read_error));
  Result<TokenResponse> response = read_token_response(reply.body);
  if (!response) return fail(std::move(response).error());
  // An error wins even when an access token came with it.
  if (response->error) return fail(endpoint_error(*response->error, response->error_description.value_or("")));
  // Example: {"token_type":"Bearer"} reads cleanly but fails here with "No access_token in
  // response".
  if (!response->access_token) return fail(no_access_token());
  // A reply without a refresh token still succeeds, with the session's refresh token left empty.
  return OAuthSession{std::move(*response->access_token), std::move(response->refresh_token)};
}

asio::awaitable<Result<OAuthSession>> exchange_code(asio::any_io_executor blocking, OAuthProviderSettings settings,
                                                    std::string code, std::string redirect_uri,
                                                    std::string code_verifier) {
  // The client secret goes last and only when configured, so the field order stays the same either
  // way. A shared pointer lets the call object move through the asio handlers without copying the
  // encoded secrets.
  auto form =
      std::make_shared<SecretText>(settings.client_secret ? form_encode({{"client_id", settings.client_id},
                                                                         {"grant_type", "authorization_code"},
                                                                         {"code", code},
                                                                         {"redirect_uri", redirect_uri},
                                                                         {"code_verifier", code_verifier},
                                                                         {"client_secret", *settings.client_secret}})
                                                          : form_encode({{"client_id", settings.client_id},
                                                                         {"grant_type", "authorization_code"},
                                                                         {"code", code},
                                                                         {"redirect_uri", redirect_uri},
                                                                         {"code_verifier", code_verifier}}));
  // Once the encoded form holds them, the plain code and verifier are cleared; from here on only
  // the SecretText carries them.
  wipe(code);
  wipe(code_verifier);
  log::info(kLogTarget, "Exchanging authorization code for tokens");
  // settings is moved into the call object and must not be read later in this coroutine.
  auto request = [settings = std::move(settings), form] { return request_tokens(settings, *form, kExchangeFailed); };
  Result<OAuthSession> session =
      co_await on_blocking_executor<Result<OAuthSession>>(std::move(blocking), std::move(request));
  co_return session;
}

asio::awaitable<Result<OAuthSession>> refresh_access_token(asio::any_io_executor blocking,
                                                           OAuthProviderSettings settings, std::string refresh_token) {
  // Without a client id no request is made; the error comes back through the awaitable like any
  // other failure.
  if (Result<void> configured = require_client_id(settings); !configured) {
    co_return fail(std::move(configured).error());
  }
  // Same layout as the exchange form, with the refresh grant and the endpoint's scope, and the
  // client secret last when configured.
  auto form =
      std::make_shared<SecretText>(settings.client_secret ? form_encode({{"client_id", settings.client_id},
                                                                         {"grant_type", "refresh_token"},
                                                                         {"refresh_token", refresh_token},
                                                                         {"scope", settings.endpoints.scope},
                                                                         {"client_secret", *settings.client_secret}})
                                                          : form_encode({{"client_id", settings.client_id},
                                                                         {"grant_type", "refresh_token"},
                                                                         {"refresh_token", refresh_token},
                                                                         {"scope", settings.endpoints.scope}}));
  // Cleared after encoding, as in exchange_code.
  wipe(refresh_token);
  log::info(kLogTarget, "Refreshing access token");
  auto request = [settings = std::move(settings), form] { return request_tokens(settings, *form, kRefreshFailed); };
  Result<OAuthSession> session =
      co_await on_blocking_executor<Result<OAuthSession>>(std::move(blocking), std::move(request));
  co_return session;
}

}  // namespace pellucor::mail::oauth
