// Runs a helper program (a script under scripts/) from a test: no shell, arguments passed as
// they are, standard output captured, and a time bound after which the child is killed, so a
// hung helper fails the test instead of stalling the run.
#pragma once

#include <sys/types.h>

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

// For services a test keeps running: a close-on-exec pipe whose ends close with the object.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Starts `argv` (looked up in PATH) with exactly `env` ("NAME=value" entries); standard input,
// output and error go to the given descriptors or /dev/null (-1).
// Throws std::runtime_error when it cannot start.
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd,
                    int stdout_fd, int stderr_fd = -1);
// SIGTERM, up to 5 s for the exit, then SIGKILL; reaps the child. Does nothing for pid <= 0.
void stop_process(pid_t pid);
// One line from `fd` (without its newline), waiting at most `limit` in all.
std::string read_line_within(int fd, std::chrono::milliseconds limit);

}  // namespace pellucor::testing
