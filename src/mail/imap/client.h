// Signing in to an IMAP server over implicit TLS and fetching the account's sent mail.
// `connect_password` (LOGIN) and `connect_xoauth2` (AUTHENTICATE XOAUTH2 with the initial
// response on the command line) return an authenticated ImapSession; `fetch_sent_messages`
// takes it over, opens the sent folder read-only (EXAMINE: the \Sent special-use mailbox from
// LIST, else "[Gmail]/Sent Mail", "Sent", "Sent Items", "INBOX.Sent", else INBOX), fetches the
// newest `limit` messages in batches and always ends the session. Failures are AppError::Imap:
// "TCP connection failed: ", "TLS connector creation failed: ", "TLS handshake failed: ",
// "Login failed: ", "XOAUTH2 auth failed: ", "Could not select any folder: ", "SEARCH failed: ",
// "FETCH failed: ", "Failed to collect messages: ", each followed by the cause. No password or
// token ever enters an error or a log. Each call runs on its own strand; sessions are move-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.h"
#include "core/records.h"
#include "mail/imap/connection.h"

namespace pellucor::mail::imap {

// An authenticated session. Dropping it closes the connection without LOGOUT.
class ImapSession {
 public:
  explicit ImapSession(ImapConnection connection) : connection_(std::move(connection)) {}
  ImapConnection& connection() { return connection_; }

 private:
  ImapConnection connection_;
};

// The user name and password are sent as given (quoted strings, or literals when they hold
// non-ASCII bytes); one holding CR, LF or NUL fails before any connection is made.
[[nodiscard]] asio::awaitable<Result<ImapSession>> connect_password(std::string host, std::uint16_t port,
                                                                    std::string username, std::string password,
                                                                    ImapSettings settings = {});

[[nodiscard]] asio::awaitable<Result<ImapSession>> connect_xoauth2(std::string host, std::uint16_t port,
                                                                   std::string email, std::string access_token,
                                                                   ImapSettings settings = {});

// Without `limit` every message of the folder is fetched; otherwise the `limit` highest
// sequence numbers. Messages the MIME parser rejects are skipped. Order: as the server sent them.
[[nodiscard]] asio::awaitable<Result<std::vector<RawEmail>>> fetch_sent_messages(ImapSession session,
                                                                                 std::optional<std::uint32_t> limit);

// The SASL XOAUTH2 initial client response before base64: "user=" email ^A "auth=Bearer "
// token ^A ^A.
std::string xoauth2_initial_response(std::string_view email, std::string_view access_token);

}  // namespace pellucor::mail::imap
