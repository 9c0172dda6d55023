/*
 * Opens one IMAP session: a TCP connect that tries each resolved address in turn, a verified TLS
 * handshake on top, then tagged commands whose replies come back through ResponseParser. Impl owns
 * the settings, the TLS context and stream, the parser, one fixed read buffer and the tag counter.
 * read_response feeds received bytes to the parser until a whole response comes out, and every
 * read, write, connect and handshake is raced against a timer through `within`. `send` writes a
 * command and pauses at each literal for the server's go-ahead; `complete` then reads until the
 * tagged reply, passing untagged data and continuation requests to the handlers; `run` chains the
 * two.
 */
#include "mail/imap/connection.h"

#include <array>
#include <string_view>
#include <utility>

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "base/secret_text.h"
#include "base/server_text.h"

namespace pellucor::mail::imap {
namespace {

using asio::experimental::awaitable_operators::operator||;
using Tcp = asio::ip::tcp;
// Completion token that makes each async call yield a tuple that starts with the error_code,
// instead of throwing on failure.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The client's own error texts, in one place.
AppError timed_out() { return AppError::imap("timed out"); }
AppError closed_by_server() { return AppError::imap("connection closed by server"); }
AppError io_failure(const std::error_code& ec) {
  // A plain TCP EOF and a TLS stream cut without close_notify both mean the peer went away, so
  // both give the same text.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return closed_by_server();
  return AppError::imap(ec.message());
}
AppError server_bye(std::string_view text) { return AppError::imap("BYE " + sanitize_server_text(text)); }
AppError bye_greeting(std::string_view text) {
  return AppError::imap("server greeting was BYE: " + sanitize_server_text(text));
}
AppError unexpected_greeting() { return AppError::imap("unexpected server greeting"); }
AppError unexpected_continuation() { return AppError::imap("unexpected continuation request"); }
AppError unexpected_tag() { return AppError::imap("tagged reply to a command that was not sent"); }
AppError tcp_failed(std::string_view cause) { return AppError::imap("TCP connection failed: " + std::string(cause)); }
AppError tls_setup_failed(std::string_view cause) {
  return AppError::imap("TLS connector creation failed: " + std::string(cause));
}
AppError tls_handshake_failed(std::string_view cause) {
  return AppError::imap("TLS handshake failed: " + std::string(cause));
}

// Takes the earliest queued OpenSSL error and clears the rest of the queue, so a later failure
// does not report a leftover error.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  // ERR_error_string_n truncates to the buffer and always NUL-terminates, so the 256 bytes are
  // enough for any code.
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Races `op` against a timer; nullopt when the timer won (the operation is then cancelled).
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, std::chrono::milliseconds limit) {
  // The timer starts counting when the race is set up, so `limit` bounds only this one operation.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // operator|| runs both at once and cancels whichever has not finished; the variant holds the
  // operation's tuple at index 0 and the timer's at index 1.
  auto result = co_await (std::move(op) || timer.async_wait(kTuple));
  // Index 1 means the timer finished first; the caller turns that into a "timed out" error.
  if (result.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

}  // namespace

struct ImapConnection::Impl {
  // `stream` is built from a reference to `tls`, which works because `tls` is declared first and
  // so is constructed first.
  Impl(const ImapSettings& s, asio::ssl::context&& context, Tcp::socket&& socket)
      : settings(s),
        tls(std::move(context)),
        stream(std::move(socket), tls),
        parser(imap::ParserLimits{s.max_line_bytes, s.max_literal_bytes}) {}

  asio::awaitable<Result<void>> write(std::string_view bytes) {
    // async_write keeps writing until every byte is out, so the whole write shares one
    // response_timeout. `bytes` must stay alive across this await, which both callers ensure by
    // passing strings they hold.
    auto got = co_await within(asio::async_write(stream, asio::buffer(bytes), kTuple), settings.response_timeout);
    if (!got) co_return fail(timed_out());
    if (const auto& [ec, n] = *got; ec) co_return fail(io_failure(ec));
    co_return Result<void>();
  }

  // One whole response; reads only as much as the parser still needs.
  asio::awaitable<Result<imap::Response>> read_response() {
    for (;;) {
      // Hands the parser whatever is left of the last read first. The parser removes what it takes
      // from `pending`, so bytes after a finished response stay there for the next call.
      auto r = parser.next(pending);
      if (!r) co_return fail(std::move(r).error());
      if (r->has_value()) co_return std::move(**r);
      // The socket is read only when the parser has used all of `pending`. Each read has its own
      // timeout, so a slow but steady server never times out.
      auto got = co_await within(stream.async_read_some(asio::buffer(buffer), kTuple), settings.response_timeout);
      if (!got) co_return fail(timed_out());
      const auto& [ec, n] = *got;
      if (ec) co_return fail(io_failure(ec));
      // `pending` points into `buffer`; this is sound because the next read happens only after the
      // parser has emptied `pending`.
      pending = std::string_view(buffer.data(), n);
    }
  }

  ImapSettings settings;
  asio::ssl::context tls;
  asio::ssl::stream<Tcp::socket> stream;
  imap::ResponseParser parser;
  // One 64 KiB buffer reused for every read; `pending` is a view into it.
  std::array<char, 64 * 1024> buffer{};
  std::string_view pending;  // received bytes the parser has not taken yet
  // Tags run A1, A2, and so on; the counter lives as long as the connection.
  std::uint64_t next_tag = 1;
};

// Only `open` builds a connection, so every ImapConnection holds a connected, handshaken Impl.
ImapConnection::ImapConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapConnection::ImapConnection(ImapConnection&&) noexcept = default;
ImapConnection& ImapConnection::operator=(ImapConnection&&) noexcept = default;
ImapConnection::~ImapConnection() = default;

const ImapSettings& ImapConnection::settings() const { return impl_->settings; }

asio::awaitable<Result<ImapConnection>> ImapConnection::open(std::string host, std::uint16_t port,
                                                             ImapSettings settings) {
  // A NUL would cut the name short in the C calls below (resolver, SNI, name check).
  if (host.find('\0') != std::string::npos) co_return fail(tcp_failed("host name holds a NUL byte"));
  const auto executor = co_await asio::this_coro::executor;

  Tcp::resolver resolver(executor);
  // The port goes to the resolver as a numeric service string; a resolve failure is reported as a
  // TCP failure.
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (resolve_ec) co_return fail(tcp_failed(resolve_ec.message()));
  Tcp::socket socket(executor);
  // This text is reported only when the resolver returns no endpoints at all.
  std::string last_failure = "no address to connect to";
  bool is_connected = false;
  for (const auto& entry : endpoints) {
    // A fresh socket for each address, so nothing from a failed or cancelled attempt carries over
    // to the next one.
    socket = Tcp::socket(executor);
    // Each address gets its own connect_timeout; with three addresses and 15 s each, `open` can
    // spend up to 45 s here.
    auto got = co_await within(socket.async_connect(entry.endpoint(), kTuple), settings.connect_timeout);
    if (got && !std::get<0>(*got)) {
      is_connected = true;
      break;
    }
    // Only the cause of the last attempt survives into the error.
    last_failure = got ? std::get<0>(*got).message() : "timed out";
  }
  if (!is_connected) co_return fail(tcp_failed(last_failure));

  // Held in an optional because the context constructor throws a system_error, which is caught
  // here and turned into a Result.
  std::optional<asio::ssl::context> context;
  try {
    context.emplace(asio::ssl::context::tls_client);
  } catch (const std::system_error& e) { co_return fail(tls_setup_failed(e.code().message())); }
  std::error_code ec;
  context->set_default_verify_paths(ec);
  // The verify mode is set only if loading the default paths succeeded. With both flags set, a
  // missing or unverifiable server certificate makes the handshake fail.
  if (!ec) context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert, ec);
  if (ec) co_return fail(tls_setup_failed(ec.message()));
  // Refuses anything older than TLS 1.2; the call returns 1 on success.
  if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    co_return fail(tls_setup_failed(openssl_error_text()));
  }
  // The SSL object exists only once Impl has built the stream, so the name check below has to be
  // configured after this.
  auto impl = std::make_unique<Impl>(settings, std::move(*context), std::move(socket));

