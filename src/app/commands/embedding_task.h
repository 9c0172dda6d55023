// What embed_emails and classify_emails share inside their blocking tasks: the model-files
// message and the load of the embedding model when none was handed in, with the failure text
// "Failed to initialize embedder: {load error's display text}" in the caller's error variant.
// Runs on a blocking-pool thread; the returned model is the task's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "pipeline/embedder.h"

namespace pellucor::app {

inline constexpr std::string_view kModelNotDownloaded = "Model not downloaded. Download the model first.";

inline AppResult<pipeline::Embedder> ensure_embedder(std::optional<pipeline::Embedder> model,
                                                     const std::filesystem::path& dir,
                                                     AppError (*variant)(std::string)) {
  if (model) return std::move(*model);
  auto loaded = pipeline::load_embedder(dir);
  if (!loaded) return fail(variant("Failed to initialize embedder: " + loaded.error().display()));
  return std::move(*loaded);
}

}  // namespace pellucor::app
