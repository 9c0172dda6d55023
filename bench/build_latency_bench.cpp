// The real page in the real window under Xvfb (pellucor-automation-page driven by WebKitWebDriver,
// the generated test models) while it builds from generated sent mail: real X clicks (XTest) on
// the page's header during the build, each timed from the moment it was sent to the first frame
// after the page saw it; then the time from a real click on "Review" to the first rows painted;
// then the page's start-up, split into its parts. Prints figures; not a test.
//   cmake --build build -j3 --target build_latency_bench && ./build/bench/build_latency_bench [mails]
//
// The page takes its mail only from a signed-in provider, so the bench first reads the mbox with
// `ingest_mbox` through the page's bridge and then calls the build's nine commands with the same
// arguments, in the same order, as the build screen does. Times on both sides are wall-clock
// milliseconds (the page's performance.timeOrigin + performance.now()), on one machine.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail_corpus.h"
#include "support/desktop_session.h"
#include "support/models.h"
#include "support/paths.h"

namespace {

using nlohmann::json;
using pellucor::testing::DesktopDriver;
using pellucor::testing::WindowSession;
using namespace std::chrono_literals;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Records, for every mouse press the page sees, when it saw it and when the next frame was done
// (after the frame's callbacks, a message task: the frame's own work has run by then).
constexpr const char* kClickRecorder = R"(
  const clock = () => performance.timeOrigin + performance.now();
  window.__clicks = [];
  document.addEventListener('mousedown', () => {
    const seen = clock();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => window.__clicks.push({seen, painted: clock()});
      channel.port2.postMessage(0);
    });
  }, true);)";

// The build screen's commands, in its order and with its arguments, after the mail was read;
// `rounds` builds one after the other, for more clicks per run.
constexpr const char* kBuild = R"(
  const [path, rounds] = arguments;
  const clock = () => performance.timeOrigin + performance.now();
  const ipc = window.__PELLUCOR_IPC__;
  window.__build = {done: false, error: null, steps: []};
  (async () => {
    try {
      const emails = await ipc.invoke('ingest_mbox', {path});
      window.__build.ingested = emails.length;
      window.__build.ready = true;
      while (!window.__build.go) await new Promise((r) => setTimeout(r, 20));
      const steps = [['check_ner_model_status', {}], ['check_model_status', {}], ['set_raw_emails', {emails}],
        ['update_settings', {nerEnabled: true}], ['scrub_emails', {}, {discardValue: true}], ['deduplicate_emails', {}],
        ['embed_emails', {}], ['cluster_emails', {}], ['classify_emails', {jobTitle: 'Engineer', industry: null}]];
      for (let round = 0; round < rounds; ++round) {
        for (const [name, args, options] of steps) {
          const start = clock();
          await ipc.invoke(name, args, options);
          window.__build.steps.push({name, start, end: clock()});
        }
      }
    } catch (e) {
      window.__build.error = String(e);
    }
    window.__build.done = true;
  })();
  return true;)";

// A condition polled through the driver; bounded.
json wait_for(WindowSession& window, const std::string& expression, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    json value = window.execute("return (" + expression + ");");
    if (!value.is_null() && value != false) return value;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("timed out waiting for " + expression);
}

class Mouse {
 public:
  explicit Mouse(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
  }
  ~Mouse() { XCloseDisplay(display_); }
  struct Point {
    int x, y;
  };
  // A point of the element on screen, `at` of its width from the left and half its height down;
  // the window has no frame (no window manager).
  static Point point_of(WindowSession& window, const std::string& css, double at = 0.5) {
    const json rect = window.window_rect();
    const json box = window.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {x: r.x + r.width * arguments[1], y: r.y + r.height / 2};",
        json::array({css, at}));
    return {rect.value("x", 0) + static_cast<int>(box.value("x", 0.0)),
            rect.value("y", 0) + static_cast<int>(box.value("y", 0.0))};
  }
  void move_to(Point point) {
    XTestFakeMotionEvent(display_, -1, point.x, point.y, CurrentTime);
    XSync(display_, False);
  }
  // Sends a press and a release; the wall-clock time just before.
  double click() {
    const double sent = now_ms();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return sent;
  }

 private:
  Display* display_;
};

void install_models(const DesktopDriver& driver) {
  const auto models = driver.data_home() / "com.pellucor" / "models";
  for (const auto& [model, folder] : {std::pair{"embed_plain", "minilm-l6-v2"}, std::pair{"ner_plain", "ner"}}) {
    std::filesystem::create_directories(models / folder);
    pellucor::testing::copy_model_file(model, "model.onnx", models / folder);
    pellucor::testing::copy_model_file(model, "tokenizer.json", models / folder);
  }
}

void write_mbox(const std::filesystem::path& path, int count) {
  std::ofstream out(path, std::ios::binary);
  pellucor::corpus::MailCorpus corpus(42);
  const std::string sender = corpus.sender_address();
  for (int i = 0; i < count; ++i) out << pellucor::corpus::MailCorpus::to_mbox(corpus.next(), sender);
}