  // The name check is OpenSSL's own, part of chain verification: no verify callback that
  // could let a failure through. SNI carries host names only; IP literals are matched
  // against the certificate's IP addresses.
  SSL* ssl = impl->stream.native_handle();
  std::error_code not_ip;
  // Parsing succeeds only for an IPv4 or IPv6 literal; `not_ip` is set for a host name.
  asio::ip::make_address(host, not_ip);
  // For a name, both SNI and the host check must succeed, and `&&` skips the host check if SNI
  // fails. For an IP literal, only the expected address is set.
  const bool is_name_set =
      not_ip ? SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1
             : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  if (!is_name_set) co_return fail(tls_setup_failed(openssl_error_text()));

  // The handshake is bounded by response_timeout rather than connect_timeout.
  auto shaken =
      co_await within(impl->stream.async_handshake(asio::ssl::stream_base::client, kTuple), settings.response_timeout);
  if (!shaken) co_return fail(tls_handshake_failed("timed out"));
  if (const std::error_code hs = std::get<0>(*shaken)) {
    std::string cause = hs == asio::error::eof || hs == asio::ssl::error::stream_truncated
                            ? std::string("connection closed by server")
                            : hs.message();
    // When verification failed, the handshake error alone says little, so the certificate reason
    // from OpenSSL is appended in parentheses.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) cause += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    co_return fail(tls_handshake_failed(cause));
  }
  co_return ImapConnection(std::move(impl));
}

