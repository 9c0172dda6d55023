// The desktop program as a process, where no window is needed to see the outcome.
#include <gtest/gtest.h>

#include <chrono>

#include "support/paths.h"
#include "support/process.h"

namespace pellucor::testing {
namespace {

TEST(Program, WithoutDisplayStopsWithTheFatalText) {
  TempDir home;
  const std::string program = (build_dir() / "pellucor").string();
  const auto result = run_process(
      {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "/bin/sh", "-c", "exec \"$0\" 2>&1", program},
      std::chrono::seconds(30));
  EXPECT_EQ(result, (ProcessResult{101, "error while running application: cannot open display\n"}));
}

}  // namespace
}  // namespace pellucor::testing
