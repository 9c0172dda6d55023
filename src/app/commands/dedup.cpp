// The deduplication commands.
//   deduplicate_emails  scrubbed_emails (copy) -> raw_emails (copy) -> detection on the worker, no
//                       lock -> embeddings emptied -> data_version + 1 -> cluster_labels,
//                       cluster_names emptied -> deduped_emails, kept_indices replaced.
//                       Reply: DedupResult.
//   get_deduped_emails  deduped_emails (copy). Reply: the list; empty is an error.
// The texts compared come from the raw e-mails only when the two lists really pair position by
// position (same length and scrubbed[i].original_id == raw[i].id for every i): equal lengths
// alone also hold after a reordered review or a scrub stored over a newer ingest, and pairing
// raw text i with another message's scrubbed e-mail would drop e-mails that are no duplicates.
// Otherwise the scrubbed texts are compared.

#include <algorithm>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "core/records_json.h"
#include "pipeline/minhash.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kNoScrubbedEmails = "No scrubbed emails to deduplicate. Run scrubbing first.";
constexpr std::string_view kNoDedupedEmails = "No deduplicated emails available. Run deduplication first.";

bool lists_pair(const std::vector<ScrubbedEmail>& scrubbed, const std::vector<RawEmail>& raw) {
  return scrubbed.size() == raw.size() &&
         std::equal(scrubbed.begin(), scrubbed.end(), raw.begin(),
                    [](const ScrubbedEmail& s, const RawEmail& r) { return s.original_id == r.id; });
}

asio::awaitable<AppResult<DedupResult>> deduplicate_emails(CommandContext& context) {
  AppState& state = context.state;
  std::vector<ScrubbedEmail> scrubbed = co_await copy_slot(state.scrubbed_emails);
  std::vector<RawEmail> raw = co_await copy_slot(state.raw_emails);
  if (scrubbed.empty()) co_return fail(AppError::dedup(std::string(kNoScrubbedEmails)));

  const pipeline::DedupOutcome outcome =
      lists_pair(scrubbed, raw) ? pipeline::dedup_raw_emails(scrubbed, raw) : pipeline::dedup_scrubbed_emails(scrubbed);
  std::vector<ScrubbedEmail> deduped;
  deduped.reserve(outcome.kept_indices.size());
  for (std::size_t p : outcome.kept_indices) deduped.push_back(scrubbed[p]);

  DedupResult result;
  result.original_count = scrubbed.size();
  result.deduplicated_count = deduped.size();
  result.removed_count = outcome.removed_count;
  result.groups.reserve(outcome.groups.size());
  for (const auto& group : outcome.groups) result.groups.emplace_back(group.begin(), group.end());

  co_await invalidate_after_deduplication(state);
  auto store_deduped = replace_slot(state.deduped_emails, std::move(deduped));
  co_await std::move(store_deduped);
  auto store_kept = replace_slot(state.kept_indices,
                                 std::vector<std::uint64_t>(outcome.kept_indices.begin(), outcome.kept_indices.end()));
  co_await std::move(store_kept);
  co_return result;
}

asio::awaitable<AppResult<std::vector<ScrubbedEmail>>> get_deduped_emails(CommandContext& context) {
  std::vector<ScrubbedEmail> deduped = co_await copy_slot(context.state.deduped_emails);
  if (deduped.empty()) co_return fail(AppError::dedup(std::string(kNoDedupedEmails)));
  co_return deduped;
}

}  // namespace

std::vector<CommandRow> dedup_commands() {
  return {worker_command<&deduplicate_emails>("deduplicate_emails"),
          worker_command<&get_deduped_emails>("get_deduped_emails")};
}

}  // namespace pellucor::app
