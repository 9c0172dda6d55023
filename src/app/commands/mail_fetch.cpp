#include "app/commands/mail_fetch.h"
#include "base/coro_workarounds.h"

#include <string>

#include "app/state.h"
#include "core/records_json.h"

namespace pellucor::app {

// Room for the desktop bridge's envelope around the reply, so it is built in the same buffer.
constexpr std::size_t kEnvelopeRoom = 32;

asio::awaitable<AppResult<JsonText>> store_fetched(CommandContext& context, std::vector<RawEmail> emails) {
  // The reply is the list as stored; writing it first lets the list itself move into AppState,
  // so a large import is held once as records and once as reply text, never twice as records.
  JsonText reply{write_json_sized(emails, kEnvelopeRoom)};
  auto replace = replace_raw_emails(context.state, std::move(emails));
  co_await std::move(replace);
  co_return reply;
}

asio::awaitable<AppResult<JsonText>> fetch_and_store(CommandContext& context, mail::imap::ImapSession session,
                                                     std::optional<std::uint32_t> limit) {
  auto fetch = mail::imap::fetch_sent_messages(std::move(session), limit);
  Result<std::vector<RawEmail>> emails = co_await std::move(fetch);
  if (!emails) co_return fail(AppError::imap("IMAP fetch failed: " + emails.error().display()));
  auto store = store_fetched(context, std::move(*emails));
  co_return co_await std::move(store);
}

}  // namespace pellucor::app
