/*
 * Signs in to an IMAP server and fetches sent mail on top of ImapConnection. The public entry
 * points wrap login, authenticate_xoauth2 or fetch_sent in on_own_strand, so each call runs on a
 * fresh strand. fetch_sent makes its calls in a set order: open_sent_folder, then search_all for
 * the message numbers, then fetch_batch for each slice of them, then logout. Each step gives the
 * connection untagged-response handlers that collect results into locals captured by reference. A
 * failed reply becomes an AppError carrying that step's prefix.
 */
#include "mail/imap/client.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/base64.h"
#include "base/secret_text.h"
#include "base/server_text.h"
#include "core/log.h"
#include "mail/mime_message.h"

namespace pellucor::mail::imap {
namespace {

constexpr std::string_view kLogTarget = "pellucor_lib::pipeline::imap_client";

// Tried in this order after any \Sent mailbox found by LIST; the first one that EXAMINE accepts is
// used.
constexpr std::array<std::string_view, 4> kSentFolderCandidates = {"[Gmail]/Sent Mail", "Sent", "Sent Items",
                                                                   "INBOX.Sent"};

// Error texts of the steps, in one place; `cause` is the client's text.
AppError login_failed(const AppError& cause) { return AppError::imap("Login failed: " + cause.message); }
AppError xoauth2_failed(const AppError& cause) { return AppError::imap("XOAUTH2 auth failed: " + cause.message); }
AppError no_folder(const AppError& cause) { return AppError::imap("Could not select any folder: " + cause.message); }
AppError search_failed(const AppError& cause) { return AppError::imap("SEARCH failed: " + cause.message); }
AppError fetch_failed(const AppError& cause) { return AppError::imap("FETCH failed: " + cause.message); }
AppError collect_failed(const AppError& cause) {
  return AppError::imap("Failed to collect messages: " + cause.message);
}
AppError refused_credential(std::string_view which) {
  return AppError::imap("Login failed: " + std::string(which) + " holds a line break or NUL byte");
}
// Reasons attached to the "*" answers of XoauthChallengeAnswers.
constexpr std::string_view kSecondContinuation = "server sent a second continuation request";
constexpr std::string_view kContinuationNotBase64 = "server sent a continuation request that is not base64";

bool has_line_break_or_nul(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" literal would end at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A string argument: a quoted string when it can be one, else a literal (non-ASCII bytes).
CommandPart string_argument(std::string_view value) {
  // The flag is true only for the literal form, used when to_quoted gives nothing.
  if (auto q = imap::to_quoted(value)) return CommandPart{std::move(*q), false};
  return CommandPart{std::string(value), true};
}

// Command words sent as they are (atoms). Variadic rather than a braced list: GCC 12 rejects
// braced lists inside coroutines ("array used as initializer").
template <typename... Words>
std::vector<CommandPart> command_words(Words&&... words) {
  std::vector<CommandPart> parts;
  (parts.push_back(CommandPart{std::string(std::forward<Words>(words)), false}), ...);
  return parts;
}

// Runs `work` on a strand of its own: the racing timers and socket operations of one session
// must never run on two threads at once. (co_spawn needs a default-constructible result.)
template <typename T>
asio::awaitable<Result<T>> on_own_strand(asio::awaitable<Result<T>> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto wrapped = [](asio::awaitable<Result<T>> w) -> asio::awaitable<std::optional<Result<T>>> {
    co_return co_await std::move(w);
  };
  // The strand is made from the caller's executor; the caller resumes with the optional result,
  // which holds a value whenever wrapped returns normally.
  auto result = co_await asio::co_spawn(strand, wrapped(std::move(work)), asio::use_awaitable);
  co_return std::move(*result);
}

asio::awaitable<Result<ImapSession>> login(std::string host, std::uint16_t port, std::string username,
                                           std::string password_text, ImapSettings settings) {
  // SecretText owns the password for the rest of the coroutine; only a reference to its text is
  // used below.
  const SecretText password_owner(std::move(password_text));
  const std::string& password = password_owner.text();
  // Refused before connecting: a line break would end the command early and let the rest
  // of the value run as a command of its own.
  if (has_line_break_or_nul(username)) co_return fail(refused_credential("user name"));
  if (has_line_break_or_nul(password)) co_return fail(refused_credential("password"));
  // Connection errors already carry their own prefix, so they are passed on unchanged.
  auto connection = co_await ImapConnection::open(std::move(host), port, settings);
  if (!connection) co_return fail(std::move(connection).error());
  if (auto g = co_await connection->read_greeting(); !g) co_return fail(login_failed(g.error()));
  std::vector<CommandPart> parts = command_words("LOGIN");
  parts.push_back(string_argument(username));
  parts.push_back(string_argument(password));
  auto reply = co_await connection->run(std::move(parts));
  if (!reply) co_return fail(login_failed(reply.error()));
  if (auto ok = expect_ok(*reply); !ok) co_return fail(login_failed(ok.error()));
  co_return ImapSession(std::move(*connection));
}

// A failing server sends one challenge with an error description and waits for an empty
// answer before its NO; anything beyond that is cancelled with "*".
struct XoauthChallengeAnswers {
  // Continuation requests seen during this one AUTHENTICATE command.
  int count = 0;
  ContinuationAnswer operator()(const imap::ContinuationRequest& request) {
    if (++count > 1) return ContinuationAnswer{"*", std::string(kSecondContinuation)};
    // The challenge must decode as base64, but its decoded content is not used.
    if (!base64_decode(request.text)) return ContinuationAnswer{"*", std::string(kContinuationNotBase64)};
    return ContinuationAnswer{"", std::nullopt};
  }
};

asio::awaitable<Result<ImapSession>> authenticate_xoauth2(std::string host, std::uint16_t port, std::string email,
                                                          std::string access_token_text, ImapSettings settings) {
  const SecretText token_owner(std::move(access_token_text));
  const std::string& access_token = token_owner.text();
  auto connection = co_await ImapConnection::open(std::move(host), port, settings);
  if (!connection) co_return fail(std::move(connection).error());
  if (auto g = co_await connection->read_greeting(); !g) co_return fail(xoauth2_failed(g.error()));
  std::string response = xoauth2_initial_response(email, access_token);
  // The whole SASL response goes on the command line as one atom, so a successful server needs no
  // continuation.
  std::vector<CommandPart> parts = command_words("AUTHENTICATE", "XOAUTH2", base64_encode(response));
  // The plain response is wiped once it is encoded; only the base64 copy in `parts` remains.
  wipe(response);
  CommandHandlers handlers;
  handlers.on_continuation = XoauthChallengeAnswers{};
  auto reply = co_await connection->run(std::move(parts), std::move(handlers));
  if (!reply) co_return fail(xoauth2_failed(reply.error()));
  if (auto ok = expect_ok(*reply); !ok) co_return fail(xoauth2_failed(ok.error()));
  co_return ImapSession(std::move(*connection));
}

// EXAMINE opens read-only, so fetching never marks the user's mail as read.
asio::awaitable<Result<imap::StatusResponse>> examine(ImapConnection& connection, std::string_view mailbox) {
  std::vector<CommandPart> parts;
  parts.push_back({"EXAMINE", false});
  parts.push_back(string_argument(mailbox));
  co_return co_await connection.run(std::move(parts));
}

// The first mailbox LIST marks \Sent (RFC 6154), which also finds localised sent folders.
asio::awaitable<Result<std::optional<std::string>>> special_use_sent_folder(ImapConnection& connection) {
  std::optional<std::string> found;
  CommandHandlers handlers;
  // Keeps the first LIST entry that has a \Sent attribute; entries whose name was dropped or holds
  // a NUL byte are passed over.
  handlers.on_untagged = [&found](imap::Response&& response) -> Result<void> {
    auto* list = std::get_if<imap::ListResponse>(&response);
    if (found || list == nullptr || list->is_name_dropped || list->name.find('\0') != std::string::npos) return {};
    const bool is_sent = std::any_of(list->attributes.begin(), list->attributes.end(), [](const std::string& a) {
      // Compares "\Sent" without case: or-ing 0x20 lowers ASCII capitals and leaves lower-case
      // letters as they are.
      return a.size() == 5 && a[0] == '\\' && (a[1] | 0x20) == 's' && (a[2] | 0x20) == 'e' && (a[3] | 0x20) == 'n' &&
             (a[4] | 0x20) == 't';
    });
    if (is_sent) found = std::move(list->name);
    return {};
  };
  auto reply = co_await connection.run(command_words("LIST", "\"\"", "\"*\""), std::move(handlers));
  if (!reply) co_return fail(std::move(reply).error());
  co_return found;  // a refused LIST just leaves the candidates
}

asio::awaitable<Result<void>> open_sent_folder(ImapConnection& connection) {
  auto listed = co_await special_use_sent_folder(connection);
  if (!listed) co_return fail(no_folder(listed.error()));
  std::vector<std::string> names;
  if (*listed) names.push_back(std::move(**listed));
  // E.g. if LIST marks "Sent Messages", the order tried is Sent Messages, [Gmail]/Sent Mail, Sent,
  // Sent Items, INBOX.Sent.
  names.insert(names.end(), kSentFolderCandidates.begin(), kSentFolderCandidates.end());
  for (const auto& name : names) {
    auto reply = co_await examine(connection, name);
    if (!reply) co_return fail(no_folder(reply.error()));  // the connection is gone
    // A NO or BAD reply just moves on to the next name.
    if (reply->status == imap::Status::Ok) {
      log::info(kLogTarget, "Selected IMAP folder: " + sanitize_server_text(name));
      co_return Result<void>();
    }
  }
  // INBOX is the last resort; only its refusal, or a lost connection, fails the step.
  auto inbox = co_await examine(connection, "INBOX");
  if (!inbox) co_return fail(no_folder(inbox.error()));
  if (auto ok = expect_ok(*inbox); !ok) co_return fail(no_folder(ok.error()));
  co_return Result<void>();
}

void sort_unique(std::vector<std::uint32_t>& numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

// The distinct message numbers of every untagged SEARCH response, ascending. Repeated numbers
// are folded as they come; more distinct ones than the settings allow fail the command.
asio::awaitable<Result<std::vector<std::uint32_t>>> search_all(ImapConnection& connection) {
  const std::size_t limit = connection.settings().max_search_numbers;
  std::vector<std::uint32_t> numbers;
  std::size_t folded = 0;  // numbers[0, folded) is sorted and distinct
  CommandHandlers handlers;
  handlers.on_untagged = [&numbers, &folded, limit](imap::Response&& response) -> Result<void> {
    if (auto* search = std::get_if<imap::SearchResponse>(&response)) {
      numbers.insert(numbers.end(), search->numbers.begin(), search->numbers.end());
      // Folding only when the list has doubled keeps the work linear overall.
      if (numbers.size() > limit && numbers.size() > 2 * folded) {
        sort_unique(numbers);
        // After a fold, the next one waits until the list doubles again. E.g. with limit 100, a
        // fold at 101 numbers down to 80 means the next fold waits for more than 160.
        folded = numbers.size();
        if (numbers.size() > limit) {
          return fail(AppError::imap("more than " + std::to_string(limit) + " message numbers"));
        }
      }
    }
    return {};
  };
  auto reply = co_await connection.run(command_words("SEARCH", "ALL"), std::move(handlers));
  if (!reply) co_return fail(search_failed(reply.error()));
  if (auto ok = expect_ok(*reply); !ok) co_return fail(search_failed(ok.error()));
  // A final fold covers numbers that came after the last fold in the handler, and the limit is
  // checked once more.
  sort_unique(numbers);
  if (numbers.size() > limit) {
    co_return fail(search_failed(AppError::imap("more than " + std::to_string(limit) + " message numbers")));
  }
  co_return numbers;
}

// E.g. {3, 7, 9} gives "3,7,9"; no ranges are formed.
std::string sequence_set(std::span<const std::uint32_t> numbers) {
  std::string set;
  for (std::uint32_t n : numbers) {
    if (!set.empty()) set += ',';
    set += std::to_string(n);
  }
  return set;
}

// One FETCH of at most a batch of numbers; each message is mapped as soon as its data is
// complete, and its raw bytes are freed right after.
asio::awaitable<Result<void>> fetch_batch(ImapConnection& connection, std::span<const std::uint32_t> batch,
                                          std::vector<RawEmail>& emails) {
  // One flag per batch position, so a message's repeated FETCH responses after the first complete
  // one are ignored.
  std::vector<bool> is_received(batch.size(), false);
  const std::size_t max_literal = connection.settings().max_literal_bytes;
  CommandHandlers handlers;
  handlers.on_untagged = [&](imap::Response&& response) -> Result<void> {
    auto* fetch = std::get_if<imap::FetchResponse>(&response);
    if (fetch == nullptr) return {};
    // The batch is ascending, as search_all returns it, so lower_bound finds a message's position
    // or shows it was not asked for.
    const auto it = std::lower_bound(batch.begin(), batch.end(), fetch->sequence);
    if (it == batch.end() || *it != fetch->sequence) return {};  // unsolicited
    const auto index = static_cast<std::size_t>(it - batch.begin());
    if (is_received[index]) return {};
    // A message over the connection's literal limit counts as received and is only logged.
    if (fetch->is_rfc822_dropped) {
      is_received[index] = true;
      log::warn(kLogTarget, "Skipped message " + std::to_string(fetch->sequence) + ": larger than " +
                                std::to_string(max_literal) + " bytes");
      return {};
    }
    if (!fetch->rfc822) return {};  // FLAGS updates and the like
    is_received[index] = true;
    // A message that map_imap_message rejects is dropped without failing the batch.
    if (auto email = mail::map_imap_message(*fetch->rfc822)) emails.push_back(std::move(*email));
    return {};
  };
  // The command is sent first, and its responses are then collected by complete under the tag that
  // send returned.
  auto sent = co_await connection.send(command_words("FETCH", sequence_set(batch), "RFC822"));
  if (!sent) co_return fail(fetch_failed(sent.error()));
  auto reply = co_await connection.complete(std::move(sent->tag), std::move(handlers));
  if (!reply) co_return fail(collect_failed(reply.error()));
  if (auto ok = expect_ok(*reply); !ok) co_return fail(fetch_failed(ok.error()));
  co_return Result<void>();
}

// Its outcome does not matter: the messages are already in hand.
asio::awaitable<void> logout(ImapConnection& connection) {
  auto ignored = co_await connection.run(command_words("LOGOUT"));
  (void)ignored;
  // The connection is closed whether or not LOGOUT succeeded.
  connection.close();
}

asio::awaitable<Result<std::vector<RawEmail>>> fetch_sent(ImapSession session, std::optional<std::uint32_t> limit) {
  ImapConnection& connection = session.connection();
  if (auto opened = co_await open_sent_folder(connection); !opened) co_return fail(std::move(opened).error());
  auto numbers = co_await search_all(connection);
  if (!numbers) co_return fail(std::move(numbers).error());
  // Keeps the highest numbers: e.g. 500 numbers with limit 100 keep numbers[400, 500).
  if (limit && numbers->size() > *limit) numbers->erase(numbers->begin(), numbers->end() - *limit);
  std::vector<RawEmail> emails;
  // A configured batch size of zero is raised to 1 so the loop always advances.
  const std::size_t batch_size = std::max<std::size_t>(1, connection.settings().fetch_batch_size);
  const std::span<const std::uint32_t> all(*numbers);
  for (std::size_t at = 0; at < all.size(); at += batch_size) {
    // The last batch may be shorter: 250 numbers in batches of 100 give 100, 100 and 50.
    auto r = co_await fetch_batch(connection, all.subspan(at, std::min(batch_size, all.size() - at)), emails);
    if (!r) co_return fail(std::move(r).error());
  }
  // Reached only when every batch succeeded; an early failure returns with the session dropped
  // without LOGOUT.
  co_await logout(connection);
  co_return emails;
}

}  // namespace

// The reserve of 20 covers the fixed parts: "user=" (5), the separator byte with "auth=Bearer "
// (13) and the two closing bytes (2).
std::string xoauth2_initial_response(std::string_view email, std::string_view access_token) {
  std::string response;
  response.reserve(email.size() + access_token.size() + 20);
  response.append("user=")
      .append(email)
      .append(
          "\x01"
          "auth=Bearer ")
      .append(access_token)
      .append("\x01\x01");
  return response;
}

asio::awaitable<Result<ImapSession>> connect_password(std::string host, std::uint16_t port, std::string username,
                                                      std::string password, ImapSettings settings) {
  // The session is created on the strand and handed back to the caller.
  co_return co_await on_own_strand(login(std::move(host), port, std::move(username), std::move(password), settings));
}

asio::awaitable<Result<ImapSession>> connect_xoauth2(std::string host, std::uint16_t port, std::string email,
                                                     std::string access_token, ImapSettings settings) {
  co_return co_await on_own_strand(
      authenticate_xoauth2(std::move(host), port, std::move(email), std::move(access_token), settings));
}

asio::awaitable<Result<std::vector<RawEmail>>> fetch_sent_messages(ImapSession session,
                                                                   std::optional<std::uint32_t> limit) {
  co_return co_await on_own_strand(fetch_sent(std::move(session), limit));
}

}  // namespace pellucor::mail::imap
