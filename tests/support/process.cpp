/*
 * Process helpers built on posix_spawn and poll. run_process runs a command by its path with this
 * process's environment and captures its standard output under a deadline. spawn_process starts a
 * long-running service with exactly the given environment and descriptors, stop_process ends and
 * reaps it, and read_line_within reads one startup line, such as a bus address, from a Pipe. Every
 * pipe is close-on-exec, so a child holds only the copies that dup2 gives it.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellucor::testing {

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProcessResult result;
  int out[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;  // only the dup2 copy is inherited
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must name the program's file.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns end of file once every writer in the child
  // has closed its output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> buffer;
  bool is_killed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed and exit_code stays -1, even if it was about to finish.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      is_killed = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit sets the code; death by a signal also leaves -1.
  if (!is_killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end = fds[0];
  write_end = fds[1];
}

Pipe::~Pipe() {
  if (read_end >= 0) close(read_end);
  if (write_end >= 0) close(write_end);
}

pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd,
                    int stdout_fd, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A descriptor of -1 maps to /dev/null, so the child never shares the test's own input or
  // output.
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// 250 checks 20 ms apart give the process about 5 s to exit after SIGTERM.
void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Bytes after the first newline are dropped. With no newline it returns everything it read, and an
// empty string when nothing came in time.
std::string read_line_within(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace pellucor::testing
