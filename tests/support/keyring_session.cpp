/*
 * Starts a private session bus and a secrets-only keyring daemon, then shares their location
 * through this process's environment. The constructor spawns dbus-daemon and reads its address
 * from a pipe. It exports that address and data and runtime folders inside the temporary folder,
 * spawns the keyring daemon with those variables and a password on its standard input, then polls
 * the bus until org.freedesktop.secrets has an owner. A failure at either stage stops what was
 * started and throws, and the destructor stops the keyring before the bus.
 */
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

#include "support/process.h"

namespace pellucor::testing {
namespace {

// Any non-empty text: an empty one leaves the daemon without a "login" collection.
constexpr const char* kThrowAwayPassword = "throw-away-keyring-password";

// Any failed call, including one that hits the 2000 ms timeout, counts as not owned, so the
// caller's loop simply tries again.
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

// Only PATH is carried over, so the bus daemon starts without the caller's other variables.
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
  // The XDG base directory rules expect the runtime folder to be private to its owner, mode 0700.
  chmod(runtime.c_str(), 0700);

  {
    Pipe out;
    bus_pid_ = spawn_process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                             base_environment(), -1, out.write_end);
    // Closing this copy leaves the child as the only writer, so the read below ends at end of file
    // if dbus-daemon exits, rather than waiting the full 10 s.
    close(out.write_end);
    out.write_end = -1;
    bus_address_ = read_line_within(out.read_end, std::chrono::seconds(10));
  }
  if (bus_address_.empty()) {
    stop_process(bus_pid_);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  {
    Pipe in;
    std::vector<std::string> env = current_environment();
    // HOME also points into the temporary folder, so the daemon does not see the real home folder.
    env.push_back("HOME=" + dir_.path().string());
    keyring_pid_ = spawn_process({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                                 in.read_end, -1);
    // Only the write end stays here. When the block ends, Pipe's destructor closes it, so the
    // daemon reads the password and then end of input.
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
    // 200 tries with 50 ms pauses give the daemon roughly 10 s to claim the name.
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
    stop_process(keyring_pid_);
    stop_process(bus_pid_);
    throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
  }
}

KeyringSession::~KeyringSession() {
  stop_process(keyring_pid_);
  stop_process(bus_pid_);
}

// Reads the live environment, so it returns the keyring's values only after a KeyringSession
// constructor has set them.
std::vector<std::string> KeyringSession::current_environment() {
  std::vector<std::string> env = base_environment();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

void KeyringEnvironment::SetUp() { session_ = std::make_unique<KeyringSession>(); }

void KeyringEnvironment::TearDown() { session_.reset(); }

// Polls in 100 ms slices until end of file or a 10 s deadline, then stops the child, which ends it
// if it is still running; output written after the deadline is lost.
std::string run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  Pipe out;
  const pid_t pid = spawn_process(argv, environment, -1, out.write_end);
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
  stop_process(pid);
  return output;
}

}  // namespace pellucor::testing
