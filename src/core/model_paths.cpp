/*
 * Derives the model folders from the user data folder of a given or the process Environment, and
 * tests for the two model files with stat.
 */
#include "core/model_paths.h"

#include <sys/stat.h>

#include "base/utf8.h"

namespace pellucor {
namespace {

std::filesystem::path models_dir(const Environment& env) {
  // user_data_dir returns an optional; when it is empty, "." is the base.
  return user_data_dir(env).value_or(".") / "com.pellucor" / "models";
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  // Any stat failure, including a missing entry or a denied lookup, counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::filesystem::path embedding_model_dir(const Environment& env) { return models_dir(env) / "minilm-l6-v2"; }

std::filesystem::path ner_model_dir(const Environment& env) { return models_dir(env) / "ner"; }

// These overloads read the process environment again on each call.
std::filesystem::path embedding_model_dir() { return embedding_model_dir(Environment::process()); }

std::filesystem::path ner_model_dir() { return ner_model_dir(Environment::process()); }

bool model_files_present(const std::filesystem::path& dir) {
  return has_metadata(dir / "model.onnx") && has_metadata(dir / "tokenizer.json");
}

bool embedding_model_files() { return model_files_present(embedding_model_dir()); }

bool ner_model_files() { return model_files_present(ner_model_dir()); }

ModelStatus model_status(const std::filesystem::path& dir) {
  // The path's native bytes are converted lossily to UTF-8, so the record always holds valid text.
  return ModelStatus{model_files_present(dir), to_valid_utf8_lossy(dir.native())};
}

}  // namespace pellucor
