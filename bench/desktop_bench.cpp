// The desktop program's real window under Xvfb (pellucor-automation driven by WebKitWebDriver,
// as in the desktop tests): start-up to the first painted frame, the round trip of a no-op
// command through the bridge, and one 50 MB `set_raw_emails` call. Prints medians; not a test.
//   cmake --build build -j4 --target desktop_bench && ./build/bench/desktop_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "support/desktop_session.h"

namespace {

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

int main() {
  DesktopDriver driver;

  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto window = driver.open_window();
    window->execute_async(
        "const done = arguments[0]; const wait = () => window.__pageReady"
        "  ? requestAnimationFrame(() => requestAnimationFrame(() => done(true))) : setTimeout(wait, 5); wait();");
    startups.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("start-up to first painted frame (session start, 5 runs): median %.0f ms, min %.0f ms\n",
              median(startups), *std::min_element(startups.begin(), startups.end()));

  auto window = driver.open_window();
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
  return 0;
}
