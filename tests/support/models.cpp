/*
 * Helpers for model-loading tests: they locate generated model folders in the build tree, copy or
 * alter their files, expand "{dir}" in expected messages, and set an environment variable for one
 * scope.
 */
#include "support/models.h"

#include <cstdlib>
#include <stdexcept>

#include "support/paths.h"

namespace pellucor::testing {

std::filesystem::path test_model_dir(const std::string& name) { return build_dir() / "test-models" / name; }

void copy_model_file(const std::string& model, const std::string& file, const std::filesystem::path& folder) {
  std::filesystem::copy_file(test_model_dir(model) / file, folder / file);
}

void write_unsupported_tokenizer(const std::string& model, const std::filesystem::path& folder) {
  std::string json = read_file(test_model_dir(model) / "tokenizer.json");
  const std::string from = "\"WordPiece\"";
  // The search starts at the "model" object so that an earlier "WordPiece" is left alone; if that
  // key is missing, both finds give npos and the throw follows.
  const auto type = json.find(from, json.find("\"model\": {"));
  if (type == std::string::npos) throw std::runtime_error("no WordPiece model in the generated tokenizer.json");
  json.replace(type, from.size(), "\"Unigram\"");
  write_file(folder / "tokenizer.json", json);
}

std::string with_folder(std::string text, const std::filesystem::path& folder) {
  const std::string mark = "{dir}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), folder.string());
    // Skipping past the inserted path keeps a path that itself contains "{dir}" from being
    // expanded again.
    at += folder.string().size();
  }
  return text;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // A variable set to an empty value is remembered and later restored as empty, not unset.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace pellucor::testing
