// The desktop program's real window for tests and benchmarks: an Xvfb display and a
// WebKitWebDriver of their own, and a W3C WebDriver client (JSON over loopback HTTP). Each window
// is a fresh run of a test executable (build/pellucor-automation unless told) with "--automation",
// started here with its automation server on a loopback port below the kernel's ephemeral range,
// to which the driver attaches (--target). A driver that starts the program itself hands it a
// port it found free by binding port 0, which any process binding port 0 may take before the
// program binds it; that session start then never answers.
// The programs run with temporary XDG data, config, cache and runtime folders that live as long as
// the DesktopDriver, so a second window of one driver sees the first one's website data. Each
// program's output and error go to a log in that folder, the driver's to another.
// Everything started here is stopped by PID: a WindowSession ends its program (WebDriver's Close
// Window; a program still running kPatience later is killed), the DesktopDriver then its driver and
// its display. Every wait is bounded. A session start that fails (the program ends or cannot serve
// the driver, the driver ends, errs or does not answer) is tried once more with a fresh driver and
// program (and display, if it ended). Throws std::runtime_error when a piece cannot start or the
// driver answers with an error; the texts carry the tails of the logs where they explain it.
// Not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/paths.h"

namespace pellucor::testing {

// How long a test waits for the program, its window or its page to reach a state it polls for:
// long enough for a loaded machine, so it runs out only when something is wrong.
inline constexpr std::chrono::seconds kPatience{60};

class WindowSession;

class DesktopDriver {
 public:
  // `extra_env`: "NAME=value" entries for the program (e.g. its scripted save answer), placed
  // before the DISPLAY and automation entries set here, so an extra DISPLAY is the one it reads;
  // `program`: the executable's name in the build folder, or its absolute path.
  explicit DesktopDriver(std::vector<std::string> extra_env = {}, std::string program = "pellucor-automation");
  ~DesktopDriver();
  DesktopDriver(const DesktopDriver&) = delete;
  DesktopDriver& operator=(const DesktopDriver&) = delete;

  // Starts the program in a new session and returns once its first page has loaded.
  std::unique_ptr<WindowSession> open_window();

  // The program's HOME; data and config homes lie inside it.
  const std::filesystem::path& home() const { return dir_.path(); }
  const std::filesystem::path& data_home() const { return data_home_; }
  const std::filesystem::path& config_home() const { return config_home_; }

  // One W3C exchange with the driver: method, path under the driver's root, JSON body or null.
  nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body);
  // The X display the program shows its windows on, as DISPLAY takes it (":N").
  const std::string& display() const { return display_; }
  const std::string& program() const { return program_; }
  // The loopback port the next program serves the driver on.
  int automation_port() const { return automation_port_; }
  // What the driver and the last program wrote, last lines of each.
  std::string log_tails() const;

 private:
  void start_display();
  void start_driver();
  void stop_driver();
  // One try: a fresh program and a session with it; null with `failure` set when it did not start.
  std::unique_ptr<WindowSession> start_session(std::string& failure);

  std::string program_;
  TempDir dir_;
  std::filesystem::path data_home_, config_home_;
  std::vector<std::string> env_;  // the program's, without its display
  std::filesystem::path driver_log_, program_log_;
  pid_t xvfb_pid_ = -1;
  pid_t driver_pid_ = -1;
  int port_ = 0;
  int automation_port_ = 0;
  int runs_ = 0;  // programs and drivers started, naming their logs
  std::string display_;
};

class WindowSession {
 public:
  WindowSession(DesktopDriver& driver, std::string id, pid_t program);
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Runs `script` as a function body with `args`; its return value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Same, with a callback appended to the arguments; the value passed to it.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // The value of `await (expression)` in the page, or {"rejected": value} when it rejects.
  nlohmann::json await_value(const std::string& expression, const nlohmann::json& args = nlohmann::json::array());
  // {"value": v}: the value of `expression` (which may read `arguments`), evaluated in the page
  // every 20 ms until it is truthy or kPatience has passed; {"thrown": text} if it throws.
  nlohmann::json poll(const std::string& expression, const nlohmann::json& args = nlohmann::json::array());
  void navigate(const std::string& url);
  // Loads the page again (a new document) and returns once it has loaded.
  void reload();
  // The first element matching a selector (a W3C locator strategy: "css selector", "xpath"),
  // waited for (bounded: kPatience); its W3C reference.
  std::string find(const std::string& selector, const std::string& strategy = "css selector");
  // Real key presses into the element, and a real click on it.
  void type_into(const std::string& element, const std::string& text);
  void click(const std::string& element);
  std::string url();
  nlohmann::json window_rect();
  // The window's pixels as PNG bytes, taken after the next paint.
  std::string screenshot_png();
  // Ends the program (see above); the destructor does it too. True when the program ended by
  // itself once its window was closed, false when it had to be killed (or had ended before).
  bool close();
  // The program's process.
  pid_t program_pid() const { return program_pid_; }

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body);

  DesktopDriver& driver_;
  std::string id_;
  pid_t program_pid_ = -1;
  bool is_closed_ = false;
};

}  // namespace pellucor::testing
