// ingest_mbox and connect_imap: e-mail without OAuth. Each builds the complete list first
// (nothing in AppState changes before it is complete) and then replaces the raw set through
// replace_raw_emails. Slots: those of replace_raw_emails only (scrubbed -> deduped ->
// kept_indices -> embeddings -> cluster_labels -> cluster_names -> interrogation_results ->
// embedder_cache -> raw_emails); none while reading, connecting or fetching.
//
// ingest_mbox reads and parses the file on the blocking pool; its errors are read_mbox's
// ("IO error: No such file or directory (os error 2)", "IO error: Is a named pipe, not a regular
// file", "IO error: stream did not contain valid UTF-8"), or "IO error: background task failed"
// when the task itself failed.
// connect_imap: "IMAP error: IMAP connection failed: {client error}" and "IMAP error: IMAP fetch
// failed: {client error}". The password is used for the one login and never stored or logged.
// Reply: the stored records, in file or fetch order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/mail_fetch.h"
#include "core/records_json.h"
#include "mail/imap/client.h"
#include "mail/mbox.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kBackgroundTaskFailed = "background task failed";
constexpr std::string_view kConnectionFailed = "IMAP connection failed: ";

asio::awaitable<AppResult<JsonText>> ingest_mbox(CommandContext& context, std::string path) {
  auto task = run_blocking(context.runtime, [path = std::move(path)] { return mail::read_mbox(path); });
  auto outcome = co_await std::move(task);
  if (!outcome) co_return fail(AppError::from_io(IoError::custom("Other", std::string(kBackgroundTaskFailed))));
  if (!*outcome) co_return fail(std::move(*outcome).error());
  auto store = store_fetched(context, std::move(**outcome));
  co_return co_await std::move(store);
}

asio::awaitable<AppResult<JsonText>> connect_imap(CommandContext& context, std::string host, std::uint16_t port,
                                                  std::string username, std::string password,
                                                  std::optional<std::uint32_t> limit) {
  auto connect =
      mail::imap::connect_password(std::move(host), port, std::move(username), std::move(password), context.mail.imap);
  Result<mail::imap::ImapSession> session = co_await std::move(connect);
  if (!session) co_return fail(AppError::imap(std::string(kConnectionFailed) + session.error().display()));
  auto fetch = fetch_and_store(context, std::move(*session), limit);
  co_return co_await std::move(fetch);
}

}  // namespace

std::vector<CommandRow> ingest_commands() {
  return {worker_command<&ingest_mbox>("ingest_mbox", {"path"}),
          worker_command<&connect_imap>("connect_imap", {"host", "port", "username", "password", "limit"})};
}

}  // namespace pellucor::app
