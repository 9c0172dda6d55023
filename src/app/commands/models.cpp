// check_model_status, download_model, check_ner_model_status, download_ner_model: whether each
// model's two files are on disk, and fetching them from the model hub. No slot is taken; the
// commands work on the model folders alone, and a model already loaded stays loaded.
//
// A download fetches model.onnx, then tokenizer.json, each with download_file (own transfer
// thread, checked content, temporary file renamed over the old one) and one shared client;
// the first failure stops the sequence (the next file is not fetched). Progress goes to the
// page as "model-download-progress" / "ner-model-download-progress" with
// {"downloaded":N,"total":M}, starting again from the first piece for the second file.
// Before anything touches the file system it refuses when the hub is not configured or the
// user data folder is unknown (no model folder is ever made relative to the current folder).
// Errors: "Model download error: Model download failed: Model download error: {inner}" (NER:
// "NER model download failed: ..."), inner being "Model hub not configured", "Failed to create
// model directory {dir}: {os error or 'application data folder unknown'}", the texts of
// download_file, or "{file} was not found after download" (NER: "NER " in front).
// Reply: the model folder as text.

#include <array>
#include <filesystem>
#include <system_error>

#include "base/coro_workarounds.h"
#include "app/commands/commands.h"
#include "base/utf8.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/model_paths.h"
#include "core/records_json.h"
#include "pipeline/model_download.h"

