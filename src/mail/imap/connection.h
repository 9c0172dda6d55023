// One IMAP connection over implicit TLS: TCP connect (each resolved address in turn), a TLS
// handshake that verifies the chain and the host name against the system roots (OpenSSL's
// default paths, so SSL_CERT_FILE applies) and sends SNI for host names, then tagged commands
// whose replies are read through ResponseParser. Every wait is bounded by ImapSettings: a read
// or write that sees no progress within `response_timeout` fails with "timed out". Errors of
// `open` carry the step texts ("TCP connection failed: ...", "TLS connector creation failed:
// ...", "TLS handshake failed: ..."); every other error is the client's bare text, which callers
// wrap in their step's text. Server texts in errors are sanitised. Move-only; one coroutine at
// a time may use a connection. Dropping it closes the socket without LOGOUT.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.h"
#include "mail/imap/parser.h"

namespace pellucor::mail::imap {

struct ImapSettings {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);    // per resolved address
  std::chrono::milliseconds response_timeout = std::chrono::seconds(120);  // without any byte
  std::size_t max_line_bytes = 16u << 20;
  std::size_t max_literal_bytes = 128u << 20;
  std::size_t fetch_batch_size = 500;
  // Distinct message numbers SEARCH may return (4 bytes each): far above any real folder.
  std::size_t max_search_numbers = 10'000'000;
};

// A piece of a command line: plain text, or a string sent as a synchronising literal.
struct CommandPart {
  std::string text;
  bool is_literal = false;
};

// What to send for a continuation request, and whether the command fails afterwards.
struct ContinuationAnswer {
  std::string line;                    // sent followed by CR LF
  std::optional<std::string> failure;  // when set, the command fails with this text once sent
};

struct CommandHandlers {
  // Untagged responses other than status responses; an error ends the command.
  std::function<Result<void>(imap::Response&&)> on_untagged;
  // Continuation requests after the command was sent; absent: they are a protocol error.
  std::function<ContinuationAnswer(const imap::ContinuationRequest&)> on_continuation;
};

class ImapConnection {
 public:
  [[nodiscard]] static asio::awaitable<Result<ImapConnection>> open(std::string host, std::uint16_t port,
                                                                    ImapSettings settings);
  ImapConnection(ImapConnection&&) noexcept;
  ImapConnection& operator=(ImapConnection&&) noexcept;
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;
  ~ImapConnection();

  const ImapSettings& settings() const;

  // Reads the greeting: OK or PREAUTH pass, BYE fails with "server greeting was BYE: {text}".
  [[nodiscard]] asio::awaitable<Result<void>> read_greeting();

  // Sends "TAG parts...\r\n" (waiting for the server's go-ahead before each literal) and
  // returns the tag. A tagged reply arriving instead of a go-ahead is returned as `early_reply`.
  // The outgoing buffers are wiped afterwards: commands may hold credentials.
  struct Sent {
    std::string tag;
    std::optional<imap::StatusResponse> early_reply;
  };
  [[nodiscard]] asio::awaitable<Result<Sent>> send(std::vector<CommandPart> parts);

  // Reads until the tagged reply of `tag` and returns it (OK, NO or BAD). An untagged BYE
  // before it fails with "BYE {text}".
  [[nodiscard]] asio::awaitable<Result<imap::StatusResponse>> complete(std::string tag, CommandHandlers handlers);

  // send + complete.
  [[nodiscard]] asio::awaitable<Result<imap::StatusResponse>> run(std::vector<CommandPart> parts,
                                                                  CommandHandlers handlers = {});

  // Closes the socket at once.
  void close();

  struct Impl;

 private:
  explicit ImapConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "NO {text}" / "BAD {text}" with the server's text sanitised; an OK reply gives success.
[[nodiscard]] Result<void> expect_ok(const imap::StatusResponse& reply);

}  // namespace pellucor::mail::imap
