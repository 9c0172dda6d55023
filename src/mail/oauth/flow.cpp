/*
 * Runs one interactive sign-in end to end. CallbackListener opens the loopback port that goes into
 * the redirect URI, authorization_url builds the address the browser opens, and the first of three
 * branches wins: a callback connection, the deadline, or a failed browser launch. The same
 * deadline then bounds reading the request line, after which the parameters are parsed, checked by
 * checked_code, exchanged for tokens, and answer sends the browser a page. Every wait uses kTuple,
 * so errors arrive as values rather than exceptions.
 */
#include "mail/oauth/flow.h"

#include "base/coro_workarounds.h"

#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "base/curl_handles.h"
#include "base/server_text.h"
#include "base/utf8.h"
#include "core/log.h"
#include "mail/oauth/browser.h"
#include "mail/oauth/callback.h"

namespace pellucor::mail::oauth {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "pellucor_lib::pipeline::oauth";
// A request line longer than this is cut off here, and parsing sees only what fit.
constexpr std::size_t kRequestLimit = 4096;
// Tries to find a port free on both loopback addresses before going on with IPv4 alone.
constexpr int kPortAttempts = 5;
// How long the browser gets to take the reply and close its side.
constexpr std::chrono::seconds kDrainLimit{2};
constexpr std::size_t kDrainBytes = 64 * 1024;

// Completion token that returns the error code alongside the result instead of throwing, so each
// wait below tests ec itself.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Operating-system errors go through IoError::from_errno for the same wording as other I/O errors;
// any other category uses the error's own message.
std::string describe(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return IoError::from_errno(ec.value()).display();
  return ec.message();
}

AppError bind_failed(const std::error_code& ec) {
  return AppError::oauth("Failed to bind callback server: " + describe(ec));
}
AppError port_failed(const std::error_code& ec) { return AppError::oauth("Failed to get port: " + describe(ec)); }
AppError auth_url_failed(std::string_view why) {
  return AppError::oauth("Failed to build auth URL: " + std::string(why));
}
AppError browser_failed(std::string_view why) { return AppError::oauth("Failed to open browser: " + std::string(why)); }
AppError callback_timed_out() { return AppError::oauth("OAuth callback timed out (5 minutes)"); }
AppError accept_failed(const std::error_code& ec) {
  return AppError::oauth("Failed to accept callback: " + describe(ec));
}
AppError not_readable(const std::error_code& ec) { return AppError::oauth("Stream not readable: " + describe(ec)); }
AppError read_failed(std::string_view why) { return AppError::oauth("Failed to read callback: " + std::string(why)); }
AppError state_mismatch() { return AppError::oauth("State mismatch \u2014 possible CSRF attack"); }
AppError denied(std::string_view error) {
  return AppError::oauth("Authentication denied: " + sanitize_server_text(error));
}
AppError no_code() { return AppError::oauth("No authorization code in callback"); }

// The one-shot listener: IPv4 loopback always, IPv6 loopback on the same port when available.
class CallbackListener {
 public:
  explicit CallbackListener(const asio::any_io_executor& executor) : v4_(executor), v6_(executor) {}
  ~CallbackListener() { close(); }
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Port 0 lets the system pick a free IPv4 port, which IPv6 then tries to share. A port already
  // taken on IPv6 triggers a fresh attempt, up to kPortAttempts; any other IPv6 failure, or the
  // last attempt, leaves IPv4 alone. An IPv4 failure ends at once without retrying. Example: five
  // busy ports in a row on ::1 still gives success, with v6_ closed.
  Result<void> open() {
    for (int attempt = 1;; ++attempt) {
      close();
      std::error_code ec;
      v4_.open(tcp::v4(), ec);
      if (!ec) v4_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
      if (!ec) v4_.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) return fail(bind_failed(ec));
      const tcp::endpoint local = v4_.local_endpoint(ec);
      if (ec) return fail(port_failed(ec));
      port_ = local.port();
      const std::error_code v6_error = open_v6();
      if (v6_error == asio::error::address_in_use && attempt < kPortAttempts) continue;
      if (v6_error) v6_.close();
      return {};
    }
  }

  unsigned short port() const { return port_; }

  // With both acceptors open the two accepts race and the loser is cancelled; both branches yield
  // the same Result type, so visiting the variant just moves the winner out.
  asio::awaitable<Result<tcp::socket>> accept_one() {
    if (!v6_.is_open()) co_return co_await accept_on(v4_);
    auto either = co_await (accept_on(v4_) || accept_on(v6_));
    co_return std::visit([](auto& accepted) { return std::move(accepted); }, either);
  }

  void close() {
    std::error_code ignored;
    v4_.close(ignored);
    v6_.close(ignored);
  }

