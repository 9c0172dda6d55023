// scrub_emails: every raw e-mail becomes one scrubbed e-mail, by the rule scrubber and, when
// Settings.ner_enabled is on, the entity model. The work runs in one blocking task; a model that
// cannot be loaded or fails on one e-mail is a warning, never the command's failure.
// Slots, one at a time: raw_emails (copy) -> settings (ner_enabled) -> [ner_cache take, only
// when on] -> task, no lock -> [ner_cache put back, when the task returns a model] ->
// deduped_emails, kept_indices, embeddings emptied -> data_version + 1 -> cluster_labels,
// cluster_names emptied -> scrubbed_emails replaced. Reply: the scrubbed list.

#include <filesystem>
#include <stdexcept>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/stage_task.h"
#include "core/log.h"
#include "core/model_paths.h"
#include "core/records_json.h"
#include "pipeline/ner_apply.h"
#include "pipeline/scrubber.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kLogTarget = "pellucor_lib::commands::scrub";
constexpr std::string_view kNoRawEmails = "No raw emails to scrub. Ingest emails first.";
constexpr StageTask kTask{"scrub", &AppError::scrub, "Scrub task panicked: "};
constexpr std::string_view kNerUnavailable = "NER scrubber unavailable, using regex-only: ";
std::string ner_failed(std::string_view id, const AppError& e) {
  return "NER enhancement failed for email " + std::string(id) + ": " + e.display();
}

struct ScrubTaskResult {
  std::vector<ScrubbedEmail> scrubbed;
  std::optional<pipeline::NerModel> model;  // to put back into ner_cache
};

ScrubTaskResult run_scrub_task(std::optional<pipeline::NerModel> model, const std::vector<RawEmail>& raw,
                               bool ner_enabled, const std::filesystem::path& ner_dir,
                               const pipeline::BeforeNerMail& before_mail) {
  auto scrubber = pipeline::build_scrubber();
  // The rule table is fixed; a pattern the engine refuses is a broken build, reported as a
  // failed task with the rule's name and the engine's text.
  if (!scrubber) throw std::runtime_error(scrubber.error().message);
  ScrubTaskResult result;
  result.scrubbed = pipeline::scrub_all(*scrubber, raw);
  if (!ner_enabled) return result;
  if (!model) {
    auto loaded = pipeline::load_ner_model(ner_dir, pipeline::kEnhanceAllRunThreads);
    if (!loaded) {
      log::warn(kLogTarget, std::string(kNerUnavailable) + loaded.error().display());
      return result;
    }
    model.emplace(std::move(*loaded));
  }
  // An exception in one mail's pass leaves this task and fails the command as a panicked task.
  pipeline::ner_enhance_all(
      *model, result.scrubbed, raw,
      [&result](std::size_t i, const AppError& e) { log::warn(kLogTarget, ner_failed(result.scrubbed[i].id, e)); },
      before_mail);
  result.model = std::move(model);
  return result;
}

asio::awaitable<AppResult<std::vector<ScrubbedEmail>>> scrub_emails(CommandContext& context) {
  AppState& state = context.state;
  std::vector<RawEmail> raw = co_await copy_slot(state.raw_emails);
  if (raw.empty()) co_return fail(AppError::scrub(std::string(kNoRawEmails)));
  const bool ner_enabled = co_await with_slot(state.settings, [](Settings& s) { return s.ner_enabled; });
  std::optional<pipeline::NerModel> model;
  if (ner_enabled) model = co_await take_model(state.ner_cache);

  auto task = run_stage_task(context, kTask,
                             [&hooks = context.hooks, model = std::move(model), raw = std::move(raw), ner_enabled,
                              dir = ner_model_dir(context.environment)]() mutable {
                               return run_scrub_task(std::move(model), raw, ner_enabled, dir, hooks.on_ner_mail);
                             });
  AppResult<ScrubTaskResult> outcome = co_await std::move(task);
  if (!outcome) co_return fail(std::move(outcome).error());
  ScrubTaskResult result = std::move(*outcome);

  if (result.model) {
    auto put_back = put_back_model(state.ner_cache, std::move(*result.model));
    co_await std::move(put_back);
  }
  co_await invalidate_after_scrub(state);
  std::vector<ScrubbedEmail> reply = result.scrubbed;
  auto store = replace_slot(state.scrubbed_emails, std::move(result.scrubbed));
  co_await std::move(store);
  co_return reply;
}

}  // namespace

std::vector<CommandRow> scrub_commands() { return {worker_command<&scrub_emails>("scrub_emails")}; }

}  // namespace pellucor::app
