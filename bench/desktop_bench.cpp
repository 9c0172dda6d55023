// The desktop program's real window under Xvfb (pellucor-automation driven by WebKitWebDriver,
// as in the desktop tests): start-up to the first painted frame, the round trip of a no-op
// command through the bridge, one 50 MB `set_raw_emails` call, and the longest gap between the
// page's frames while a `set_raw_emails` of 10,000 e-mails is turned into text and sent. Prints
// medians; not a test.
//   cmake --build build -j4 --target desktop_bench && ./build/bench/desktop_bench [startup|bridge|frames]...
// PELLUCOR_BENCH_PROGRAM names another test executable (an absolute path, or a name in the build
// folder), to compare builds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "support/desktop_session.h"

namespace {

// The test executable named by PELLUCOR_BENCH_PROGRAM, or null for the build's own.
const char* bench_program() {
  const char* program = std::getenv("PELLUCOR_BENCH_PROGRAM");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

using nlohmann::json;
using pellucor::testing::DesktopDriver;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// In-page timing of `count` sequential calls of one command; milliseconds per call.
std::vector<double> round_trips(pellucor::testing::WindowSession& window, const char* name, const json& args,
                                int count) {
  const json times = window.execute_async(
      "const [name, args, count, done] = arguments; const times = [];"
      "const next = (i) => { if (i === count) return done(times); const t0 = performance.now();"
      "  window.__PELLUCOR_IPC__.invoke(name, args).then(() => { times.push(performance.now() - t0); next(i + 1); },"
      "    (e) => done(String(e))); };"
      "next(0);",
      json::array({name, args, count}));
  if (!times.is_array()) throw std::runtime_error(times.dump());
  return times.get<std::vector<double>>();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty()) parts = {"startup", "bridge", "frames"};
  const auto runs = [&parts](const char* part) { return std::find(parts.begin(), parts.end(), part) != parts.end(); };
  const char* program = bench_program();
  DesktopDriver driver({}, program ? program : "pellucor-automation");

  std::vector<double> startups;
  for (int i = 0; i < 5 && runs("startup"); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto window = driver.open_window();
    window->execute_async(
        "const done = arguments[0]; const wait = () => window.__pageReady"
        "  ? requestAnimationFrame(() => requestAnimationFrame(() => done(true))) : setTimeout(wait, 5); wait();");
    startups.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (runs("startup")) {
    std::printf("start-up to first painted frame (session start, 5 runs): median %.0f ms, min %.0f ms\n",
                median(startups), *std::min_element(startups.begin(), startups.end()));
  }

  auto window = driver.open_window();
  if (runs("bridge")) {
    round_trips(*window, "get_app_config", json::object(), 20);  // warm-up
    // The page's clock is coarse (whole milliseconds), so the mean over the run is printed too.
    for (auto [name, args, where] : {std::tuple{"get_app_config", json::object(), "main thread"},
                                     std::tuple{"update_settings", json{{"nerEnabled", false}}, "worker"}}) {
      const auto times = round_trips(*window, name, args, 100);
      double total = 0;
      for (double t : times) total += t;
      std::printf("%s round trip (%s), 100 calls: median %.3f ms, mean %.3f ms\n", name, where, median(times),
                  total / 100);
    }

    // 50 MB of e-mails built in the page, then one call.
    const json big = window->execute_async(
        "const done = arguments[0]; const body = 'x'.repeat(10 * 1024); const emails = [];"
        "for (let i = 0; i < 5120; ++i) emails.push({id: 'id-' + i, from: 'a@example.org', to: ['b@example.org'],"
        "  cc: [], subject: 'subject ' + i, body});"
        "const size = JSON.stringify({emails}).length; const t0 = performance.now();"
        "window.__PELLUCOR_IPC__.invoke('set_raw_emails', {emails}).then("
        "  (count) => done({count, size, ms: performance.now() - t0}), (e) => done({error: String(e)}));");
    std::printf("set_raw_emails with %.1f MB of arguments (%d e-mails): %.0f ms\n", big.value("size", 0) / 1e6,
                big.value("count", 0), big.value("ms", 0.0));
  }
  if (!runs("frames")) return 0;

  // The build screen's call: 10,000 e-mails of about 2.4 KB, started from a frame while frames are
  // requested all along; the longest gap between two frames until the call resolves.
  std::vector<double> gaps, stalls;
  double size = 0;
  for (int run = 0; run < 5; ++run) {
    const json frames = window->execute_async(R"(
      const done = arguments[0];
      const emails = Array.from({length: 10000}, (_, i) => ({id: '00000000-0000-4000-8000-' + String(i).padStart(12, '0'),
        from: 'a@example.org', to: ['b@example.org'], cc: [], subject: 'subject ' + i,
        body: ('body text ' + i + ' ').repeat(160)}));
      const size = JSON.stringify({emails}).length;
      let last = 0, longest = 0, running = true;
      const frame = (t) => {
        longest = Math.max(longest, t - last);
        last = t;
        if (running) requestAnimationFrame(frame);
      };
      // Tasks of the page's event loop, one after the other: the gap between two is the longest
      // time a click would have waited.
      const channel = new MessageChannel();
      let tick = 0, stall = 0;
      channel.port1.onmessage = () => {
        const now = performance.now();
        stall = Math.max(stall, now - tick);
        tick = now;
        if (running) channel.port2.postMessage(null);
      };
      requestAnimationFrame((t) => {
        last = t;
        requestAnimationFrame(frame);
        tick = performance.now();
        channel.port2.postMessage(null);
        window.__PELLUCOR_IPC__.invoke('set_raw_emails', {emails}).then(
          (count) => { running = false; done({count, longest, stall, size}); },
          (e) => { running = false; done({error: String(e)}); });
      });)");
    if (!frames.contains("longest")) throw std::runtime_error(frames.dump());
    gaps.push_back(frames["longest"].get<double>());
    stalls.push_back(frames["stall"].get<double>());
    size = frames.value("size", 0.0);
  }
  std::printf(
      "set_raw_emails of 10,000 e-mails (%.1f MB), 5 runs: longest frame gap median %.0f ms, max %.0f ms; "
      "longest task median %.0f ms, max %.0f ms\n",
      size / 1e6, median(gaps), *std::max_element(gaps.begin(), gaps.end()), median(stalls),
      *std::max_element(stalls.begin(), stalls.end()));
  return 0;
}
