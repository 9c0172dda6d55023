#include "support/desktop_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "support/process.h"

namespace pellucor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A script the page runs may poll for kPatience; the driver allows it more, and an exchange more
// again, so a poll that runs out is reported by the poll and not by a time-out around it.
constexpr auto kScriptLimit = kPatience + 30s;
constexpr auto kExchangeLimit = kScriptLimit + 30s;
// One try at a session start: the program's start-up and its first page.
constexpr auto kSessionStart = 2 * kPatience;
// What the program writes when another process holds its automation port.
constexpr std::string_view kPortTaken = "Failed to start remote inspector server";

// A loopback port nobody holds right now. It comes from below the kernel's ephemeral range: other
// tests' servers bind port 0 and their clients get ephemeral ports, and either could take an
// ephemeral port between this check and the bind of the process it is meant for.
int free_port() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> ports(10000, std::max(low - 1, 10000));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = ports(draw);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool is_free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (is_free) return port;
  }
  throw std::runtime_error("no free loopback port");
}

// True when `pid` holds the IPv4 socket listening on `port`: an answer there is then its own and
// not that of another test's driver that took the port first.
bool holds_listener(pid_t pid, int port) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::set<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.ends_with(suffix)) sockets.insert("socket:[" + inode + "]");
  }
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && sockets.contains(target.string())) return true;
  }
  return false;
}

// Reaps `pid` if it has ended: how it ended, or "" while it runs.
std::string ended(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return "";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// A log file for a child's output, opened for the spawn and closed after it.
struct LogFile {
  int fd;
  explicit LogFile(const std::filesystem::path& path)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  }
  ~LogFile() { close(fd); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
};

// The last lines of a log (blank ones left out), each cut to a readable length.
std::string tail(const std::filesystem::path& path, std::size_t lines = 30) {
  std::ifstream in(path);
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    last.push_back(line.substr(0, 400));
    if (last.size() > lines) last.pop_front();
  }
  std::string text = "--- " + path.filename().string() + (last.empty() ? " (empty)\n" : "\n");
  for (const auto& line : last) text += line + "\n";
  return text;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct HttpAnswer {
  long status = 0;  // 0: no answer (no connection, the time bound passed, or stopped)
  std::string body;
  std::string stopped;  // why the watch stopped the exchange, if it did
};

// One HTTP exchange, bounded by `limit`. `watch`, when given, is asked about every 100 ms meanwhile
// and stops the exchange by returning a reason.
HttpAnswer http(const std::string& method, const std::string& url, const std::string& body, milliseconds limit,
                const std::function<std::string()>& watch = {}) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, curl);
  // curl ends the transfer at `limit`; the deadline only guards this loop.
  const auto deadline = steady_clock::now() + limit + 5s;
  int running = 1;
  while (running > 0 && steady_clock::now() < deadline) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    if (watch) answer.stopped = watch();
    if (!answer.stopped.empty()) break;
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// The value of a driver's answer; throws the driver's error.
json value_of(const std::string& method, const std::string& path, const HttpAnswer& answer) {
  json parsed = json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    throw std::runtime_error("unexpected answer to " + method + " " + path + ": " + answer.body);
  }
  if (answer.status != 200) {
    throw std::runtime_error(method + " " + path + ": " + parsed["value"].value("error", "") + ": " +
                             parsed["value"].value("message", ""));
  }
  return parsed["value"];
}

}  // namespace

DesktopDriver::DesktopDriver(std::vector<std::string> extra_env, std::string program) : program_(std::move(program)) {
  data_home_ = dir_ / "data";
  config_home_ = dir_ / "config";
  for (const auto& dir : {data_home_, config_home_, dir_ / "cache", dir_ / "runtime"}) {
    std::filesystem::create_directories(dir);
  }
  chmod((dir_ / "runtime").c_str(), 0700);
  if (const char* path = std::getenv("PATH")) env_.push_back(std::string("PATH=") + path);
  env_.push_back("HOME=" + dir_.path().string());
  env_.push_back("XDG_DATA_HOME=" + data_home_.string());
  env_.push_back("XDG_CONFIG_HOME=" + config_home_.string());
  env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
  env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
  env_.push_back("NO_AT_BRIDGE=1");
  env_.push_back("GDK_BACKEND=x11");
  env_.insert(env_.end(), extra_env.begin(), extra_env.end());
  start_display();
  try {
    start_driver();
  } catch (...) {
    stop_process(xvfb_pid_);
    throw;
  }
}

