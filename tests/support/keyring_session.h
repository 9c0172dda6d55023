// A private GNOME Keyring for credential-store tests: a D-Bus session bus of its own
// (dbus-daemon), gnome-keyring-daemon with only its secrets component, unlocked with a
// throw-away password, its data and runtime folders in a temporary folder. The constructor
// points this process at that bus (DBUS_SESSION_BUS_ADDRESS, XDG_DATA_HOME, XDG_RUNTIME_DIR) and
// returns once org.freedesktop.secrets has an owner; the destructor stops both daemons by PID.
// Throws std::runtime_error when a daemon cannot be started. One per process.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace pellucor::testing {

class KeyringSession {
 public:
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  const std::string& bus_address() const { return bus_address_; }
  // What a child process needs to reach the keyring this process uses ("NAME=value" entries:
  // PATH, DBUS_SESSION_BUS_ADDRESS, XDG_DATA_HOME, XDG_RUNTIME_DIR).
  static std::vector<std::string> current_environment();

 private:
  TempDir dir_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// Runs every test of the program inside one KeyringSession.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<KeyringSession> session_;
};

// The opposite: no Secret Service can be reached. Before the program's first store call it
// clears the bus address and the display a bus could be autolaunched from.
class NoSessionBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
  }
};

// Runs `argv` with `environment` (plus PATH), waits at most 10 s, returns its standard output.
std::string run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

}  // namespace pellucor::testing
