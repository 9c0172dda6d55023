// set_raw_emails: the page hands over e-mails it already holds; they replace the raw set through
// replace_raw_emails (state.h), which empties every later stage except the classifications.
// Slots: scrubbed -> deduped -> kept_indices -> embeddings -> cluster_labels -> cluster_names ->
// interrogation_results -> embedder_cache -> raw_emails. No error of its own: an "emails" value
// that does not decode is refused before the body runs. Reply: the number of records received.

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "core/records_json.h"

namespace pellucor::app {
namespace {

asio::awaitable<AppResult<std::uint64_t>> set_raw_emails(CommandContext& context, std::vector<RawEmail> emails) {
  const std::uint64_t count = emails.size();
  auto replace = replace_raw_emails(context.state, std::move(emails));
  co_await std::move(replace);
  co_return count;
}

}  // namespace

std::vector<CommandRow> raw_email_commands() { return {worker_command<&set_raw_emails>("set_raw_emails", {"emails"})}; }

}  // namespace pellucor::app
