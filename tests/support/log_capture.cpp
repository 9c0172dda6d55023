#include "support/log_capture.h"

namespace pellucor::testing {

LogCapture::LogCapture(log::Level max_level) {
  log::set_sink(
      [this](const log::Record& r) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) +
                         ": " + std::string(r.message));
      },
      max_level);
}

LogCapture::~LogCapture() { log::set_sink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace pellucor::testing
