/*
 * Installs a log sink that turns each record into a "LEVEL target: message" line and appends it
 * under a mutex; lines_of filters those lines back by target.
 */
#include "support/log_capture.h"

namespace pellucor::testing {

LogCapture::LogCapture(log::Level max_level) {
  log::set_sink(
      [this](const log::Record& r) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) + ": " +
                         std::string(r.message));
      },
      max_level);
}

LogCapture::~LogCapture() { log::set_sink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::lines_of(const std::string& target) const {
  const std::string infix = " " + target + ": ";
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    const auto at = line.find(infix);
    // The target must follow the level, so " x: " inside a message does not match: in "INFO net: a
    // x: b" the first space is at 4 but the infix is at 11.
    if (at != std::string::npos && line.find(' ') == at) {
      out.push_back(line.substr(0, at) + " " + line.substr(at + infix.size()));
    }
  }
  return out;
}

}  // namespace pellucor::testing