 private:
  std::error_code open_v6() {
    std::error_code ec;
    v6_.open(tcp::v6(), ec);
    // v6_only keeps the IPv6 acceptor to IPv6 addresses, leaving IPv4 to v4_ on the same port.
    if (!ec) v6_.set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6_.bind(tcp::endpoint(asio::ip::address_v6::loopback(), port_), ec);
    if (!ec) v6_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  // Any accept error, cancellation included, becomes accept_failed; a losing branch's result is
  // discarded by the race.
  static asio::awaitable<Result<tcp::socket>> accept_on(tcp::acceptor& acceptor) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) co_return fail(accept_failed(ec));
    co_return std::move(socket);
  }

  tcp::acceptor v4_;
  tcp::acceptor v6_;
  unsigned short port_ = 0;
};

// Yields the given error once the shared deadline fires, giving the race a timeout branch of the
// same result type as the branches it competes with.
template <typename T>
asio::awaitable<Result<T>> fail_at(asio::steady_timer& deadline, AppError error) {
  co_await deadline.async_wait(kTuple);
  co_return fail(std::move(error));
}

// The launcher's failure ends the sign-in; its success leaves the other branches to finish.
asio::awaitable<Result<tcp::socket>> watch_browser(const BrowserOpener& opener, std::string url) {
  auto launch = opener(std::move(url));
  Result<void, std::string> opened = co_await std::move(launch);
  if (!opened) co_return fail(browser_failed(opened.error()));
  // A timer at the latest possible time point keeps this branch pending until another branch wins
  // and the race cancels it, so a successful launch never ends the race by itself.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(kTuple);
  co_return fail(callback_timed_out());
}

// Reads until the end of the request line, at most kRequestLimit bytes; the rest of the request
// is never looked at. An empty result means the browser closed without sending anything.
asio::awaitable<Result<std::string>> read_request_line(tcp::socket& socket) {
  // Waiting for readability first separates a connection that never becomes readable
  // (not_readable) from a failed read.
  auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
  if (wait_error) co_return fail(not_readable(wait_error));
  std::string bytes(kRequestLimit, '\0');
  std::size_t used = 0;
  while (used < kRequestLimit) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(bytes.data() + used, kRequestLimit - used), kTuple);
    if (ec == asio::error::eof) break;
    if (ec) co_return fail(read_failed(describe(ec)));
    // Only the bytes just read are searched, since earlier chunks held no newline; bytes past the
    // newline stay in the result and parsing ignores them.
    const bool has_line_end = std::memchr(bytes.data() + used, '\n', n) != nullptr;
    used += n;
    if (has_line_end) break;
  }
  // Empty after an immediate end of stream, which parse_callback_request rejects as an empty
  // request.
  bytes.resize(used);
  co_return bytes;
}

asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 4096> sink;
  std::size_t total = 0;
  // Any error, end of stream included, stops the loop; reads take up to 4096 bytes, so total can
  // pass kDrainBytes by less than one buffer.
  while (total < kDrainBytes) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
    total += n;
  }
}

// One non-blocking write of the reply; its outcome changes nothing. The rest of the request is
// then read away so that closing sends an orderly end instead of a reset that could hide the
// page from the browser.
asio::awaitable<void> answer(tcp::socket& socket, CallbackPage page) {
  const std::string reply = callback_reply(page);
  std::error_code ignored;
  // Non-blocking mode makes write_some take whatever the socket accepts now instead of waiting on
  // a browser that does not read.
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(reply), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer limit(co_await asio::this_coro::executor, kDrainLimit);
  // Whichever ends first, draining or the kDrainLimit timer, cancels the other.
  co_await (drain(socket) || limit.async_wait(asio::use_awaitable));
}

// The checks of a callback: state first, so that a forged callback learns nothing else.
Result<std::string> checked_code(const CallbackParams& params, std::string_view expected_state) {
  // A missing state counts as a wrong one. When both error and code are present the result is
  // denied, since error is checked first; an empty code passes.
  if (!params.state || *params.state != expected_state) return fail(state_mismatch());
  if (params.error) return fail(denied(*params.error));
  if (!params.code) return fail(no_code());
  return *params.code;
}

}  // namespace

