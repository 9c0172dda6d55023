// The system-browser launcher against a stand-in `xdg-open` found through PATH.
#include "mail/oauth/browser.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/coro_workarounds.h"

#include "support/paths.h"
#include "support/run_awaitable.h"

namespace pellucor::mail::oauth {
namespace {

using testing::run_awaitable;
using testing::TempDir;

// Puts a stand-in xdg-open first on PATH that records its arguments, optionally sleeps, then
// exits with the given status; restores PATH afterwards.
class FakeXdgOpen {
 public:
  FakeXdgOpen(int exit_status, int sleep_seconds = 0) : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const auto script = dir_ / "xdg-open";
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record().string() + "'\n" +
                                    (sleep_seconds ? "sleep " + std::to_string(sleep_seconds) + "\n" : "") + "exit " +
                                    std::to_string(exit_status) + "\n");
    chmod(script.c_str(), 0755);
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { setenv("PATH", old_path_.c_str(), 1); }

  std::filesystem::path record() const { return dir_ / "arguments"; }

 private:
  TempDir dir_;
  std::string old_path_;
};

const std::string kUrl = "https://accounts.example/auth?client_id=a+b&state=x;y&scope=$HOME%20'q'";

TEST(SystemBrowserTest, PassesTheUrlAsOneArgumentWithoutAShell) {
  FakeXdgOpen fake(0);
  Result<void, std::string> opened = run_awaitable(open_system_browser(kUrl));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(testing::read_file(fake.record()), "1\n" + kUrl + "\n");
}

TEST(SystemBrowserTest, NonZeroExitIsAFailure) {
  FakeXdgOpen fake(3);
  Result<void, std::string> opened = run_awaitable(open_system_browser(kUrl));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "xdg-open exited with status 3");
}

TEST(SystemBrowserTest, MissingLauncherIsAFailure) {
  TempDir empty;
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  Result<void, std::string> opened = run_awaitable(open_system_browser(kUrl));
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

// A launcher that keeps running (a browser started in the foreground) must not hold the
// sign-in: giving up the wait returns at once and the process is still reaped later.
TEST(SystemBrowserTest, WaitForARunningLauncherCanBeAbandoned) {
  FakeXdgOpen fake(0, 2);
  using namespace asio::experimental::awaitable_operators;
  const auto started = std::chrono::steady_clock::now();
  auto race = []() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    auto launch = open_system_browser(kUrl);
    auto first = co_await (std::move(launch) || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  };
  EXPECT_TRUE(run_awaitable(race()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace pellucor::mail::oauth
