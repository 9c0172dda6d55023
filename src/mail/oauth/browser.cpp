#include "mail/oauth/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/error.h"

extern char** environ;

namespace pellucor::mail::oauth {
namespace {

// Reaps the launcher on every way out. A launcher still running when the sign-in no longer
// waits for it (the callback came first) is reaped by a small thread of its own.
class ChildReaper {
 public:
  explicit ChildReaper(pid_t pid) : pid_(pid) {}
  ~ChildReaper() {
    if (pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != 0) return;
    std::thread([pid = pid_] {
      int ignored = 0;
      while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
    }).detach();
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Waits for an exit that has already happened and reports it.
  Result<void, std::string> collect() {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
    pid_ = 0;
    if (got < 0) return Unexpected(IoError::from_errno(errno).display());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return Unexpected("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
    return Unexpected("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
  }

 private:
  pid_t pid_;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

asio::awaitable<Result<void, std::string>> open_system_browser(std::string url) {
  SpawnActions spawn_actions;
  // The launcher must not read the program's standard input.
  posix_spawn_file_actions_addopen(&spawn_actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &spawn_actions.actions, nullptr, argv, environ);
  if (rc != 0) co_return Unexpected(IoError::from_errno(rc).display());
  ChildReaper reaper(pid);

  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Without process descriptors (old kernels) the exit cannot be awaited; the reaper collects it.
  if (pidfd < 0) co_return Result<void, std::string>();
  asio::posix::stream_descriptor exit_watch(co_await asio::this_coro::executor, pidfd);
  auto [ec] = co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return Result<void, std::string>();
  co_return reaper.collect();
}

}  // namespace pellucor::mail::oauth
