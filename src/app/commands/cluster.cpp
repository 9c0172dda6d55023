// The clustering commands.
//   cluster_emails      embeddings (copy) -> data_version (read) -> clustered_version (read) ->
//                       {cluster_labels, then cluster_names, held together} -> answered from the
//                       stored clustering when labels are stored, clustered_version equals
//                       data_version and names are stored; otherwise deduped_emails (copy) ->
//                       run_cluster_task, no lock -> cluster_labels, cluster_names replaced ->
//                       clustered_version set to the data_version read before. Reply: one
//                       ClusterInfo per cluster: a computed answer lists clusters 0..k-1 of the
//                       clustering, a stored answer 0..the largest stored label.
//   get_cluster_labels  cluster_labels (copy). Reply: the labels, [] when none.
//   get_cluster_emails  cluster_labels (copy) -> deduped_emails (copy). Reply: the deduplicated
//                       e-mails whose label is "clusterId", in position order.

#include <algorithm>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "app/commands/stage_task.h"
#include "core/records_json.h"
#include "pipeline/clusterer.h"
#include "pipeline/minhash.h"

namespace pellucor::app {
namespace {

constexpr std::string_view kNoEmbeddings = "No embeddings available. Run embedding first.";
constexpr std::string_view kNoLabels = "No cluster labels available. Run clustering first.";
constexpr StageTask kTask{"cluster", &AppError::cluster, "Clustering task panicked: "};
constexpr std::string_view kFailed = "Clustering failed: ";

// The blocking part of cluster_emails: k-means and keyword naming over the copies it is given;
// the clustering's result or error comes back unchanged.
AppResult<pipeline::ClusterResult> run_cluster_task(std::vector<EmbeddingVector> embeddings,
                                                    std::vector<std::string> texts) {
  return pipeline::cluster_embeddings(embeddings, texts);
}

// One entry per cluster index below k: its name (or "Cluster {c}") and how many labels equal it.
std::vector<ClusterInfo> cluster_summary(const std::vector<std::uint64_t>& labels,
                                         const std::vector<std::string>& names, std::uint64_t k) {
  std::vector<ClusterInfo> summary(k);
  for (std::uint64_t c = 0; c < k; ++c) {
    summary[c].cluster_id = c;
    summary[c].name = c < names.size() ? names[c] : "Cluster " + std::to_string(c);
  }
  for (std::uint64_t label : labels) {
    if (label < k) ++summary[label].email_count;
  }
  return summary;
}

asio::awaitable<AppResult<std::vector<ClusterInfo>>> cluster_emails(CommandContext& context) {
  AppState& state = context.state;
  std::vector<EmbeddingVector> embeddings = co_await copy_slot(state.embeddings);
  if (embeddings.empty()) co_return fail(AppError::cluster(std::string(kNoEmbeddings)));
  const std::uint64_t data_version = co_await copy_slot(state.data_version);
  const std::uint64_t clustered_version = co_await copy_slot(state.clustered_version);

  std::optional<std::vector<ClusterInfo>> stored =
      co_await with_cluster_slots(state,
                                  [&](std::vector<std::uint64_t>& labels,
                                      std::vector<std::string>& names) -> std::optional<std::vector<ClusterInfo>> {
                                    if (labels.empty() || clustered_version != data_version || names.empty())
                                      return std::nullopt;
                                    const std::uint64_t k = *std::max_element(labels.begin(), labels.end()) + 1;
                                    return cluster_summary(labels, names, k);
                                  });
  if (stored) co_return std::move(*stored);

  std::vector<ScrubbedEmail> deduped = co_await copy_slot(state.deduped_emails);
  std::vector<std::string> texts;
  texts.reserve(deduped.size());
  for (const auto& e : deduped) texts.push_back(pipeline::email_text(e));
  std::vector<ScrubbedEmail>().swap(deduped);

  auto task = run_stage_task(context, kTask, [embeddings = std::move(embeddings), texts = std::move(texts)]() mutable {
    return run_cluster_task(std::move(embeddings), std::move(texts));
  });
  AppResult<AppResult<pipeline::ClusterResult>> outcome = co_await std::move(task);
  if (!outcome) co_return fail(std::move(outcome).error());
  if (!*outcome) co_return fail(AppError::cluster(std::string(kFailed) + outcome->error().display()));
  const pipeline::ClusterResult& result = **outcome;

  std::vector<std::uint64_t> labels(result.labels.begin(), result.labels.end());
  std::vector<ClusterInfo> summary = cluster_summary(labels, result.names, result.cluster_count);
  auto store_labels = replace_slot(state.cluster_labels, std::move(labels));
  co_await std::move(store_labels);
  auto store_names = replace_slot(state.cluster_names, result.names);
  co_await std::move(store_names);
  co_await with_slot(state.clustered_version, [data_version](std::uint64_t& v) { v = data_version; });
  co_return summary;
}

asio::awaitable<AppResult<std::vector<std::uint64_t>>> get_cluster_labels(CommandContext& context) {
  co_return co_await copy_slot(context.state.cluster_labels);
}

asio::awaitable<AppResult<std::vector<ScrubbedEmail>>> get_cluster_emails(CommandContext& context,
                                                                          std::uint64_t cluster_id) {
  std::vector<std::uint64_t> labels = co_await copy_slot(context.state.cluster_labels);
  if (labels.empty()) co_return fail(AppError::cluster(std::string(kNoLabels)));
  std::vector<ScrubbedEmail> deduped = co_await copy_slot(context.state.deduped_emails);
  std::vector<ScrubbedEmail> members;
  for (std::size_t i = 0; i < labels.size() && i < deduped.size(); ++i) {
    if (labels[i] == cluster_id) members.push_back(std::move(deduped[i]));
  }
  co_return members;
}

}  // namespace

std::vector<CommandRow> cluster_commands() {
  return {worker_command<&cluster_emails>("cluster_emails"), worker_command<&get_cluster_labels>("get_cluster_labels"),
          worker_command<&get_cluster_emails>("get_cluster_emails", {"clusterId"})};
}

}  // namespace pellucor::app