void build_with_clicks(DesktopDriver& driver, WindowSession& window, const std::filesystem::path& mbox, int count,
                       int rounds) {
  Mouse mouse(driver.display());
  window.execute(kClickRecorder);
  window.execute(kBuild, json::array({mbox.string(), rounds}));
  wait_for(window, "window.__build.ready || window.__build.error", 600s);
  std::printf("mails read: %d (of %d)\n", window.execute("return window.__build.ingested || 0").get<int>(), count);

  // Clicks alternate between two points of the header far apart, so that no two make a double
  // click.
  const Mouse::Point points[] = {Mouse::point_of(window, "header.header", 0.3),
                                 Mouse::point_of(window, "header.header", 0.7)};
  const auto click_header = [&mouse, &points](int i) {
    mouse.move_to(points[i % 2]);
    return mouse.click();
  };
  // The same clicks with nothing running, for reference.
  std::this_thread::sleep_for(1s);
  std::vector<double> idle_sent;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(150ms);
    idle_sent.push_back(click_header(i));
  }
  std::this_thread::sleep_for(300ms);
  const json idle = window.execute("return window.__clicks.splice(0);");
  std::vector<double> idle_latencies;
  for (std::size_t i = 0; i < std::min(idle.size(), idle_sent.size()); ++i) {
    idle_latencies.push_back(idle[i]["painted"].get<double>() - idle_sent[i]);
  }
  if (std::getenv("BENCH_VERBOSE")) {
    for (std::size_t i = 0; i < idle_latencies.size(); ++i) {
      std::printf("  idle click %zu: seen %.1f, painted %.1f ms after sending\n", i,
                  idle[i]["seen"].get<double>() - idle_sent[i], idle_latencies[i]);
    }
  }
  std::printf("click to next frame, idle, %zu of %zu clicks seen: max %.1f ms, median %.1f ms\n", idle.size(),
              idle_sent.size(), percentile(idle_latencies, 1.0), percentile(idle_latencies, 0.5));

  std::vector<double> sent;
  window.execute("window.__build.go = true;");
  // One click about every 150 ms (a small spread, so clicks do not lock step with the page's
  // timers), checking for the end every tenth click; bounded by 15 minutes.
  const auto limit = std::chrono::steady_clock::now() + 15min;
  for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(130 + (i * 37) % 41));
    sent.push_back(click_header(i));
    if (i % 10 == 9 && window.execute("return window.__build.done").get<bool>()) break;
  }
  std::this_thread::sleep_for(500ms);
  const json build = window.execute("return window.__build;");
  if (!build["error"].is_null()) std::printf("build failed: %s\n", build["error"].dump().c_str());
  const json clicks = window.execute("return window.__clicks;");
  if (clicks.size() != sent.size()) {
    std::printf("clicks sent %zu, seen by the page %zu: latencies unreliable\n", sent.size(), clicks.size());
  }
  std::vector<double> latencies;
  for (std::size_t i = 0; i < std::min(sent.size(), clicks.size()); ++i) {
    latencies.push_back(clicks[i]["painted"].get<double>() - sent[i]);
  }
  // Per command over the rounds: its time and the clicks sent while it ran.
  struct StepFigures {
    double ms = 0, slowest = 0;
    int clicks = 0;
  };
  std::vector<std::pair<std::string, StepFigures>> figures;
  for (const json& step : build["steps"]) {
    const std::string name = step["name"];
    auto found = std::find_if(figures.begin(), figures.end(), [&name](const auto& f) { return f.first == name; });
    if (found == figures.end()) found = figures.insert(figures.end(), {name, StepFigures{}});
    found->second.ms += step["end"].get<double>() - step["start"].get<double>();
    for (std::size_t i = 0; i < latencies.size(); ++i) {
      if (sent[i] >= step["start"].get<double>() && sent[i] < step["end"].get<double>()) {
        found->second.slowest = std::max(found->second.slowest, latencies[i]);
        ++found->second.clicks;
      }
    }
  }
  std::printf("build steps, %d rounds (ms per round), with the slowest click sent during each:\n", rounds);
  for (const auto& [name, f] : figures) {
    std::printf("  %-24s %8.0f   clicks %3d, slowest %6.1f ms\n", name.c_str(), f.ms / rounds, f.clicks, f.slowest);
  }
  if (!latencies.empty()) {
    // Where the slowest click waited: before the page had it (the window's main thread or the
    // page's busy), or between the page having it and its frame.
    const auto slowest = std::max_element(latencies.begin(), latencies.end()) - latencies.begin();
    const double seen = clicks[slowest]["seen"].get<double>() - sent[slowest];
    std::printf("slowest click: the page had it after %.1f ms, its frame %.1f ms later\n", seen,
                latencies[slowest] - seen);
  }
  std::printf("click to next frame during the build, %zu clicks: max %.1f ms, median %.1f ms, p90 %.1f ms\n",
              latencies.size(), percentile(latencies, 1.0), percentile(latencies, 0.5), percentile(latencies, 0.9));
}

