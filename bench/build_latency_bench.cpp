// The real page in the real window under Xvfb (pellucor-automation-page driven by WebKitWebDriver,
// the generated test models) while it builds from generated sent mail: real X clicks (XTest) on
// the page's header during the build, each timed from the moment it was sent to the first frame
// after the page saw it; then the time from a real click on "Review" to the first rows painted;
// then the page's own path from a real click on Build to the first review page, with the gaps
// between the page's animation frames and the clicks' latencies by phase; then the page's
// start-up, split into its parts. Prints figures; not a test.
//   cmake --build build -j3 --target build_latency_bench && ./build/bench/build_latency_bench [mails]
//   ./build/bench/build_latency_bench [mails] --review     # only the path from Build to the review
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
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <optional>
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

// Runs `recorder` ("__recordClicks", "__recordRows" or "__recordFrames") of the recorders the
// benches share (bench/page_recorders.js) in the page.
void record(WindowSession& window, const std::string& recorder) {
  static const std::string recorders =
      pellucor::testing::read_file(pellucor::testing::source_dir() / "bench/page_recorders.js");
  window.execute(recorders + "\nwindow." + recorder + "();");
}

// Reads the mbox with `ingest_mbox` and hands the mail to the page's progress store as a
// provider's fetch would (the store's own dispatch, found in React's fiber tree of the production
// build: the page takes mail from nowhere else). Sets window.__mail to the count, or to an error.
constexpr const char* kLoadMail = R"(
  const [path] = arguments;
  window.__mail = null;
  const progressDispatch = () => {
    const root = document.getElementById('root');
    const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
    const stack = key ? [root[key]] : [];
    for (let n = 0; stack.length > 0 && n < 100000; ++n) {
      const fiber = stack.pop();
      for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
        const state = hook.memoizedState;
        if (state && Array.isArray(state.accumulatedEmails) && hook.queue && hook.queue.dispatch) return hook.queue.dispatch;
      }
      if (fiber.sibling) stack.push(fiber.sibling);
      if (fiber.child) stack.push(fiber.child);
    }
    return null;
  };
  window.__PELLUCOR_IPC__.invoke('ingest_mbox', {path}).then((emails) => {
    const dispatch = progressDispatch();
    if (!dispatch) throw 'the progress store was not found';
    dispatch({type: 'addEmails', emails});
    window.__mail = emails.length;
  }).catch((e) => { window.__mail = 'failed: ' + String(e); });
  return true;)";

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
    return point_of_element(window, "document.querySelector(arguments[0])", css, at);
  }
  // The same for the element a script expression gives (`argument` is its arguments[0]).
  static Point point_of_element(WindowSession& window, const std::string& element, const std::string& argument,
                                double at = 0.5) {
    const json rect = window.window_rect();
    const json box = window.execute("const r = (" + element +
                                        ").getBoundingClientRect();"
                                        "return {x: r.x + r.width * arguments[1], y: r.y + r.height / 2};",
                                    json::array({argument, at}));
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

// The program's extra environment entry from BENCH_PROGRAM_ENV, if any.
std::vector<std::string> program_env() {
  std::vector<std::string> env;
  if (const char* extra = std::getenv("BENCH_PROGRAM_ENV")) env.push_back(extra);
  return env;
}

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

// The same clicks as during the work, with nothing running, for reference; prints their figures.
// Click `i` on the page's header, returning when it was sent: clicks alternate between two points
// far apart, so that no two make a double click.
auto header_clicker(Mouse& mouse, WindowSession& window) {
  const std::array<Mouse::Point, 2> points = {Mouse::point_of(window, "header.header", 0.3),
                                              Mouse::point_of(window, "header.header", 0.7)};
  return [&mouse, points](int i) {
    mouse.move_to(points[i % 2]);
    return mouse.click();
  };
}

template <class Click>
void idle_clicks(WindowSession& window, const Click& click) {
  std::this_thread::sleep_for(1s);
  window.execute("window.__clicks.splice(0);");
  std::vector<double> sent;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(150ms);
    sent.push_back(click(i));
  }
  std::this_thread::sleep_for(300ms);
  const json idle = window.execute("return window.__clicks.splice(0);");
  std::vector<double> latencies;
  for (std::size_t i = 0; i < std::min(idle.size(), sent.size()); ++i) {
    latencies.push_back(idle[i]["painted"].get<double>() - sent[i]);
  }
  if (std::getenv("BENCH_VERBOSE")) {
    for (std::size_t i = 0; i < latencies.size(); ++i) {
      std::printf("  idle click %zu: seen %.1f, painted %.1f ms after sending\n", i,
                  idle[i]["seen"].get<double>() - sent[i], latencies[i]);
    }
  }
  std::printf("click to next frame, idle, %zu of %zu clicks seen: max %.1f ms, median %.1f ms\n", idle.size(),
              sent.size(), percentile(latencies, 1.0), percentile(latencies, 0.5));
}

