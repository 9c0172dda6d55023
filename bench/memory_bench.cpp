// Peak memory of the desktop program on large inputs: `ingest_mbox` of generated mailboxes and of
// a file of zero bytes, `fs.write_file` of pseudo-random data, argument texts the strict reader
// must walk whole (`get_app_config` with a long run of line feeds, passing and then failing at
// its end; `get_cluster_labels` with a long list of tiny unknown members), and a model download
// of an oversized tokenizer.json. Each case runs in a process of its own, so one case's peak
// never hides another's:
//   core      a forked child with the application core and the IPC bridge, as the shell wires
//             them (dispatcher, reply, envelope); its peak is the child's maximum resident set size;
//   window    the real window (pellucor-automation under Xvfb, driven by WebKitWebDriver), a fresh
//             program per case, the call made in the page; its peak is the program's VmHWM. The
//             argument texts of the reader cases cannot come from the page's JSON.stringify, so
//             those run in the core mode only;
//   download  a forked child fetching a tokenizer.json (with its content check, default transfer
//             settings) from a loopback hub in the parent, once with its length announced and once
//             chunked; its peak is the child's maximum resident set size.
// Prints size, time, peak and peak / size per case (the window mode also the program's peak
// before the call and the growth above it); the core mode also prints a hash of the
// envelope (the records' random ids left out), which must not change when the code changes.
//   reload  (only when named) the real window's resident set (VmRSS, once settled): idle, halfway
//           through a long argument text, after a reload there; then holding a long answer whose
//           first piece the page took, and after a reload there.
// Not a test.
//   cmake --build build -j3 --target memory_bench && ./build/bench/memory_bench [core|window|download|reload]...
// Sizes in MB: PELLUCOR_BENCH_MBOX_MB (default "100,400"), PELLUCOR_BENCH_ZEROS_MB (2048),
// PELLUCOR_BENCH_WRITE_MB (400), PELLUCOR_BENCH_SPACE_MB (50), PELLUCOR_BENCH_MEMBERS_MB (100),
// PELLUCOR_BENCH_TOKENIZER_MB (100), PELLUCOR_BENCH_RELOAD_ARGUMENT_MB (300),
// PELLUCOR_BENCH_RELOAD_ANSWER_MB (80); 0 or empty leaves the case out. PELLUCOR_BENCH_PROGRAM
// names another test executable for the window and reload modes (an absolute path, or a name in the
// build folder), to compare builds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/base64.h"
#include "mail_corpus.h"
#include "pipeline/model_download.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins/fs.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/models.h"
#include "support/paths.h"
#include "support/run_awaitable.h"

namespace {

// The test executable named by PELLUCOR_BENCH_PROGRAM, or null for the build's own.
const char* bench_program() {
  const char* program = std::getenv("PELLUCOR_BENCH_PROGRAM");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellucor;

constexpr std::size_t kMB = 1000 * 1000;

// How a case's argument text is made.
enum class Args : std::uint8_t {
  Path,            // {"path": input}
  WriteData,       // {"path": input, "data": `bytes` of data in base64}
  LineFeeds,       // {} and `bytes` line feeds
  LineFeedsThenX,  // the same and then "x", which fails the read at the very end
  UnknownMembers,  // {"a":0,"a":0,...} of `bytes` bytes
};

struct Case {
  std::string label;
  std::string command;  // "ingest_mbox", "fs.write_file", "get_app_config", "get_cluster_labels"
  fs::path input;       // the mailbox, or the file to write
  std::size_t bytes;    // the mailbox's size, the data's, or the argument text's
  Args args = Args::Path;
};

std::vector<std::size_t> sizes_from_env(const char* name, const char* fallback) {
  const char* text = std::getenv(name);
  std::stringstream list(text ? text : fallback);
  std::vector<std::size_t> sizes;
  for (std::string item; std::getline(list, item, ',');) {
    if (!item.empty() && std::stoul(item) > 0) sizes.push_back(std::stoul(item) * kMB);
  }
  return sizes;
}

// Generated sent mail until `bytes` are written; the number of mails.
std::size_t write_mailbox(const fs::path& path, std::size_t bytes) {
  corpus::MailCorpus corpus(42);
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0, count = 0;
  while (written < bytes) {
    const std::string entry = corpus::MailCorpus::to_mbox(corpus.next(), corpus.sender_address());
    out << entry;
    written += entry.size();
    ++count;
  }
  return count;
}

void write_zeros(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(kMB, '\0');
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

// The argument text the page sends for `fs.write_file`: `bytes` pseudo-random bytes in base64,
// encoded a chunk at a time (chunks of a multiple of 3 bytes concatenate to the whole encoding).
std::string write_file_args(const std::string& path, std::size_t bytes) {
  std::string args = json{{"path", path}}.dump();
  args.pop_back();
  args += R"(,"data":")";
  args.reserve(args.size() + (bytes + 2) / 3 * 4 + 2);
  std::uint64_t state = 42;
  std::string chunk;
  for (std::size_t done = 0; done < bytes;) {
    chunk.resize(std::min<std::size_t>(3 << 16, bytes - done));
    for (char& c : chunk) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<char>(state >> 56);
    }
    args += base64_encode(chunk);
    done += chunk.size();
  }
  args += "\"}";
  return args;
}

std::string reader_args(Args shape, std::size_t bytes) {
  std::string args;
  args.reserve(bytes + 2);
  if (shape == Args::UnknownMembers) {
    args = "{";
    while (args.size() + 12 <= bytes) args += R"("a":0,)";
    args += R"("a":0})";
    return args;
  }
  args = "{}";
  args.append(bytes - 2, '\n');
  if (shape == Args::LineFeedsThenX) args += 'x';
  return args;
}

std::string case_args(const Case& c) {
  switch (c.args) {
    case Args::Path: return json{{"path", c.input.string()}}.dump();
    case Args::WriteData: return write_file_args(c.input.string(), c.bytes);
    default: return reader_args(c.args, c.bytes);
  }
}

// FNV-1a over the envelope, fed a piece at a time, skipping every `"id":"` and the value after it
// (a fresh UUID per record).
class EnvelopeHash {
 public:
  void add(std::string_view piece) {
    pending_ += piece;
    consume(false);
  }
  std::uint64_t finish() {
    consume(true);
    return hash_;
  }