DesktopDriver::~DesktopDriver() {
  stop_driver();
  stop_process(xvfb_pid_);
}

void DesktopDriver::start_display() {
  // Xvfb picks a free display itself and writes its number to the descriptor it is given, once
  // it accepts clients.
  Pipe display;
  LogFile log(dir_ / "xvfb.log");
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  xvfb_pid_ = spawn_process({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, env, -1,
                            display.write_end, log.fd);
  close(display.write_end);
  display.write_end = -1;
  const std::string number = read_line_within(display.read_end, kPatience);
  if (number.empty()) {
    stop_process(xvfb_pid_);
    xvfb_pid_ = -1;
    throw std::runtime_error("Xvfb did not report a display\n" + tail(dir_ / "xvfb.log"));
  }
  display_ = ":" + number;
}

void DesktopDriver::start_driver() {
  // Two drivers of parallel tests may pick one port; the one that loses it ends, and tries again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    do automation_port_ = free_port();
    while (automation_port_ == port_);
    driver_log_ = dir_ / ("driver-" + std::to_string(++runs_) + ".log");
    LogFile log(driver_log_);
    driver_pid_ = spawn_process({"WebKitWebDriver", "--port=" + std::to_string(port_),
                                 "--target=127.0.0.1:" + std::to_string(automation_port_)},
                                env_, -1, log.fd, log.fd);
    const auto deadline = steady_clock::now() + kPatience;
    std::string end;
    while (steady_clock::now() < deadline && (end = ended(driver_pid_)).empty()) {
      const auto answer = http("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "", 5s);
      if (answer.status == 200 && holds_listener(driver_pid_, port_)) return;
      std::this_thread::sleep_for(50ms);
    }
    if (end.empty()) break;
    driver_pid_ = -1;  // reaped
  }
  stop_driver();
  throw std::runtime_error("WebKitWebDriver did not answer\n" + tail(driver_log_));
}

void DesktopDriver::stop_driver() {
  stop_process(driver_pid_);
  driver_pid_ = -1;
}

std::string DesktopDriver::log_tails() const {
  return tail(driver_log_) + (program_log_.empty() ? "" : tail(program_log_));
}

json DesktopDriver::request(const std::string& method, const std::string& path, const json& body) {
  const auto answer = http(method, "http://127.0.0.1:" + std::to_string(port_) + path,
                           body.is_null() ? "" : body.dump(), kExchangeLimit);
  if (answer.status == 0) {
    throw std::runtime_error("no answer from WebKitWebDriver for " + method + " " + path + "\n" + log_tails());
  }
  return value_of(method, path, answer);
}

std::unique_ptr<WindowSession> DesktopDriver::open_window() {
  std::string first;
  if (auto window = start_session(first)) return window;
  // A fresh driver on fresh ports, and a fresh display if the last one ended.
  stop_driver();
  if (!ended(xvfb_pid_).empty()) start_display();
  start_driver();
  std::string second;
  if (auto window = start_session(second)) return window;
  throw std::runtime_error("the program's window did not open, twice.\nFirst try: " + first +
                           "\nSecond try, with a fresh driver and program: " + second);
}

std::unique_ptr<WindowSession> DesktopDriver::start_session(std::string& failure) {
  program_log_ = dir_ / ("program-" + std::to_string(++runs_) + ".log");
  std::vector<std::string> env = env_;
  env.push_back("DISPLAY=" + display_);
  env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(automation_port_));
  // What the driver sets for a program it starts itself.
  env.push_back("GTK_OVERLAY_SCROLLING=1");
  pid_t program = -1;
  {
    LogFile log(program_log_);
    program = spawn_process({(build_dir() / program_).string(), "--automation"}, env, -1, log.fd, log.fd);
  }
  // The program stays unreaped until the session has it: an ended one is found by the watch.
  std::string program_end;
  const auto watch = [&]() -> std::string {
    if (program_end = ended(program); !program_end.empty()) return "the program ended (" + program_end + ")";
    std::ifstream log(program_log_);
    for (std::string line; std::getline(log, line);) {
      if (line.find(kPortTaken) != std::string::npos) return "the program could not serve the driver: " + line;
    }
    if (const std::string end = ended(driver_pid_); !end.empty()) {
      driver_pid_ = -1;
      return "WebKitWebDriver ended (" + end + ")";
    }
    return "";
  };
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"timeouts", {{"script", std::chrono::duration_cast<milliseconds>(kScriptLimit).count()}}}}}}}};
  const auto answer =
      http("POST", "http://127.0.0.1:" + std::to_string(port_) + "/session", capabilities.dump(), kSessionStart, watch);
  std::string reason = answer.stopped;
  if (reason.empty() && answer.status == 0) {
    reason = "no answer from WebKitWebDriver for POST /session within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSessionStart).count()) + " s";
  }
  if (reason.empty()) {
    try {
      const json session = value_of("POST", "/session", answer);
      return std::make_unique<WindowSession>(*this, session.at("sessionId").get<std::string>(), program);
    } catch (const std::exception& e) { reason = e.what(); }
  }
  failure = reason + "\n" + log_tails();
  if (program_end.empty()) stop_process(program);
  return nullptr;
}

