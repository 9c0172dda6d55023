#include "support/desktop_session.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "support/process.h"

namespace pellucor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A loopback port nobody holds right now (the driver takes a port number, not a socket). It
// comes from below the kernel's ephemeral range: other tests' servers bind port 0 and their
// clients get ephemeral ports, and either could take an ephemeral port before the driver binds.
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

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTP exchange; status 0 when the connection failed.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);  // a session start on a loaded machine
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {status, answer};
}

// The children of `parent` whose command name starts with `name` (Linux cuts names at 15 bytes).
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && name.compare(0, comm.size(), comm) == 0) found.push_back(std::stoi(pid_text));
  }
  return found;
}

bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

}  // namespace

DesktopDriver::DesktopDriver(std::vector<std::string> extra_env, std::string program) : program_(std::move(program)) {
  data_home_ = dir_ / "data";
  config_home_ = dir_ / "config";
  for (const auto& dir : {data_home_, config_home_, dir_ / "cache", dir_ / "runtime"}) {
    std::filesystem::create_directories(dir);
  }
  chmod((dir_ / "runtime").c_str(), 0700);
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);

  // Xvfb picks a free display itself and writes its number to the descriptor it is given.
  Pipe display;
  xvfb_pid_ = spawn_process({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, env, -1,
                            display.write_end);
  const std::string number = read_line_within(display.read_end, 20s);
  if (number.empty()) {
    stop_process(xvfb_pid_);
    throw std::runtime_error("Xvfb did not report a display");
  }

  display_ = ":" + number;
  env.push_back("DISPLAY=" + display_);
  env.push_back("HOME=" + dir_.path().string());
  env.push_back("XDG_DATA_HOME=" + data_home_.string());
  env.push_back("XDG_CONFIG_HOME=" + config_home_.string());
  env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GDK_BACKEND=x11");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  port_ = free_port();
  driver_pid_ = spawn_process({"WebKitWebDriver", "--port=" + std::to_string(port_)}, env, -1, -1);
  for (int i = 0; i < 200; ++i) {
    const auto [status, body] = http("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "");
    if (status == 200) return;
    std::this_thread::sleep_for(50ms);
  }
  stop_process(driver_pid_);
  stop_process(xvfb_pid_);
  throw std::runtime_error("WebKitWebDriver did not answer");
}

DesktopDriver::~DesktopDriver() {
  stop_process(driver_pid_);
  stop_process(xvfb_pid_);
}

json DesktopDriver::request(const std::string& method, const std::string& path, const json& body) {
  const auto [status, text] =
      http(method, "http://127.0.0.1:" + std::to_string(port_) + path, body.is_null() ? "" : body.dump());
  if (status == 0) throw std::runtime_error("no answer from WebKitWebDriver for " + method + " " + path);
  json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) {
    throw std::runtime_error("unexpected answer to " + method + " " + path + ": " + text);
  }
  if (status != 200) {
    throw std::runtime_error(method + " " + path + ": " + answer["value"].value("error", "") + ": " +
                             answer["value"].value("message", ""));
  }
  return answer["value"];
}

std::unique_ptr<WindowSession> DesktopDriver::open_window() {
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", (build_dir() / program_).string()}, {"args", json::array({"--automation"})}}}}}}}};
  const json session = request("POST", "/session", capabilities);
  return std::make_unique<WindowSession>(*this, session.at("sessionId").get<std::string>());
}

WindowSession::WindowSession(DesktopDriver& driver, std::string id) : driver_(driver), id_(std::move(id)) {
  const auto programs = children_named(driver_.pid(), std::filesystem::path(driver_.program()).filename().string());
  if (programs.size() == 1) program_pid_ = programs.front();
}

WindowSession::~WindowSession() { close(); }

bool WindowSession::close() {
  if (is_closed_) return false;
  is_closed_ = true;
  try {
    driver_.request("DELETE", "/session/" + id_, nullptr);
  } catch (const std::exception&) {
    // The window may be gone already; the PID check below settles it.
  }
  if (program_pid_ <= 0) return false;
  for (int i = 0; i < 100 && is_running(program_pid_); ++i) std::this_thread::sleep_for(50ms);
  if (!is_running(program_pid_)) return true;
  kill(program_pid_, SIGKILL);
  return false;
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

void WindowSession::navigate(const std::string& url) { call("POST", "/url", {{"url", url}}); }

void WindowSession::reload() { call("POST", "/refresh", json::object()); }

std::string WindowSession::find(const std::string& selector, const std::string& strategy) {
  // The W3C reference of an element inside a returned object.
  constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
  for (int i = 0; i < 200; ++i) {
    const json found = call("POST", "/elements", {{"using", strategy}, {"value", selector}});
    if (!found.empty()) return found.front().at(kElementKey).get<std::string>();
    std::this_thread::sleep_for(50ms);
  }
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
