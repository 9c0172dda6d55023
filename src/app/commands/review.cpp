// The review and settings commands; none has an error of its own (a bad argument is refused
// before the body runs).
//   get_scrubbed_emails         scrubbed_emails (copy). Reply: the list, [] when empty.
//   save_reviewed_emails        keeps the records with `included` true, in order; scrubbed_emails
//                               replaced -> deduped_emails, kept_indices, embeddings emptied ->
//                               data_version + 1 -> cluster_labels, cluster_names emptied.
//                               Reply: the number kept.
//   save_interrogation_results  keeps the included records; interrogation_results, held for the
//                               whole merge: stored records with a kept id go, the kept ones are
//                               appended in order. Reply: the number kept.
//   update_settings             settings (ner_enabled). Reply: null.
//
// g++ 12 reports coroutine frames freed by Asio's sized operator delete as mismatched
// (GCC bug 105708); the frames are allocated and freed by the same frame type.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <unordered_set>

#include "app/commands/commands.h"
#include "core/records_json.h"

namespace pellucor::app {
namespace {

std::vector<ScrubbedEmail> included_only(std::vector<ScrubbedEmail> emails) {
  std::erase_if(emails, [](const ScrubbedEmail& e) { return !e.included; });
  return emails;
}

asio::awaitable<AppResult<std::vector<ScrubbedEmail>>> get_scrubbed_emails(CommandContext& context) {
  co_return co_await copy_slot(context.state.scrubbed_emails);
}

asio::awaitable<AppResult<std::uint64_t>> save_reviewed_emails(CommandContext& context,
                                                               std::vector<ScrubbedEmail> emails) {
  AppState& state = context.state;
  std::vector<ScrubbedEmail> kept = included_only(std::move(emails));
  const std::uint64_t count = kept.size();
  auto store = replace_slot(state.scrubbed_emails, std::move(kept));
  co_await std::move(store);
  co_await invalidate_after_scrub(state);
  co_return count;
}

asio::awaitable<AppResult<std::uint64_t>> save_interrogation_results(CommandContext& context,
                                                                     std::vector<ScrubbedEmail> emails) {
  std::vector<ScrubbedEmail> kept = included_only(std::move(emails));
  const std::uint64_t count = kept.size();
  co_await with_slot(context.state.interrogation_results, [&kept](std::vector<ScrubbedEmail>& stored) {
    std::unordered_set<std::string> ids;
    for (const auto& e : kept) ids.insert(e.id);
    std::erase_if(stored, [&ids](const ScrubbedEmail& e) { return ids.contains(e.id); });
    std::move(kept.begin(), kept.end(), std::back_inserter(stored));
  });
  co_return count;
}

asio::awaitable<AppResult<void>> update_settings(CommandContext& context, bool ner_enabled) {
  co_await with_slot(context.state.settings, [ner_enabled](Settings& s) { s.ner_enabled = ner_enabled; });
  co_return AppResult<void>{};
}

}  // namespace

std::vector<CommandRow> review_commands() {
  return {worker_command<&get_scrubbed_emails>("get_scrubbed_emails"),
          worker_command<&save_reviewed_emails>("save_reviewed_emails", {"emails"}),
          worker_command<&save_interrogation_results>("save_interrogation_results", {"emails"}),
          worker_command<&update_settings>("update_settings", {"nerEnabled"})};
}

}  // namespace pellucor::app