void build_with_clicks(DesktopDriver& driver, WindowSession& window, const std::filesystem::path& mbox, int count,
                       int rounds) {
  Mouse mouse(driver.display());
  record(window, "__recordClicks");
  window.execute(kBuild, json::array({mbox.string(), rounds}));
  wait_for(window, "window.__build.ready || window.__build.error", 600s);
  std::printf("mails read: %d (of %d)\n", window.execute("return window.__build.ingested || 0").get<int>(), count);

  const auto click_header = header_clicker(mouse, window);
  idle_clicks(window, click_header);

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

// The page's saved progress: signed in to one provider holding `count` mails, the build done or not.
void save_progress(WindowSession& window, int count, bool build_complete) {
  const json progress = {
      {"profile", {{"name", "Bench"}, {"email", "bench@example.org"}, {"role", "Engineer"}}},
      {"connectedAccounts",
       json::array(
           {{{"provider", "gmail"}, {"email", "bench@example.org"}, {"status", "connected"}, {"emailCount", count}}})},
      {"projectId", nullptr},
      {"buildComplete", build_complete},
      {"pellucorResult", nullptr}};
  window.execute("localStorage.setItem('pellucor-progress', arguments[0]);", json::array({progress.dump()}));
}

// A fresh load with a completed build in the saved progress, then a real click on "Review".
double review_after_click(WindowSession& window, Mouse& mouse, int count) {
  save_progress(window, count, true);
  window.navigate("pellucor://localhost/");
  wait_for(window, "document.querySelector('a.nav-item[href=\"/review\"]') !== null", 30s);
  record(window, "__recordRows");
  mouse.move_to(Mouse::point_of(window, "a.nav-item[href=\"/review\"]"));
  const double sent = mouse.click();
  const double shown = wait_for(window, "window.__rows", 120s).get<double>();
  return shown - sent;
}

// The page's own path from a real click on "Build Pellucor (N emails)" to the first review page:
// the build screen's nine commands, the move to /review, loading and pairing the mail and the
// first rows painted, and 2 s after that. Real clicks go to the header about every 150 ms all the
// while. Prints the frame gaps (the page's animation frames) and the clicks' latencies by phase.
void build_to_review(DesktopDriver& driver, WindowSession& window, const std::filesystem::path& mbox, int count) {
  save_progress(window, count, false);
  window.navigate("pellucor://localhost/connect");
  // The build button, enabled, with the label `label`.
  const auto build_button = [](const std::string& label) {
    return "[...document.querySelectorAll('button')].find((b) => !b.disabled && b.textContent === " +
           json(label).dump() + ")";
  };
  // Disabled until the page holds mail.
  wait_for(window,
           "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Build Pellucor (0 emails)')", 30s);
  window.execute(kLoadMail, json::array({mbox.string()}));
  const json mail = wait_for(window, "window.__mail", 600s);
  std::printf("build to review: mails in the page: %s\n", mail.dump().c_str());
  const std::string label = "Build Pellucor (" + std::to_string(count) + " emails)";
  wait_for(window, build_button(label) + " !== undefined", 30s);

  Mouse mouse(driver.display());
  record(window, "__recordClicks");
  const auto click_header = header_clicker(mouse, window);
  idle_clicks(window, click_header);

  record(window, "__recordRows");
  record(window, "__recordFrames");
  std::this_thread::sleep_for(300ms);
  mouse.move_to(Mouse::point_of_element(window, build_button(label), label));
  std::vector<double> sent{mouse.click()};
  // Clicks until 2 s after the rows were painted; bounded by 15 minutes.
  const auto limit = std::chrono::steady_clock::now() + 15min;
  std::optional<std::chrono::steady_clock::time_point> tail_end;
  for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(130 + (i * 37) % 41));
    sent.push_back(click_header(i));
    if (tail_end) {
      if (std::chrono::steady_clock::now() >= *tail_end) break;
    } else if (i % 5 == 4 && !window.execute("return window.__rows").is_null()) {
      tail_end = std::chrono::steady_clock::now() + 2s;
    }
  }
  std::this_thread::sleep_for(500ms);
  window.execute("window.__framesStop = true;");
  const json rows = window.execute("return window.__rows;");
  const json frames = window.execute("return window.__frames;");
  const json clicks = window.execute("return window.__clicks;");
  if (rows.is_null()) {
    std::printf("build to review: the review's rows never showed (%s)\n", window.url().c_str());
    return;
  }
  // The path ends with the first frame that holds the review's rows; their painting (in WebKit's
  // compositor, after that frame) shows as a gap in the frames that follow, so the 2 s after it
  // are the path's too.
  const double build_click = sent.front();
  double rows_at = rows.get<double>();
  for (const json& frame : frames) {
    if (frame[1] == "review: rows shown") {
      rows_at = frame[0].get<double>();
      break;
    }
  }
  std::printf("build to review: Build click to the frame with the review's rows %.0f ms\n", rows_at - build_click);

  struct Gap {
    double at, ms;
    std::string from, to;
  };
  std::vector<Gap> gaps, after_rows;
  double review_start = rows_at;  // the end of the last frame of the build screen
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double before = frames[i - 1][0].get<double>(), after = frames[i][0].get<double>();
    const std::string from = frames[i - 1][1], to = frames[i][1];
    if (from.rfind("build: ", 0) == 0) review_start = after;
    if (after <= build_click) continue;
    Gap gap{before - build_click, after - before, from, to};
    if (after <= rows_at) {
      gaps.push_back(gap);
    } else if (before < rows_at + 2000) {
      after_rows.push_back(gap);
    }
  }
  const auto largest = [](const std::vector<Gap>& list, auto keep) {
    const Gap* found = nullptr;
    for (const Gap& g : list) {
      if (keep(g) && (!found || g.ms > found->ms)) found = &g;
    }
    return found;
  };
  const auto print_gap = [](const char* what, const Gap* g) {
    if (g) {
      std::printf("  %-44s %6.0f ms at +%.0f ms (%s -> %s)\n", what, g->ms, g->at, g->from.c_str(), g->to.c_str());
    } else {
      std::printf("  %-44s none\n", what);
    }
  };
  const auto any = [](const Gap&) { return true; };
  const auto in = [](const char* phase) { return [phase](const Gap& g) { return g.from == phase || g.to == phase; }; };
  const char* loading_mail = "build: Loading emails into pipeline";
  std::printf("build to review: largest gaps between animation frames (%zu frames):\n",
              gaps.size() + after_rows.size());
  print_gap("from the Build click to the rows", largest(gaps, any));
  print_gap("the same without set_raw_emails' step", largest(gaps, [&](const Gap& g) { return !in(loading_mail)(g); }));
  print_gap("during set_raw_emails' step", largest(gaps, in(loading_mail)));
  print_gap("loading the review (after the build screen)", largest(gaps, [&](const Gap& g) {
              return g.from.rfind("build: ", 0) != 0 && g.to.rfind("build: ", 0) != 0;
            }));
  print_gap("2 s after the rows (painting them, warming)", largest(after_rows, any));
  std::printf("  every gap over 50 ms (ms at +ms, the phase it ended in):");
  for (const Gap& g : gaps) {
    if (g.ms > 50) std::printf(" %.0f at +%.0f (%s);", g.ms, g.at, g.to.c_str());
  }
  for (const Gap& g : after_rows) {
    if (g.ms > 50) std::printf(" %.0f at +%.0f (after the rows);", g.ms, g.at);
  }
  std::printf("\n");

  // Clicks (the Build click is the first) by where they were sent: the build screen, or the
  // review opening (after the build screen's last frame) and the 2 s after the rows.
  if (clicks.size() != sent.size()) {
    std::printf("clicks sent %zu, seen by the page %zu: latencies unreliable\n", sent.size(), clicks.size());
  }
  std::vector<double> building, opening;
  double slowest_seen = 0, slowest = 0;
  for (std::size_t i = 1; i < std::min(sent.size(), clicks.size()); ++i) {
    const double latency = clicks[i]["painted"].get<double>() - sent[i];
    (sent[i] < review_start ? building : opening).push_back(latency);
    if (sent[i] >= review_start && latency > slowest) {
      slowest = latency;
      slowest_seen = clicks[i]["seen"].get<double>() - sent[i];
    }
  }
  std::printf("build to review: click to next frame on the build screen, %zu clicks: max %.1f ms, median %.1f ms\n",
              building.size(), percentile(building, 1.0), percentile(building, 0.5));
  std::printf(
      "build to review: click to next frame while the review opens and 2 s after, %zu clicks: max %.1f ms, "
      "median %.1f ms (the slowest: the page had it after %.1f ms)\n",
      opening.size(), percentile(opening, 1.0), percentile(opening, 0.5), slowest_seen);

  // For reference, what showing other rows costs the window: real clicks on "Next", each
  // followed by 1.5 s of frames.
  const std::string next = "[...document.querySelectorAll('.pager button')].find((b) => b.textContent === 'Next')";
  std::printf("build to review: reference, largest frame gap after a click on Next:");
  for (int turn = 0; turn < 3; ++turn) {
    record(window, "__recordFrames");
    std::this_thread::sleep_for(300ms);
    mouse.move_to(Mouse::point_of_element(window, next, ""));
    const double clicked = mouse.click();
    std::this_thread::sleep_for(1500ms);
    window.execute("window.__framesStop = true;");
    const json turned = window.execute("return window.__frames;");
    double largest_gap = 0;
    for (std::size_t i = 1; i < turned.size(); ++i) {
      if (turned[i][0].get<double>() > clicked) {
        largest_gap = std::max(largest_gap, turned[i][0].get<double>() - turned[i - 1][0].get<double>());
      }
    }
    std::printf(" %.0f ms", largest_gap);
  }
  std::printf("\n");
}

