// The credential store when no session bus can be reached: every operation fails with its own
// text and the bus library's description; nothing is reported as a missing entry.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "mail/credential_store.h"
#include "support/keyring_session.h"

namespace pellucor::mail {
using oauth::OAuthProvider;
namespace {

// Registered for every test in this binary, so each call below runs with no reachable session bus.
[[maybe_unused]] const auto* const kNoBus = ::testing::AddGlobalTestEnvironment(new testing::NoSessionBusEnvironment);

// The bus library's description of the failure, expected after each operation's own prefix.
constexpr std::string_view kCause = "Cannot autolaunch D-Bus without X11 $DISPLAY";

struct Case {
  std::string name;
  std::function<AppError()> run;
  std::string prefix;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <typename T>
AppError error_of(Result<T> r) {
  EXPECT_FALSE(r);
  // If the call unexpectedly succeeds, a failure is recorded and a placeholder error is returned.
  // The message comparison then fails instead of reading an absent error.
  return r ? AppError::oauth("<succeeded>") : std::move(r).error();
}

class UnreachableStoreTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnreachableStoreTest, FailsWithOperationText) {
  const AppError error = GetParam().run();
  EXPECT_EQ(error.kind, ErrorKind::OAuth);
  EXPECT_EQ(error.message, GetParam().prefix + std::string(kCause));
}

// One case per store operation, mixing both providers. Each expects kind OAuth and its own prefix
// followed by kCause.
INSTANTIATE_TEST_SUITE_P(
    Operations, UnreachableStoreTest,
    ::testing::Values(
        Case{"load_last_user", [] { return error_of(load_last_user(OAuthProvider::Gmail)); },
             "Failed to load last user: "},
        Case{"store_last_user", [] { return error_of(store_last_user(OAuthProvider::Gmail, "a@b.c")); },
             "Failed to store last user: "},
        Case{"clear_last_user", [] { return error_of(clear_last_user(OAuthProvider::Outlook)); },
             "Failed to clear last user: "},
        Case{"load_refresh_token", [] { return error_of(load_refresh_token(OAuthProvider::Gmail, "a@b.c")); },
             "Failed to load token from keyring: "},
        Case{"store_refresh_token", [] { return error_of(store_refresh_token(OAuthProvider::Outlook, "a@b.c", "t")); },
             "Failed to store token in keyring: "},
        Case{"clear_refresh_token", [] { return error_of(clear_refresh_token(OAuthProvider::Gmail, "a@b.c")); },
             "Failed to clear token from keyring: "}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellucor::mail