 private:
  static constexpr std::string_view kId = R"("id":")";

  void consume(bool last) {
    std::size_t i = 0;
    for (; i < pending_.size(); ++i) {
      const char c = pending_[i];
      if (skipping_) {
        if (c != '"') continue;
        skipping_ = false;
      } else if (c == '"') {
        if (!last && pending_.size() - i < kId.size()) break;  // perhaps the start of a key
        if (pending_.compare(i, kId.size(), kId) == 0) {
          skipping_ = true;
          i += kId.size() - 1;
          continue;
        }
      }
      hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    pending_.erase(0, i);
  }

  std::string pending_;
  bool skipping_ = false;
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// ---- core: the application core and the bridge in a child process --------------------------

// Runs in the child: one call through the bridge; writes "seconds reply_bytes hash" to `out`.
void run_core_case(const Case& c, int out) {
  app::App core(AppConfig{}, nullptr, app::AppOptions{});
  shell::SavedPaths saved;
  saved.add(c.input.string());
  shell::FacilityTable facilities;
  facilities.emplace(std::string(shell::kWriteFileName),
                     shell::make_write_file_facility(saved, [&core](std::function<void()> fn) {
                       asio::post(core.runtime().blocking_pool(), std::move(fn));
                     }));
  shell::IpcBridge bridge(core, std::move(facilities), shell::OriginPolicy({"pellucor://localhost"}),
                          [](std::function<void()> fn) { fn(); });
  std::string args = case_args(c);
  // Answers come as the page gets them, a long one in pieces that are asked for one by one.
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<std::string> latest;
  const shell::AnswerFn answer = [&](std::string text) {
    std::lock_guard lock(mutex);
    latest = std::move(text);
    arrived.notify_one();
  };
  auto next_answer = [&] {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return latest.has_value(); });
    std::string text = std::move(*latest);
    latest.reset();
    return text;
  };
  const auto t0 = std::chrono::steady_clock::now();
  bridge.handle("pellucor://localhost/", shell::call_message(c.command, std::move(args)), answer);
  // Hashed as it arrives, so the figure holds no reassembled copy.
  EnvelopeHash hash;
  std::size_t size = 0;
  for (std::string text = next_answer();; text = next_answer()) {
    const bool is_piece = text.starts_with('\x01');
    const std::size_t start = is_piece ? text.find('\x01', 1) + 1 : text.starts_with('\x02') ? 1 : 0;
    hash.add(std::string_view(text).substr(start));
    size += text.size() - start;
    if (!is_piece) break;
    bridge.handle("pellucor://localhost/", shell::next_piece_message(text.substr(1, start - 2)), answer);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  dprintf(out, "%.3f %zu %016llx\n", seconds, size, static_cast<unsigned long long>(hash.finish()));
  _exit(0);  // the core's threads are abandoned as in the program
}

void core_mode(const std::vector<Case>& cases) {
  std::printf("core (dispatcher + bridge in a child process)\n");
  for (const Case& c : cases) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) run_core_case(c, out[1]);
    close(out[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = 0;
    std::size_t reply = 0;
    char hash[32] = "-";
    std::sscanf(line.c_str(), "%lf %zu %31s", &seconds, &reply, hash);
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    std::printf("  %-22s %8.1f MB  %7.2f s  peak %8.1f MB  %5.2fx  envelope %8.1f MB  hash %s%s\n", c.label.c_str(),
                c.bytes / 1e6, seconds, peak / 1e6, peak / static_cast<double>(c.bytes), reply / 1e6, hash,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (child failed)");
    std::fflush(stdout);
  }
}

// ---- window: the real program ----------------------------------------------------------------

std::size_t high_water_mark(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

void window_mode(const std::vector<Case>& cases, const fs::path& write_target) {
  const char* program = bench_program();
  std::printf("window (%s under Xvfb, one program per case)\n", program ? program : "pellucor-automation");
  testing::DesktopDriver driver({"PELLUCOR_AUTOMATION_SAVE_ANSWER=" + write_target.string()},
                                program ? program : "pellucor-automation");
  for (const Case& c : cases) {
    if (c.args != Args::Path && c.args != Args::WriteData) continue;
    auto window = driver.open_window();
    const double idle = static_cast<double>(high_water_mark(window->program_pid()));
    if (c.command == "fs.write_file") {
      window->await_value("window.__PELLUCOR_IPC__.invoke('dialog.save', {defaultPath: 'out.bin'})");
    }
    // The call is started, then polled for, so no WebDriver exchange waits on a long call.
    window->execute(
        "const [command, path, bytes] = arguments; window.__bench = null; const t0 = performance.now();"
        "const args = command === 'ingest_mbox' ? {path} : {path, data: 'QUJD'.repeat(bytes / 3)};"
        "window.__PELLUCOR_IPC__.invoke(command, args).then("
        "  (v) => { window.__bench = {ms: performance.now() - t0, count: Array.isArray(v) ? v.length : 0}; },"
        "  (e) => { window.__bench = {ms: performance.now() - t0, error: String(e)}; });",
        json::array({c.command, c.command == "ingest_mbox" ? c.input.string() : write_target.string(), c.bytes}));
    json outcome;
    for (int i = 0; i < 2400 && (outcome = window->execute("return window.__bench")).is_null(); ++i) {
      std::this_thread::sleep_for(500ms);
    }
    const double peak = static_cast<double>(high_water_mark(window->program_pid()));
    std::printf("  %-22s %8.1f MB  %7.2f s  peak %8.1f MB  %5.2fx  (idle %5.1f MB, above it %5.2fx)  %s\n",
                c.label.c_str(), c.bytes / 1e6, outcome.value("ms", 0.0) / 1000, peak / 1e6,
                peak / static_cast<double>(c.bytes), idle / 1e6, (peak - idle) / static_cast<double>(c.bytes),
                outcome.contains("error") ? outcome["error"].get<std::string>().c_str()
                                          : ("records " + std::to_string(outcome.value("count", 0))).c_str());
    std::fflush(stdout);
    window->close();
  }
}

// ---- download: an oversized tokenizer.json from a loopback hub -------------------------------

// The generated test tokenizer with its vocabulary grown by made-up tokens to about `bytes`: a
// file the tokenizer would load, only far larger than any real one. Short tokens, written without
// white space, as a real vocabulary mostly is, make the most entries per byte.
std::string grown_tokenizer(std::size_t bytes) {
  std::ifstream in(testing::test_model_dir("embed_plain") / "tokenizer.json", std::ios::binary);
  const std::string small((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view vocab_key = "\"vocab\": {";
  const std::size_t at = small.find(vocab_key);
  if (at == std::string::npos) throw std::runtime_error("the generated tokenizer has no vocabulary");
  const std::size_t open = at + vocab_key.size();
  std::string text = small.substr(0, open);
  text.reserve(bytes + small.size());
  // Ids above the generated vocabulary's 150; the token is the id in base 36, after "##" as
  // a word piece continuing a word.
  for (std::uint32_t id = 1000; text.size() + small.size() - open < bytes; ++id) {
    char token[16];
    char* end = std::to_chars(token, token + sizeof token, id, 36).ptr;
    text += "\"##";
    text.append(token, end);
    text += "\":" + std::to_string(id) + ",";
  }
  text.append(small, open);
  return text;
}

// Runs in the child: waits for the hub's port, fetches the file into `folder`; writes
// "seconds outcome" to `out`.
void run_download_case(const std::string& path, const fs::path& folder, int port_in, int out) {
  unsigned short port = 0;
  if (read(port_in, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
  pipeline::DownloadOptions options;
  options.allow_http = true;
  pipeline::DownloadClient client(options);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const auto t0 = std::chrono::steady_clock::now();
  const AppResult<void> result = testing::run_awaitable(pipeline::download_file(
      client, url, folder / "tokenizer.json", nullptr, {pipeline::ContentCheck::Kind::Tokenizer, ""}));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  dprintf(out, "%.3f %s\n", seconds, result ? "written" : result.error().message.c_str());
  _exit(0);
}

void download_mode(const std::vector<std::size_t>& sizes, const fs::path& folder) {
  std::printf("download (tokenizer.json in a child process, the hub in this one)\n");
  for (std::size_t bytes : sizes) {
    for (const bool chunked : {false, true}) {
      // The child is forked before the body exists, so the parent's copy never counts in its peak.
      int port_pipe[2], out[2];
      if (pipe(port_pipe) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
      const pid_t child = fork();
      if (child == 0) {
        close(port_pipe[1]);
        close(out[0]);
        run_download_case("/repo/resolve/main/tokenizer.json", folder, port_pipe[0], out[1]);
      }
      close(port_pipe[0]);
      close(out[1]);
      std::string line;
      double size = 0;
      {
        testing::HttpResponse reply;
        reply.content_type = "application/json";
        reply.body = grown_tokenizer(bytes);
        reply.chunked = chunked;
        size = static_cast<double>(reply.body.size());
        testing::FakeHttpServer hub([&reply](const testing::HttpRequest&) { return reply; });
        const unsigned short port = hub.port();
        if (write(port_pipe[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
          throw std::runtime_error("write");
        }
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
          line.append(buffer, static_cast<std::size_t>(n));
      }
      close(port_pipe[1]);
      close(out[0]);
      int status = 0;
      rusage usage{};
      wait4(child, &status, 0, &usage);
      double seconds = 0;
      int consumed = 0;
      std::sscanf(line.c_str(), "%lf %n", &seconds, &consumed);
      std::string outcome = line.substr(static_cast<std::size_t>(consumed));
      if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
      const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
      std::printf("  tokenizer.json %-9s %8.1f MB  %7.2f s  peak %8.1f MB  %5.2fx  %s%s\n",
                  chunked ? "chunked" : "announced", size / 1e6, seconds, peak / 1e6, peak / size, outcome.c_str(),
                  WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (child failed)");
      std::fflush(stdout);
      fs::remove(folder / "tokenizer.json");
    }
  }
}

// ---- reload: what a document leaves unfinished goes with it ------------------------------------

std::size_t resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// The program's resident set once it has stayed within 1 MB for a second (at most 10 s).
std::size_t settled_resident(pid_t pid) {
  std::size_t last = resident(pid);
  for (int i = 0, still = 0; i < 100 && still < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = resident(pid);
    still = (now > last ? now - last : last - now) < kMB ? still + 1 : 0;
    last = now;
  }
  return last;
}

// The page's argument text in pieces, posted by hand as the bridge script posts it, the call's
// answer left uncollected after its first piece: the bridge then keeps the rest.
constexpr const char* kAnswerKept = R"(
  const [bytes, done] = arguments;
  const post = (message) => window.webkit.messageHandlers.pellucor.postMessage(message);
  const text = JSON.stringify({pad: 'y'.repeat(bytes)});
  const piece = 256 * 1024;
  (async () => {
    const id = JSON.parse(await post({cmd: 'automation.argument_text', piece: text.slice(0, piece), total: text.length})).value;
    let index = 1;
    for (let at = piece; ; at += piece, ++index) {
      if (text.length - at <= piece) {
        const first = await post({cmd: 'automation.argument_text', args: text.slice(at), call: id, index});
        return first.charCodeAt(0) === 1 ? 'kept' : first.slice(0, 200);
      }
      await post({cmd: 'automation.argument_text', piece: text.slice(at, at + piece), call: id, index});
    }
  })().then(done, (e) => done(String(e)));)";

void reload_mode() {
  const auto arguments = sizes_from_env("PELLUCOR_BENCH_RELOAD_ARGUMENT_MB", "300");
  const auto answers = sizes_from_env("PELLUCOR_BENCH_RELOAD_ANSWER_MB", "80");
  const char* program = bench_program();
  std::printf("reload (%s under Xvfb; the program's VmRSS, settled)\n", program ? program : "pellucor-automation");
  testing::DesktopDriver driver({}, program ? program : "pellucor-automation");
  auto window = driver.open_window();
  const pid_t pid = window->program_pid();
  const std::size_t idle = settled_resident(pid);
  std::printf("  idle                                      %8.1f MB\n", idle / 1e6);

  // A long argument, the page reloaded halfway through its pieces.
  for (const std::size_t argument : arguments) {
    window->execute(
        "window.__PELLUCOR_IPC__.invoke('set_raw_emails', {emails: [], pad: 'x'.repeat(arguments[0])})"
        ".catch(() => {});",
        json::array({argument}));
    std::size_t during = 0;
    for (int i = 0; i < 1200 && (during = resident(pid)) < idle + argument / 2; ++i) std::this_thread::sleep_for(50ms);
    std::printf("  %zu MB argument, about half of it sent   %8.1f MB\n", argument / kMB, during / 1e6);
    window->reload();
    const std::size_t after_argument = settled_resident(pid);
    std::printf("  after the reload                          %8.1f MB  (%+.1f MB over idle)\n", after_argument / 1e6,
                (static_cast<double>(after_argument) - static_cast<double>(idle)) / 1e6);
  }

  // A long answer, its first piece taken and the rest left with the bridge.
  for (const std::size_t answer : answers) {
    const json kept = window->execute_async(kAnswerKept, json::array({answer}));
    const std::size_t holding = settled_resident(pid);
    std::printf("  %zu MB answer kept after its first piece   %8.1f MB  (%s)\n", answer / kMB, holding / 1e6,
                kept.dump().c_str());
    window->reload();
    const std::size_t after_answer = settled_resident(pid);
    std::printf("  after the reload                          %8.1f MB  (%+.1f MB over idle)\n", after_answer / 1e6,
                (static_cast<double>(after_answer) - static_cast<double>(idle)) / 1e6);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes(argv + 1, argv + argc);
  if (modes.empty()) modes = {"core", "window", "download"};

  testing::TempDir dir;
  std::vector<Case> cases;
  const bool calls_commands =
      std::ranges::any_of(modes, [](const std::string& m) { return m == "core" || m == "window"; });
  for (std::size_t bytes : sizes_from_env("PELLUCOR_BENCH_MBOX_MB", calls_commands ? "100,400" : "")) {
    const fs::path path = dir.path() / ("mail-" + std::to_string(bytes / kMB) + ".mbox");
    const std::size_t count = write_mailbox(path, bytes);
    cases.push_back({"ingest_mbox " + std::to_string(count) + " mails", "ingest_mbox", path, fs::file_size(path)});
  }
  for (std::size_t bytes : sizes_from_env("PELLUCOR_BENCH_ZEROS_MB", calls_commands ? "2048" : "")) {
    const fs::path path = dir.path() / "zeros.mbox";
    write_zeros(path, bytes);
    cases.push_back({"ingest_mbox zero bytes", "ingest_mbox", path, bytes});
  }
  for (std::size_t bytes : sizes_from_env("PELLUCOR_BENCH_WRITE_MB", calls_commands ? "400" : "")) {
    cases.push_back({"fs.write_file", "fs.write_file", dir.path() / "written.bin", bytes, Args::WriteData});
  }
  for (std::size_t bytes : sizes_from_env("PELLUCOR_BENCH_SPACE_MB", calls_commands ? "50" : "")) {
    cases.push_back({"get_app_config {} LFs", "get_app_config", {}, bytes, Args::LineFeeds});
    cases.push_back({"get_app_config {} LFs x", "get_app_config", {}, bytes, Args::LineFeedsThenX});
  }
  for (std::size_t bytes : sizes_from_env("PELLUCOR_BENCH_MEMBERS_MB", calls_commands ? "100" : "")) {
    cases.push_back({"get_cluster_labels a:0", "get_cluster_labels", {}, bytes, Args::UnknownMembers});
  }
  for (const std::string& mode : modes) {
    if (mode == "core")
      core_mode(cases);
    else if (mode == "window")
      window_mode(cases, dir.path() / "written.bin");
    else if (mode == "download")
      download_mode(sizes_from_env("PELLUCOR_BENCH_TOKENIZER_MB", "100"), dir.path());
    else if (mode == "reload")
      reload_mode();
    else
      std::fprintf(stderr, "unknown mode %s (core, window, download, reload)\n", mode.c_str());
  }
  return 0;
}
