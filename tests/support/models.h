// Generated models for the inference tests (tools/gen_test_models.py writes them into the build
// tree), helpers to build model folders for load-failure tests, and a guard that points the
// runtime loader at another library for one test.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pellucor::testing {

// build/test-models/<name>: a folder holding model.onnx and tokenizer.json.
std::filesystem::path test_model_dir(const std::string& name);

// Copies one file ("model.onnx" or "tokenizer.json") of a generated model into `folder`.
void copy_model_file(const std::string& model, const std::string& file, const std::filesystem::path& folder);
// Writes the generated model's tokenizer.json into `folder` with another model type ("Unigram"),
// which the tokenizer refuses with "unsupported model type 'Unigram'".
void write_unsupported_tokenizer(const std::string& model, const std::filesystem::path& folder);

// One row of a load-failure table: the folder's content, the expected message ("{dir}" stands for
// the folder) and, when not empty, the runtime library to use instead of the build's.
struct ModelFolderCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> setup;
  std::string expected;
  std::string library;
};
std::string with_folder(std::string text, const std::filesystem::path& folder);

// Sets an environment variable for the life of the object, then restores the previous value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace pellucor::testing
