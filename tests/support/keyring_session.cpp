#include "support/keyring_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace pellucor::testing {
namespace {

// Any non-empty text: an empty one leaves the daemon without a "login" collection.
constexpr const char* kThrowAwayPassword = "throw-away-keyring-password";

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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

void stop(pid_t pid) {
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

// Reads one line from `fd`, waiting at most 10 s in all.
std::string read_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::vector<std::string> base_environment() {
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

}  // namespace

KeyringSession::KeyringSession() {
  const auto data = dir_.path() / "data";
  const auto runtime = dir_.path() / "runtime";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(runtime);
  chmod(runtime.c_str(), 0700);

  {
    Pipe out;
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                     base_environment(), -1, out.write_end);
    close(out.write_end);
    out.write_end = -1;
    bus_address_ = read_line(out.read_end);
  }
  if (bus_address_.empty()) {
    stop(bus_pid_);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  {
    Pipe in;
    std::vector<std::string> env = current_environment();
    env.push_back("HOME=" + dir_.path().string());
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                         in.read_end, -1);
    close(in.read_end);
    in.read_end = -1;
    const std::string password = kThrowAwayPassword;
    if (write(in.write_end, password.data(), password.size()) < 0) {
      // The daemon then stays locked and the wait below reports it.
    }
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  bool ready = false;
  if (bus) {
    for (int i = 0; i < 200 && !ready; ++i) {
      ready = name_has_owner(bus, "org.freedesktop.secrets");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  } else {
    g_error_free(error);
  }
  if (!ready) {
    stop(keyring_pid_);
    stop(bus_pid_);
    throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
  }
}

KeyringSession::~KeyringSession() {
  stop(keyring_pid_);
  stop(bus_pid_);
}

std::vector<std::string> KeyringSession::current_environment() {
  std::vector<std::string> env = base_environment();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

void KeyringEnvironment::SetUp() { session_ = std::make_unique<KeyringSession>(); }

void KeyringEnvironment::TearDown() { session_.reset(); }

std::string run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  Pipe out;
  const pid_t pid = spawn(argv, environment, -1, out.write_end);
  close(out.write_end);
  out.write_end = -1;
  std::string output;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out.read_end, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out.read_end, chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  stop(pid);
  return output;
}

}  // namespace pellucor::testing
