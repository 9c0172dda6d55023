// Generated models for the inference tests (tools/gen_test_models.py writes them into the build
// tree) and a guard that points the runtime loader at another library for one test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pellucor::testing {

// build/test-models/<name>: a folder holding model.onnx and tokenizer.json.
std::filesystem::path test_model_dir(const std::string& name);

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
