// Where the two inference models live: <user data folder>/com.pellucor/models/minilm-l6-v2 (the
// sentence-embedding model) and .../models/ner (the entity model), each holding `model.onnx`
// and `tokenizer.json`. The user data folder is found as app_dirs.h says; when it is unknown
// the base is "." so the folders are relative to the current directory. Computed afresh on
// every call. A model counts as present when both files exist (any kind of entry, any size,
// links followed); a failure to look is just "not present". Never fails; thread-safe.
#pragma once

#include <filesystem>

#include "core/app_dirs.h"
#include "core/records.h"

namespace pellucor {

std::filesystem::path embedding_model_dir(const Environment& env);
std::filesystem::path ner_model_dir(const Environment& env);
std::filesystem::path embedding_model_dir();  // with Environment::process()
std::filesystem::path ner_model_dir();

// True when `dir` holds both `model.onnx` and `tokenizer.json`.
bool model_files_present(const std::filesystem::path& dir);
bool embedding_model_files();
bool ner_model_files();

// The status record of the model in `dir`: whether both files are present, and the folder as
// text (bytes that are not UTF-8 become U+FFFD).
ModelStatus model_status(const std::filesystem::path& dir);

}  // namespace pellucor
