// The desktop program as a process, where no window is needed to see the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// What only the test executable adds never reaches the shipped program: neither its environment
// switches nor its test facility are in the file, while the test executable has them.
TEST(Program, ShippedProgramHoldsNoTestHooks) {
  const std::string shipped = read_file(build_dir() / "pellucor");
  const std::string automation = read_file(build_dir() / "pellucor-automation");
  for (const char* hook :
       {"PELLUCOR_AUTOMATION_SAVE_ANSWER", "PELLUCOR_AUTOMATION_MODEL_HUB", "automation.emit_events", "--automation"}) {
    EXPECT_EQ(shipped.find(hook), std::string::npos) << hook;
    EXPECT_NE(automation.find(hook), std::string::npos) << hook;
  }
}

}  // namespace
}  // namespace pellucor::testing
