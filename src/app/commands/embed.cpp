// embed_emails: one embedding vector per deduplicated e-mail, computed in one blocking task in
// batches of 32 texts (a last, shorter batch), with the model kept in embedder_cache.
// Slots: model files checked, no lock -> deduped_emails (copy) -> embedder_cache take -> task,
// no lock -> embeddings replaced -> data_version + 1 -> embedder_cache put back.
// After a failed or panicked task the taken model is gone (embedder_cache stays empty) and
// nothing else has changed. Reply: the number of vectors.

#include <filesystem>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/embedding_task.h"
#include "app/commands/stage_task.h"
#include "core/model_paths.h"
#include "pipeline/minhash.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kNoDedupedEmails = "No deduplicated emails to embed. Run deduplication first.";
constexpr StageTask kTask{"embed", &AppError::embed, "Embedding task panicked: "};
constexpr std::string_view kBatchFailed = "Embedding batch failed: ";

struct EmbedTaskResult {
  std::vector<EmbeddingVector> vectors;
  pipeline::Embedder model;
};

AppResult<EmbedTaskResult> run_embed_task(std::optional<pipeline::Embedder> model, const std::filesystem::path& dir,
                                          const std::vector<std::string>& texts, const TestHooks& hooks) {
  auto loaded = ensure_embedder(std::move(model), dir, &AppError::embed);
  if (!loaded) return fail(std::move(loaded).error());
  auto vectors = pipeline::embed_in_batches(*loaded, texts, pipeline::kEmbedBatch, hooks.on_embed_batch);
  if (!vectors) return fail(AppError::embed(std::string(kBatchFailed) + vectors.error().display()));
  return EmbedTaskResult{std::move(*vectors), std::move(*loaded)};
}

asio::awaitable<AppResult<std::uint64_t>> embed_emails(CommandContext& context) {
  AppState& state = context.state;
  std::filesystem::path dir = embedding_model_dir(context.environment);
  if (!model_files_present(dir)) co_return fail(AppError::embed(std::string(kModelNotDownloaded)));
  std::vector<ScrubbedEmail> deduped = co_await copy_slot(state.deduped_emails);
  if (deduped.empty()) co_return fail(AppError::embed(std::string(kNoDedupedEmails)));
  std::vector<std::string> texts;
  texts.reserve(deduped.size());
  for (const auto& e : deduped) texts.push_back(pipeline::email_text(e));
  std::vector<ScrubbedEmail>().swap(deduped);

  std::optional<pipeline::Embedder> model = co_await take_model(state.embedder_cache);
  auto task = run_stage_task(
      context, kTask,
      [&hooks = context.hooks, model = std::move(model), dir = std::move(dir), texts = std::move(texts)]() mutable {
        return run_embed_task(std::move(model), dir, texts, hooks);
      });
  AppResult<AppResult<EmbedTaskResult>> outcome = co_await std::move(task);
  if (!outcome) co_return fail(std::move(outcome).error());
  if (!*outcome) co_return fail(std::move(*outcome).error());
  EmbedTaskResult result = std::move(**outcome);

  const std::uint64_t count = result.vectors.size();
  auto store = replace_slot(state.embeddings, std::move(result.vectors));
  co_await std::move(store);
  co_await increment(state.data_version);
  auto put_back = put_back_model(state.embedder_cache, std::move(result.model));
  co_await std::move(put_back);
  co_return count;
}

}  // namespace

std::vector<CommandRow> embed_commands() { return {worker_command<&embed_emails>("embed_emails")}; }

}  // namespace pellucor::app
