// ctest-labels: desktop
// How the desktop tests' window start (support/desktop_session.h) copes with what a busy machine
// does to it: another process holding the port the program is to serve the driver on, listening
// there or only bound to it, is met by one more try on fresh ports; a program that cannot start
// at all fails with a text that says why, from the program's own log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/desktop_session.h"

namespace pellucor::testing {
namespace {

// A loopback socket bound to `port` (listening, or not), as another test's server or client
// holds one.
class HeldPort {
 public:
  HeldPort(int port, bool is_listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    is_held_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               (!is_listening || listen(fd_, 4) == 0);
  }
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool is_held() const { return is_held_; }

 private:
  int fd_;
  bool is_held_ = false;
};

TEST(WindowStart, AnotherProcessOnTheAutomationPortCostsOneMoreTry) {
  struct Case {
    const char* holder;
    bool is_listening;  // the driver then reaches a stranger; else nobody answers it
  };
  for (const Case& c : {Case{"a listening socket", true}, Case{"a bound socket", false}}) {
    SCOPED_TRACE(c.holder);
    DesktopDriver driver;
    const int taken = driver.automation_port();
    HeldPort held(taken, c.is_listening);
    ASSERT_TRUE(held.is_held());
    auto window = driver.open_window();
    EXPECT_NE(driver.automation_port(), taken);
    EXPECT_EQ(window->url(), "pellucor://localhost/index.html");
    EXPECT_EQ(window->poll("window.__pageReady === true"), nlohmann::json({{"value", true}}));
    EXPECT_TRUE(window->close()) << driver.log_tails();
  }
}

TEST(WindowStart, AProgramThatEndsAtOnceFailsWithItsOwnWords) {
  // The extra entries come before the display the driver sets, so this one wins.
  DesktopDriver driver({"DISPLAY=:99999"});
  try {
    driver.open_window();
    FAIL() << "a window opened";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("First try: the program ended (exit status 101)"), std::string::npos) << text;
    EXPECT_NE(text.find("Second try, with a fresh driver and program: the program ended (exit status 101)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("error while running application: cannot open display"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pellucor::testing
