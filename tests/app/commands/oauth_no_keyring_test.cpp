// The OAuth commands in a session without any Secret Service (no session bus, no display to
// start one from): each fails with the credential store's own text, so the page shows why; none
// of them answers as if nobody were signed in.
#include <string>

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/keyring_session.h"

namespace pellucor::app {
namespace {

[[maybe_unused]] const auto* const kNoBus = ::testing::AddGlobalTestEnvironment(new testing::NoSessionBusEnvironment);

TEST(OAuthWithoutKeyring, CommandsFailWithTheStoreText) {
  testing::AppHarness h(AppConfig{}, TestHooks{}, [](AppOptions& options) {
    options.mail.adjust_provider = [](mail::oauth::OAuthProviderSettings& s) {
      s.client_id = "test-client";
      s.endpoints.token_endpoint = "http://127.0.0.1:1/token";
    };
  });
  const std::string cause = "Failed to load last user: Cannot autolaunch D-Bus without X11 $DISPLAY";
  for (const char* command : {"check_oauth_session", "fetch_oauth_emails", "sign_out_oauth"}) {
    const Reply r = h.call(command, R"({"provider":"gmail"})");
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.text, "OAuth error: " + cause) << command;
  }
  // An unknown provider is an answer before any store call.
  const Reply unknown = h.call("check_oauth_session", R"({"provider":"yahoo"})");
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.text, R"({"signed_in":false,"username":""})");
}

}  // namespace
}  // namespace pellucor::app
