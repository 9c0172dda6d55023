// Runs a helper program (a script under scripts/) from a test: no shell, arguments passed as
// they are, standard output captured, and a time bound after which the child is killed, so a
// hung helper fails the test instead of stalling the run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pellucor::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed or not started
  std::string output;  // standard output
  bool operator==(const ProcessResult&) const = default;
};

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace pellucor::testing
