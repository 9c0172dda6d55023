// ctest-labels: desktop
// The real save chooser in the real window under Xvfb: GTK's own file chooser (no desktop
// portal runs here), answered with keyboard input through xdotool as a user would answer it. The
// path typed there is what the page gets and the one path fs.write_file may then write; Escape
// is a cancel and unlocks nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/desktop_session.h"
#include "support/paths.h"
#include "support/process.h"

namespace pellucor::testing {
namespace {

using nlohmann::json;

json resolved(const json& value) { return {{"value", value}}; }
json rejected(const std::string& text) { return {{"rejected", text}, {"type", "string"}}; }

json invoke(WindowSession& window, const std::string& name, const json& args) {
  return window.await_value("window.__PELLUCOR_IPC__.invoke(arguments[0], arguments[1])", json::array({name, args}));
}

constexpr const char* kTitle = "Save Knowledge Pellucor";

// Opens the chooser without waiting for its answer, which lands in window.__saved.
void start_save_dialog(WindowSession& window) {
  window.execute(
      "window.__saved = undefined;"
      "window.__PELLUCOR_IPC__.invoke('dialog.save', arguments[0]).then("
      "  (value) => { window.__saved = {value}; }, (error) => { window.__saved = {rejected: error}; });",
      json::array({{{"defaultPath", "profile.zip"},
                    {"filters", json::array({{{"name", "Zip"}, {"extensions", {"zip"}}}})},
                    {"title", kTitle}}}));
}

// The chooser's answer as the page got it (polled for; null if none came).
json saved_answer(WindowSession& window) {
  const json waited = window.poll("window.__saved");
  return waited.contains("value") ? waited["value"] : waited;
}

class SaveChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    save_dir_ = new TempDir;
    try {
      driver_ = new DesktopDriver();
    } catch (const std::exception& e) { start_error_ = e.what(); }
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete save_dir_;
  }
  void SetUp() override { ASSERT_NE(driver_, nullptr) << start_error_; }

  static ProcessResult xdotool(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + driver_->display(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, kPatience);
  }

  // Waits for the chooser's window and gives it the keyboard (there is no window manager to do
  // that); the pointer goes there too, as a user's would.
  static void focus_chooser() {
    // Found by the title the page gave it.
    const ProcessResult found =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + std::string(kTitle) + "$"});
    ASSERT_EQ(found.exit_code, 0) << "no chooser window titled " << kTitle << " appeared";
    const std::string id = found.output.substr(0, found.output.find('\n'));
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "200", "150"}).exit_code, 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id}).exit_code, 0);
  }

  static void keys(std::vector<std::string> names) {
    std::vector<std::string> args = {"key", "--delay", "50"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(xdotool(args).exit_code, 0);
  }

  static inline TempDir* save_dir_ = nullptr;
  static inline DesktopDriver* driver_ = nullptr;
  static inline std::string start_error_;
};

TEST_F(SaveChooser, TypedPathIsAnsweredAndWritable) {
  auto window = driver_->open_window();
  const std::string chosen = (*save_dir_ / "chosen.zip").string();
  start_save_dialog(*window);
  focus_chooser();
  // The name field holds the suggested "profile.zip"; a whole path typed there picks the folder too.
  keys({"ctrl+a"});
  ASSERT_EQ(xdotool({"type", "--delay", "20", chosen}).exit_code, 0);
  keys({"Return"});
  EXPECT_EQ(saved_answer(*window), resolved(chosen));

  const std::string bytes("PK\x03\x04 chosen \x00\xff", 15);
  EXPECT_EQ(invoke(*window, "fs.write_file", {{"path", chosen}, {"data", base64_encode(bytes)}}), resolved(nullptr));
  EXPECT_EQ(read_file(chosen), bytes);
  const std::string beside = (*save_dir_ / "beside.zip").string();
  EXPECT_EQ(invoke(*window, "fs.write_file", {{"path", beside}, {"data", base64_encode(bytes)}}),
            rejected("Writing to " + beside + " is not allowed"));
}

// The chooser starts in the user's download folder, from the XDG user dirs, with the suggested
// name: Return alone answers that path. Without a usable download folder it starts at home,
// never in the program's working directory.
TEST_F(SaveChooser, StartsInTheDownloadFolder) {
  const std::filesystem::path home = driver_->home();
  const std::filesystem::path user_dirs = driver_->config_home() / "user-dirs.dirs";
  std::filesystem::create_directories(home / "Fetched");
  struct Case {
    const char* user_dirs;  // nullptr: no user-dirs file
    std::filesystem::path folder;
  };
  for (const Case& c : {Case{"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home / "Fetched"}, Case{nullptr, home},
                        Case{"XDG_DOWNLOAD_DIR=\"$HOME/Missing\"\n", home}}) {
    if (c.user_dirs != nullptr) {
      write_file(user_dirs, c.user_dirs);
    } else {
      std::filesystem::remove(user_dirs);
    }
    auto window = driver_->open_window();
    start_save_dialog(*window);
    focus_chooser();
    keys({"Return"});
    EXPECT_EQ(saved_answer(*window), resolved((c.folder / "profile.zip").string())) << (c.user_dirs ? c.user_dirs : "");
  }
  std::filesystem::remove(user_dirs);
}

TEST_F(SaveChooser, EscapeIsACancel) {
  auto window = driver_->open_window();
  start_save_dialog(*window);
  focus_chooser();
  keys({"Escape"});
  EXPECT_EQ(saved_answer(*window), resolved(nullptr));
  // The suggested name was never chosen, so it stays locked.
  const std::string suggested = (*save_dir_ / "profile.zip").string();
  EXPECT_EQ(invoke(*window, "fs.write_file", {{"path", suggested}, {"data", base64_encode("x")}}),
            rejected("Writing to " + suggested + " is not allowed"));
}

}  // namespace
}  // namespace pellucor::testing