// A fresh load with a completed build in the saved progress, then a real click on "Review".
double review_after_click(WindowSession& window, Mouse& mouse, int count) {
  const json progress = {
      {"profile", {{"name", "Bench"}, {"email", "bench@example.org"}}},
      {"connectedAccounts",
       json::array(
           {{{"provider", "gmail"}, {"email", "bench@example.org"}, {"status", "connected"}, {"emailCount", count}}})},
      {"projectId", nullptr},
      {"buildComplete", true},
      {"pellucorResult", nullptr}};
  window.execute("localStorage.setItem('pellucor-progress', arguments[0]);", json::array({progress.dump()}));
  window.navigate("pellucor://localhost/");
  wait_for(window, "document.querySelector('a.nav-item[href=\"/review\"]') !== null", 30s);
  window.execute(R"(
    const clock = () => performance.timeOrigin + performance.now();
    window.__rows = null;
    const observer = new MutationObserver(() => {
      if (!document.querySelector('.review-list > *')) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { window.__rows = clock(); };
        channel.port2.postMessage(0);
      });
    });
    observer.observe(document.body, {childList: true, subtree: true});)");
  mouse.move_to(Mouse::point_of(window, "a.nav-item[href=\"/review\"]"));
  const double sent = mouse.click();
  const double shown = wait_for(window, "window.__rows", 120s).get<double>();
  return shown - sent;
}

// Start-up of the real page, split: the start of the program's process, the program
// up to the page's navigation (GTK, the web view, the web process), the page's files and script
// up to DOMContentLoaded, and the first render up to the first frame with the page's content.
void startup_split(int runs) {
  std::vector<double> total, to_process, program_part, page_load, first_render;
  std::vector<std::string> env;
  if (const char* extra = std::getenv("BENCH_PROGRAM_ENV")) env.push_back(extra);
  DesktopDriver driver(env, "pellucor-automation-page");
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int i = 0; i < runs; ++i) {
    const double start = now_ms();
    auto window = driver.open_window();
    const json page = window->execute_async(R"(
      const done = arguments[0];
      const wait = () => document.querySelector('[data-testid=sidebar-title]')
        ? (window.__shown = performance.now(), requestAnimationFrame(() => { window.__raf1 = performance.now(); requestAnimationFrame(() => {
            const nav = performance.getEntriesByType('navigation')[0];
            done({origin: performance.timeOrigin, dcl: nav.domContentLoadedEventEnd, painted: performance.now(), shown: window.__shown, raf1: window.__raf1, fcp: performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]), resp: nav.responseEnd, domInteractive: nav.domInteractive});
          }); }))
        : setTimeout(wait, 5);
      wait();)");
    // The process start from /proc (clock ticks since boot) turned into wall-clock time.
    std::ifstream stat("/proc/" + std::to_string(window->program_pid()) + "/stat");
    std::string line;
    std::getline(stat, line);
    double started = 0;
    if (const auto close = line.rfind(')'); close != std::string::npos) {
      std::istringstream fields(line.substr(close + 2));
      std::string field;
      for (int f = 0; f < 20 && fields >> field; ++f) {}
      double uptime = 0;
      std::ifstream("/proc/uptime") >> uptime;
      started = now_ms() - uptime * 1000 + std::stod(field) / ticks * 1000;
    }
    if (std::getenv("BENCH_VERBOSE")) std::printf("%s\n", page.dump().c_str());
    const double origin = page["origin"].get<double>();
    total.push_back(origin + page["painted"].get<double>() - start);
    to_process.push_back(started - start);
    program_part.push_back(origin - started);
    page_load.push_back(page["dcl"].get<double>());
    first_render.push_back(page["painted"].get<double>() - page["dcl"].get<double>());
    window->close();
  }
  std::printf("start-up of the real page, %d runs (medians; process start has 10 ms resolution):\n", runs);
  std::printf("  session request to first frame  %6.0f ms (min %.0f)\n", percentile(total, 0.5), percentile(total, 0));
  std::printf("  up to the program's process     %6.0f ms\n", percentile(to_process, 0.5));
  std::printf("  program, up to navigation       %6.0f ms\n", percentile(program_part, 0.5));
  std::printf("  page files and script to DCL    %6.0f ms\n", percentile(page_load, 0.5));
  std::printf("  first render to first frame     %6.0f ms\n", percentile(first_render, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool only_startup = argc > 2 && std::string(argv[2]) == "--startup";
  const int rounds = argc > 2 && !only_startup ? std::atoi(argv[2]) : 3;
  if (!only_startup) {
    pellucor::testing::TempDir dir;
    const auto mbox = dir / "sent.mbox";
    write_mbox(mbox, count);
    DesktopDriver driver({}, "pellucor-automation-page");
    install_models(driver);
    auto window = driver.open_window();
    wait_for(*window, "document.querySelector('[data-testid=sidebar-title]') !== null", 30s);
    build_with_clicks(driver, *window, mbox, count, rounds);
    Mouse mouse(driver.display());
    std::vector<double> reviews;
    for (int i = 0; i < 3; ++i) reviews.push_back(review_after_click(*window, mouse, count));
    std::printf("click on Review to rows painted, %d mails: %.0f, %.0f, %.0f ms\n", count, reviews[0], reviews[1],
                reviews[2]);
  }
  startup_split(5);
  return 0;
}