namespace pellucor::app {

ModelHub ModelHub::from_build() {
  ModelHub hub;
  hub.base = PELLUCOR_MODEL_HUB_BASE_DEFAULT;
  hub.ner_owner = PELLUCOR_NER_MODEL_OWNER_DEFAULT;
  hub.embedding_model_sha256 = PELLUCOR_EMBEDDING_MODEL_SHA256_DEFAULT;
  hub.embedding_tokenizer_sha256 = PELLUCOR_EMBEDDING_TOKENIZER_SHA256_DEFAULT;
  hub.ner_model_sha256 = PELLUCOR_NER_MODEL_SHA256_DEFAULT;
  hub.ner_tokenizer_sha256 = PELLUCOR_NER_TOKENIZER_SHA256_DEFAULT;
  return hub;
}

namespace {

using pipeline::ContentCheck;

constexpr std::string_view kHubNotConfigured = "Model hub not configured";
constexpr std::string_view kDataFolderUnknown = "application data folder unknown";

struct RemoteFile {
  std::string_view repository_path;  // inside the repository, after "/resolve/main/"
  std::string_view stored_as;        // inside the model folder
  ContentCheck::Kind kind;
  std::string ModelHub::*sha256;
};

std::string progress_payload(std::uint64_t downloaded, std::uint64_t total) {
  JsonWriter json;
  json.begin_object();
  json.key("downloaded");
  json.u64(downloaded);
  json.key("total");
  json.u64(total);
  json.end_object();
  return std::move(json).take();
}

using FileTransfer = asio::awaitable<AppResult<void>> (*)(const std::shared_ptr<EventSink>& events,
                                                          pipeline::DownloadClient& client, std::string url,
                                                          std::filesystem::path destination, ContentCheck check);

// The shared transfer, its progress sent to the page as `event`.
asio::awaitable<AppResult<void>> download_with_events(std::string_view event, const std::shared_ptr<EventSink>& events,
                                                      pipeline::DownloadClient& client, std::string url,
                                                      std::filesystem::path destination, ContentCheck check) {
  pipeline::ProgressFn progress = [events, event](std::uint64_t downloaded, std::uint64_t total) {
    events->emit(event, progress_payload(downloaded, total));
  };
  return pipeline::download_file(client, std::move(url), std::move(destination), std::move(progress), std::move(check));
}

// One file of the sentence-embedding model.
asio::awaitable<AppResult<void>> download_embedding_file(const std::shared_ptr<EventSink>& events,
                                                         pipeline::DownloadClient& client, std::string url,
                                                         std::filesystem::path destination, ContentCheck check) {
  return download_with_events("model-download-progress", events, client, std::move(url), std::move(destination),
                              std::move(check));
}

// One file of the entity model.
asio::awaitable<AppResult<void>> download_ner_file(const std::shared_ptr<EventSink>& events,
                                                   pipeline::DownloadClient& client, std::string url,
                                                   std::filesystem::path destination, ContentCheck check) {
  return download_with_events("ner-model-download-progress", events, client, std::move(url), std::move(destination),
                              std::move(check));
}

// What tells the two models apart: folder, repository, files, transfer (its progress event) and
// texts.
struct ModelKind {
  std::filesystem::path (*dir)(const Environment&);
  std::string_view text_prefix;  // "" or "NER "
  FileTransfer transfer;
  std::string_view failed;  // the outer text
  std::string_view create_failed;
  std::string_view succeeded;
  std::array<RemoteFile, 2> files;
  // The repository on the hub, from the hub settings.
  std::string (*repository)(const ModelHub&);
};

const ModelKind kEmbedding{
    &embedding_model_dir,
    "",
    &download_embedding_file,
    "Model download failed: ",
    "Failed to create model directory ",
    "Model downloaded successfully to ",
    {RemoteFile{"onnx/model.onnx", "model.onnx", ContentCheck::Kind::OnnxModel, &ModelHub::embedding_model_sha256},
     RemoteFile{"tokenizer.json", "tokenizer.json", ContentCheck::Kind::Tokenizer,
                &ModelHub::embedding_tokenizer_sha256}},
    [](const ModelHub&) { return std::string("sentence-transformers/all-MiniLM-L6-v2"); }};

const ModelKind kNer{
    &ner_model_dir,
    "NER ",
    &download_ner_file,
    "NER model download failed: ",
    "Failed to create NER model directory ",
    "NER model downloaded successfully to ",
    {RemoteFile{"onnx/model.onnx", "model.onnx", ContentCheck::Kind::OnnxModel, &ModelHub::ner_model_sha256},
     RemoteFile{"onnx/tokenizer.json", "tokenizer.json", ContentCheck::Kind::Tokenizer,
                &ModelHub::ner_tokenizer_sha256}},
    [](const ModelHub& hub) { return hub.ner_owner + "/distilbert-NER"; }};

// The steps after the hub check; an inner ModelDownload error stops them.
asio::awaitable<AppResult<std::string>> download_model_files(CommandContext& context, const ModelKind& kind) {
  const ModelHub& hub = context.model_hub;
  if (hub.base.empty() || hub.ner_owner.empty())
    co_return fail(AppError::model_download(std::string(kHubNotConfigured)));
  const std::filesystem::path dir = kind.dir(context.environment);
  const std::string dir_text = to_valid_utf8_lossy(dir.string());
  if (!user_data_dir(context.environment)) {
    co_return fail(
        AppError::model_download(std::string(kind.create_failed) + dir_text + ": " + std::string(kDataFolderUnknown)));
  }
  std::error_code created;
  std::filesystem::create_directories(dir, created);
  if (created) {
    co_return fail(AppError::model_download(std::string(kind.create_failed) + dir_text + ": " +
                                            IoError::from_errno(created.value()).display()));
  }

  pipeline::DownloadClient client(hub.download);
  const std::string repository = kind.repository(hub);
  for (const RemoteFile& file : kind.files) {
    std::string url = hub.base + "/" + repository + "/resolve/main/" + std::string(file.repository_path);
    auto transfer = kind.transfer(context.events, client, std::move(url), dir / file.stored_as,
                                  ContentCheck{file.kind, hub.*file.sha256});
    AppResult<void> fetched = co_await std::move(transfer);
    if (!fetched) co_return fail(std::move(fetched).error());
  }
  for (const RemoteFile& file : kind.files) {
    if (!std::filesystem::exists(dir / file.stored_as)) {
      co_return fail(AppError::model_download(std::string(kind.text_prefix) + std::string(file.stored_as) +
                                              " was not found after download"));
    }
  }
  log::info(pipeline::kModelDownloadLogTarget, std::string(kind.succeeded) + dir_text);
  co_return dir_text;
}

asio::awaitable<AppResult<std::string>> download(CommandContext& context, const ModelKind& kind) {
  auto steps = download_model_files(context, kind);
  AppResult<std::string> folder = co_await std::move(steps);
  if (!folder) co_return fail(AppError::model_download(std::string(kind.failed) + folder.error().display()));
  co_return folder;
}

asio::awaitable<AppResult<ModelStatus>> check_model_status(CommandContext& context) {
  co_return model_status(embedding_model_dir(context.environment));
}

asio::awaitable<AppResult<ModelStatus>> check_ner_model_status(CommandContext& context) {
  co_return model_status(ner_model_dir(context.environment));
}

asio::awaitable<AppResult<std::string>> download_model(CommandContext& context) {
  auto run = download(context, kEmbedding);
  co_return co_await std::move(run);
}

asio::awaitable<AppResult<std::string>> download_ner_model(CommandContext& context) {
  auto run = download(context, kNer);
  co_return co_await std::move(run);
}

}  // namespace

std::vector<CommandRow> model_commands() {
  return {worker_command<&check_model_status>("check_model_status"), worker_command<&download_model>("download_model"),
          worker_command<&check_ner_model_status>("check_ner_model_status"),
          worker_command<&download_ner_model>("download_ner_model")};
}

}  // namespace pellucor::app