// The greeting must be the first response, untagged and of status type.
asio::awaitable<Result<void>> ImapConnection::read_greeting() {
  auto greeting = co_await impl_->read_response();
  if (!greeting) co_return fail(std::move(greeting).error());
  const auto* status = std::get_if<imap::StatusResponse>(&*greeting);
  // A tagged line or any non-status response in place of the greeting is rejected.
  if (status == nullptr || !status->tag.empty()) co_return fail(unexpected_greeting());
  switch (status->status) {
    case imap::Status::Ok:
    case imap::Status::Preauth: co_return Result<void>();
    case imap::Status::Bye: co_return fail(bye_greeting(status->text));
    // An untagged NO or BAD as a greeting is also rejected as unexpected.
    default: co_return fail(unexpected_greeting());
  }
}

// `parts` is taken by value, so the wiping below clears this function's own copy of the command
// text.
asio::awaitable<Result<ImapConnection::Sent>> ImapConnection::send(std::vector<CommandPart> parts) {
  // The guard's destructor runs on every exit, including errors, timeouts and an early reply, and
  // wipes each part and the outgoing buffer.
  struct WipeOnExit {
    std::vector<CommandPart>& parts;
    std::string& out;
    ~WipeOnExit() {
      for (auto& part : parts) wipe(part.text);
      wipe(out);
    }
  };
  // The counter moves on even if sending fails, so a tag is never reused on this connection.
  Sent sent{"A" + std::to_string(impl_->next_tag++), std::nullopt};
  std::string out = sent.tag;
  WipeOnExit guard{parts, out};
  for (auto& part : parts) {
    out += ' ';
    if (!part.is_literal) {
      out += part.text;
      continue;
    }
    // Announces the literal's byte count; a 5-byte part adds "{5}" followed by CR LF. The line
    // written so far ends here and goes out on its own.
    out += '{' + std::to_string(part.text.size()) + "}\r\n";
    if (auto w = co_await impl_->write(out); !w) co_return fail(std::move(w).error());
    // After the write, `out` starts over and gathers the literal's bytes and the rest of the line.
    wipe(out);
    // Untagged status responses other than BYE, and any other untagged data, are passed over while
    // waiting.
    for (;;) {  // until the go-ahead for the literal
      auto response = co_await impl_->read_response();
      if (!response) co_return fail(std::move(response).error());
      if (std::holds_alternative<imap::ContinuationRequest>(*response)) break;
      if (auto* status = std::get_if<imap::StatusResponse>(&*response)) {
        // The server answered the command before the literal was sent. The reply is handed back as
        // early_reply, and the remaining parts are never sent.
        if (status->tag == sent.tag) {
          sent.early_reply = std::move(*status);
          co_return sent;
        }
        // A tagged reply with a different tag belongs to no command in flight.
        if (!status->tag.empty()) co_return fail(unexpected_tag());
        if (status->status == imap::Status::Bye) co_return fail(server_bye(status->text));
      }
    }
    // The literal's raw bytes follow the go-ahead; later parts continue the same command line.
    out += part.text;
  }
  out += "\r\n";
  // Everything after the last literal, or the whole command if there was none, goes out in this
  // one write.
  if (auto w = co_await impl_->write(out); !w) co_return fail(std::move(w).error());
  co_return sent;
}

