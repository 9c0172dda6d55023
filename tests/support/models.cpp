#include "support/models.h"

#include <cstdlib>

#include "support/paths.h"

namespace pellucor::testing {

std::filesystem::path test_model_dir(const std::string& name) { return build_dir() / "test-models" / name; }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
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