// Start-up of the real page, split: the start of the program's process, the program
// up to the page's navigation (GTK, the web view, the web process), the page's files and script
// up to DOMContentLoaded, and the first render up to the first frame with the page's content.
void startup_split(int runs) {
  std::vector<double> total, to_process, program_part, page_load, first_render;
  DesktopDriver driver(program_env(), "pellucor-automation-page");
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

int run(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool only_startup = mode == "--startup", only_review = mode == "--review";
  const int rounds = argc > 2 && mode.rfind("--", 0) != 0 ? std::atoi(argv[2]) : 3;
  if (!only_startup) {
    pellucor::testing::TempDir dir;
    const auto mbox = dir / "sent.mbox";
    write_mbox(mbox, count);
    DesktopDriver driver(program_env(), "pellucor-automation-page");
    install_models(driver);
    auto window = driver.open_window();
    wait_for(*window, "document.querySelector('[data-testid=sidebar-title]') !== null", 30s);
    if (!only_review) {
      build_with_clicks(driver, *window, mbox, count, rounds);
      Mouse mouse(driver.display());
      std::vector<double> reviews;
      for (int i = 0; i < 3; ++i) reviews.push_back(review_after_click(*window, mouse, count));
      std::printf("click on Review to rows painted, %d mails: %.0f, %.0f, %.0f ms\n", count, reviews[0], reviews[1],
                  reviews[2]);
    }
    build_to_review(driver, *window, mbox, count);
  }
  if (!only_review) startup_split(5);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A failure unwinds, so that every helper stops the display, driver and program it started.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build_latency_bench: %s\n", e.what());
    return 1;
  }
}