asio::awaitable<Result<imap::StatusResponse>> ImapConnection::complete(std::string tag, CommandHandlers handlers) {
  for (;;) {
    auto response = co_await impl_->read_response();
    if (!response) co_return fail(std::move(response).error());
    if (auto* status = std::get_if<imap::StatusResponse>(&*response)) {
      // Only the reply with this command's tag ends the loop; its status may be OK, NO or BAD.
      if (status->tag == tag) co_return std::move(*status);
      if (!status->tag.empty()) co_return fail(unexpected_tag());
      if (status->status == imap::Status::Bye) co_return fail(server_bye(status->text));
      continue;  // untagged OK/NO/BAD are notices
    }
    if (auto* request = std::get_if<imap::ContinuationRequest>(&*response)) {
      if (!handlers.on_continuation) co_return fail(unexpected_continuation());
      // The answer is a local variable, so its line stays alive through the write that follows.
      ContinuationAnswer answer = handlers.on_continuation(*request);
      answer.line += "\r\n";
      if (auto w = co_await impl_->write(answer.line); !w) co_return fail(std::move(w).error());
      // The answer's line is written before the command fails, so the server receives it before
      // the failure is returned.
      if (answer.failure) co_return fail(AppError::imap(std::move(*answer.failure)));
      continue;
    }
    // Without an on_untagged handler, FETCH, SEARCH, LIST and the other untagged data are dropped.
    if (handlers.on_untagged) {
      if (auto r = handlers.on_untagged(std::move(*response)); !r) co_return fail(std::move(r).error());
    }
  }
}

asio::awaitable<Result<imap::StatusResponse>> ImapConnection::run(std::vector<CommandPart> parts,
                                                                  CommandHandlers handlers) {
  auto sent = co_await send(std::move(parts));
  if (!sent) co_return fail(std::move(sent).error());
  // A reply that arrived during `send` already ends the command, so there is nothing left for
  // `complete` to read.
  if (sent->early_reply) co_return std::move(*sent->early_reply);
  co_return co_await complete(std::move(sent->tag), std::move(handlers));
}

// Closes only the TCP socket and ignores its error; no TLS shutdown or LOGOUT is sent.
void ImapConnection::close() {
  std::error_code ignored;
  impl_->stream.lowest_layer().close(ignored);
}

// Anything other than OK becomes an error named by its status: a NO with text "x" gives "NO x",
// and an empty text gives just "NO".
Result<void> expect_ok(const imap::StatusResponse& reply) {
  if (reply.status == imap::Status::Ok) return {};
  std::string text(imap::status_name(reply.status));
  if (!reply.text.empty()) text += ' ' + sanitize_server_text(reply.text);
  return fail(AppError::imap(std::move(text)));
}

}  // namespace pellucor::mail::imap