Result<std::string> authorization_url(const OAuthProviderSettings& settings, std::string_view redirect_uri,
                                      std::string_view state, std::string_view code_challenge) {
  // libcurl's URL parser only validates the configured endpoint; the returned text is built from
  // the endpoint as written, not from the parsed form.
  CurlUrlPtr parsed(curl_url());
  if (!parsed) return fail(auth_url_failed("out of memory"));
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, settings.endpoints.authorization_endpoint.c_str(), 0);
  if (rc != CURLUE_OK) return fail(auth_url_failed(curl_url_strerror(rc)));

  const std::string_view endpoint = settings.endpoints.authorization_endpoint;
  // Parameter order is fixed; only Gmail gets access_type=offline.
  const std::string query = settings.provider == OAuthProvider::Gmail
                                ? form_encode({{"client_id", settings.client_id},
                                               {"response_type", "code"},
                                               {"redirect_uri", redirect_uri},
                                               {"scope", settings.endpoints.scope},
                                               {"state", state},
                                               {"code_challenge", code_challenge},
                                               {"code_challenge_method", "S256"},
                                               {"access_type", "offline"}})
                                : form_encode({{"client_id", settings.client_id},
                                               {"response_type", "code"},
                                               {"redirect_uri", redirect_uri},
                                               {"scope", settings.endpoints.scope},
                                               {"state", state},
                                               {"code_challenge", code_challenge},
                                               {"code_challenge_method", "S256"}});
  return std::string(endpoint) + (endpoint.find('?') == std::string_view::npos ? "?" : "&") + query;
}

asio::awaitable<Result<OAuthSession>> authorize_interactively(asio::any_io_executor blocking,
                                                              OAuthProviderSettings settings,
                                                              InteractiveSignInOptions options) {
  // Checked before anything is bound, so a missing client id never opens a port or a browser.
  if (Result<void> configured = require_client_id(settings); !configured) {
    co_return fail(std::move(configured).error());
  }
  // Fresh per sign-in: the state is compared in checked_code and the verifier goes with the code
  // exchange.
  const PkcePair pkce = pkce_pair();
  const std::string expected_state = random_state();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  CallbackListener listener(executor);
  if (Result<void> opened = listener.open(); !opened) co_return fail(std::move(opened).error());
  // The host is localhost, which may resolve to either loopback address, hence the listener's two
  // acceptors.
  const std::string redirect_uri = "http://localhost:" + std::to_string(listener.port());
  Result<std::string> url = authorization_url(settings, redirect_uri, expected_state, pkce.code_challenge);
  if (!url) co_return fail(std::move(url).error());

  log::info(kLogTarget, "Waiting for the OAuth callback on port " + std::to_string(listener.port()));
  const BrowserOpener opener = options.open_browser ? options.open_browser : BrowserOpener(open_system_browser);
  // Started once here: the accept race and the read race both wait on this timer. Example: with 5
  // minutes and an accept after 4 minutes 50 seconds, the request line has 10 seconds left.
  asio::steady_timer deadline(executor, options.callback_timeout);
  // Awaitables that take arguments are built before the co_await: g++ 12 may destroy the
  // temporaries of a co_await expression twice.
  auto timeout = fail_at<tcp::socket>(deadline, callback_timed_out());
  auto browser = watch_browser(opener, std::move(*url));
  // The first branch to finish decides the result; the others are cancelled.
  auto first = co_await (listener.accept_one() || std::move(timeout) || std::move(browser));
  Result<tcp::socket> accepted = std::visit([](auto& result) { return std::move(result); }, first);
  // Exactly one connection per sign-in: nothing else is ever served.
  listener.close();
  if (!accepted) co_return fail(std::move(accepted).error());
  tcp::socket socket = std::move(*accepted);

  auto read_timeout = fail_at<std::string>(deadline, read_failed("timed out"));
  auto read = co_await (read_request_line(socket) || std::move(read_timeout));
  Result<std::string> request = std::visit([](auto& result) { return std::move(result); }, read);
  if (!request) co_return fail(std::move(request).error());

  // parse_callback_request expects valid UTF-8, so the raw bytes are repaired first; a request
  // that fails to parse returns without a reply page.
  Result<CallbackParams> params = parse_callback_request(to_valid_utf8_lossy(*request));
  if (!params) co_return fail(std::move(params).error());

  Result<std::string> code = checked_code(*params, expected_state);
  if (!code) {
    co_await answer(socket, CallbackPage::Failure);
    co_return fail(std::move(code).error());
  }
  // The code goes with the same redirect_uri as the authorization URL and the verifier matching
  // the challenge sent there; the transfer runs on the blocking executor.
  auto exchange = exchange_code(std::move(blocking), settings, std::move(*code), redirect_uri, pkce.code_verifier);
  Result<OAuthSession> session = co_await std::move(exchange);
  // The reply follows the exchange, so the success page appears only when tokens came back.
  co_await answer(socket, session ? CallbackPage::Success : CallbackPage::Failure);
  if (session) log::info(kLogTarget, "OAuth sign-in completed");
  co_return session;
}

}  // namespace pellucor::mail::oauth
