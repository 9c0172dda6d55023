// The classification commands.
//   classify_emails            embeddings (copy) -> cluster_labels (copy) -> settings (store the
//                              given "jobTitle"/"industry") -> settings (read both) -> model
//                              files checked, no lock -> embedder_cache take -> task embedding
//                              the anchors, no lock -> embedder_cache put back -> [only with
//                              labels: cluster_classifications replaced] -> email_classifications
//                              replaced. Reply: one EmailClassification per embedding.
//   get_email_classifications  email_classifications (copy). Reply: the list, [] when none.
// A given job title or industry stays in Settings even when the call fails later; a failed or
// panicked task leaves embedder_cache empty.

#include <algorithm>
#include <filesystem>
#include <span>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/embedding_task.h"
#include "app/commands/stage_task.h"
#include "core/model_paths.h"
#include "core/records_json.h"
#include "pipeline/classifier.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kNoEmbeddings = "No embeddings available. Run embedding first.";
// Errors from the blocking task are built with AppError::classify, and a panic's message gets the
// prefix given here.
constexpr StageTask kTask{"anchor embed", &AppError::classify, "Anchor embedding task panicked: "};
constexpr std::string_view kPersonalFailed = "Failed to embed personal anchors: ";
constexpr std::string_view kWorkFailed = "Failed to embed work anchors: ";

// Carries both anchor embedding lists and the model out of the blocking task, so the caller can
// return the model to embedder_cache.
struct AnchorVectors {
  std::vector<EmbeddingVector> personal;
  std::vector<EmbeddingVector> work;
  pipeline::Embedder model;
};

// Runs on the blocking task: it loads the embedder when the cache held none, then embeds the
// personal anchors before the work anchors. The first failure returns at once and the model is
// dropped with it.
AppResult<AnchorVectors> run_anchor_embed_task(std::optional<pipeline::Embedder> model,
                                               const std::filesystem::path& dir,
                                               const std::vector<std::string>& personal_anchors,
                                               const std::vector<std::string>& work_anchors) {
  auto loaded = ensure_embedder(std::move(model), dir, &AppError::classify);
  if (!loaded) return fail(std::move(loaded).error());
  // The model moves into the result before embedding so that, on success, it travels back with the
  // vectors.
  AnchorVectors result{{}, {}, std::move(*loaded)};
  auto personal = pipeline::embed_batch(result.model, personal_anchors);
  if (!personal) return fail(AppError::classify(std::string(kPersonalFailed) + personal.error().display()));
  auto work = pipeline::embed_batch(result.model, work_anchors);
  if (!work) return fail(AppError::classify(std::string(kWorkFailed) + work.error().display()));
  result.personal = std::move(*personal);
  result.work = std::move(*work);
  return result;
}

asio::awaitable<AppResult<std::vector<EmailClassification>>> classify_emails(CommandContext& context,
                                                                             std::optional<std::string> job_title,
                                                                             std::optional<std::string> industry) {
  AppState& state = context.state;
  std::vector<EmbeddingVector> embeddings = co_await copy_slot(state.embeddings);
  // Labels may be empty; that only skips the per-cluster classification further down.
  std::vector<std::uint64_t> labels = co_await copy_slot(state.cluster_labels);
  if (embeddings.empty()) co_return fail(AppError::classify(std::string(kNoEmbeddings)));
  // Only the arguments given overwrite; an absent one keeps the stored value, and the copy read
  // next sees both.
  co_await with_slot(state.settings, [&job_title, &industry](Settings& s) {
    if (job_title) s.job_title = std::move(*job_title);
    if (industry) s.industry = std::move(*industry);
  });
  const Settings settings = co_await copy_slot(state.settings);
  // Work anchors are built from the stored title and industry, so values from earlier calls apply
  // when this call gives none.
  std::vector<std::string> work_anchors = pipeline::work_anchor_texts(settings.job_title, settings.industry);
  std::vector<std::string> personal_anchors = pipeline::personal_anchor_texts();

  std::filesystem::path dir = embedding_model_dir(context.environment);
  // Checked before the cache is touched, so a missing model leaves embedder_cache as it was.
  if (!model_files_present(dir)) co_return fail(AppError::classify(std::string(kModelNotDownloaded)));
  std::optional<pipeline::Embedder> model = co_await take_model(state.embedder_cache);
  auto task = run_stage_task(
      context, kTask, [model = std::move(model), dir = std::move(dir), personal_anchors, work_anchors]() mutable {
        return run_anchor_embed_task(std::move(model), dir, personal_anchors, work_anchors);
      });
  // The outer result carries a task failure such as a panic, the inner one the embedding error;
  // both are returned unchanged.
  AppResult<AppResult<AnchorVectors>> outcome = co_await std::move(task);
  if (!outcome) co_return fail(std::move(outcome).error());
  if (!*outcome) co_return fail(std::move(*outcome).error());
  AnchorVectors anchors = std::move(**outcome);
  // Returned to the cache as soon as the task succeeds, before any classification is stored.
  auto put_back = put_back_model(state.embedder_cache, std::move(anchors.model));
  co_await std::move(put_back);

  std::vector<EmailClassification> per_email = pipeline::anchor_scores(embeddings, anchors.work, anchors.personal);
  if (!labels.empty()) {
    // k is the largest label plus one: labels {0, 2, 2} give k = 3, with cluster 1 holding no
    // e-mail.
    const std::size_t k = *std::max_element(labels.begin(), labels.end()) + 1;
    const std::vector<std::size_t> cluster_labels(labels.begin(), labels.end());
    // Only the first anchor of each list is used per cluster; an empty list gives an empty span.
    const std::span<const float> first_personal =
        anchors.personal.empty() ? std::span<const float>() : anchors.personal.front();
    const std::span<const float> first_work = anchors.work.empty() ? std::span<const float>() : anchors.work.front();
    auto per_cluster = pipeline::classify_by_anchors(embeddings, cluster_labels, k, first_personal, first_work);
    auto store = replace_slot(state.cluster_classifications, std::move(per_cluster));
    co_await std::move(store);
  }
  // Copied into the slot because per_email is also the reply.
  auto store = replace_slot(state.email_classifications, per_email);
  co_await std::move(store);
  co_return per_email;
}

asio::awaitable<AppResult<std::vector<EmailClassification>>> get_email_classifications(CommandContext& context) {
  co_return co_await copy_slot(context.state.email_classifications);
}

}  // namespace

// The argument names follow the order of classify_emails' optional parameters job_title and
// industry.
std::vector<CommandRow> classify_commands() {
  return {worker_command<&classify_emails>("classify_emails", {"jobTitle", "industry"}),
          worker_command<&get_email_classifications>("get_email_classifications")};
}

}  // namespace pellucor::app