WindowSession::WindowSession(DesktopDriver& driver, std::string id, pid_t program)
    : driver_(driver), id_(std::move(id)), program_pid_(program) {}

WindowSession::~WindowSession() { close(); }

bool WindowSession::close() {
  if (is_closed_) return false;
  is_closed_ = true;
  // The driver attached to a running program leaves it running when the session ends; closing
  // the window ends it (the view's close signal destroys the window).
  for (const std::string& path : {"/session/" + id_ + "/window", "/session/" + id_}) {
    try {
      driver_.request("DELETE", path, nullptr);
    } catch (const std::exception&) {
      // The window or the program may be gone already; the wait below settles it.
    }
  }
  int status = 0;
  const auto deadline = steady_clock::now() + kPatience;
  while (waitpid(program_pid_, &status, WNOHANG) == 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (waitpid(program_pid_, &status, WNOHANG) == 0) {
    kill(program_pid_, SIGKILL);
    waitpid(program_pid_, &status, 0);
    return false;
  }
  return WIFEXITED(status);
}

json WindowSession::call(const std::string& method, const std::string& path, const json& body) {
  return driver_.request(method, "/session/" + id_ + path, body);
}

json WindowSession::execute(const std::string& script, const json& args) {
  return call("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

json WindowSession::execute_async(const std::string& script, const json& args) {
  return call("POST", "/execute/async", {{"script", script}, {"args", args}});
}

json WindowSession::await_value(const std::string& expression, const json& args) {
  return execute_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.resolve().then(() => (" +
          expression +
          ")).then("
          "  (value) => done({value: value === undefined ? null : value}),"
          "  (error) => done({rejected: error, type: typeof error}));",
      args);
}

json WindowSession::poll(const std::string& expression, const json& args) {
  return execute_async(
      "const done = arguments[arguments.length - 1];"
      "const end = Date.now() + " +
          std::to_string(std::chrono::duration_cast<milliseconds>(kPatience).count()) +
          ";"
          "const check = () => { let value;"
          "  try { value = (" +
          expression +
          "); } catch (error) { return done({thrown: String(error)}); }"
          "  (value || Date.now() > end) ? done({value: value === undefined ? null : value}) : setTimeout(check, 20); "
          "};"
          "check();",
      args);
}

void WindowSession::navigate(const std::string& url) { call("POST", "/url", {{"url", url}}); }

void WindowSession::reload() { call("POST", "/refresh", json::object()); }

std::string WindowSession::find(const std::string& selector, const std::string& strategy) {
  // The W3C reference of an element inside a returned object.
  constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
  const auto deadline = steady_clock::now() + kPatience;
  do {
    const json found = call("POST", "/elements", {{"using", strategy}, {"value", selector}});
    if (!found.empty()) return found.front().at(kElementKey).get<std::string>();
    std::this_thread::sleep_for(50ms);
  } while (steady_clock::now() < deadline);
  throw std::runtime_error("no element matches " + selector);
}

void WindowSession::type_into(const std::string& element, const std::string& text) {
  call("POST", "/element/" + element + "/value", {{"text", text}});
}

void WindowSession::click(const std::string& element) {
  call("POST", "/element/" + element + "/click", json::object());
}

std::string WindowSession::url() { return call("GET", "/url", nullptr).get<std::string>(); }

json WindowSession::window_rect() { return call("GET", "/window/rect", nullptr); }

std::string WindowSession::screenshot_png() {
  // Two animation frames: the first may still show the frame before the last change.
  execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  auto png = base64_decode(call("GET", "/screenshot", nullptr).get<std::string>());
  if (!png) throw std::runtime_error("screenshot is not base64");
  return *png;
}

}  // namespace pellucor::testing
