// Collects the log records emitted while it lives ("LEVEL target: message" lines, in order)
// and detaches its sink on destruction. One at a time per process; thread-safe collection.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace pellucor::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level max_level = log::Level::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines of one target, as "LEVEL message".
  std::vector<std::string> lines_of(const std::string& target) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace pellucor::testing
