#include "app/commands/mail_fetch.h"
#include "base/coro_workarounds.h"

#include <string>

#include "app/state.h"

namespace pellucor::app {

asio::awaitable<AppResult<std::vector<RawEmail>>> store_fetched(CommandContext& context, std::vector<RawEmail> emails) {
  auto replace = replace_raw_emails(context.state, emails);
  co_await std::move(replace);
  co_return emails;
}

asio::awaitable<AppResult<std::vector<RawEmail>>> fetch_and_store(CommandContext& context,
                                                                  mail::imap::ImapSession session,
                                                                  std::optional<std::uint32_t> limit) {
  auto fetch = mail::imap::fetch_sent_messages(std::move(session), limit);
  Result<std::vector<RawEmail>> emails = co_await std::move(fetch);
  if (!emails) co_return fail(AppError::imap("IMAP fetch failed: " + emails.error().display()));
  auto store = store_fetched(context, std::move(*emails));
  co_return co_await std::move(store);
}

}  // namespace pellucor::app
