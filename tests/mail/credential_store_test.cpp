// ctest-labels: keyring
// The credential store against a real GNOME Keyring on a private D-Bus session.
#include "mail/credential_store.h"

#include <string>

#include <gtest/gtest.h>

#include "support/keyring_session.h"

namespace pellucor::mail {
using oauth::OAuthProvider;
namespace {

using testing::KeyringEnvironment;

// gtest takes ownership of the environment and sets it up before the first test. The pointer is
// kept only so the call runs during static initialisation.
[[maybe_unused]] const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// Every test leaves the store as it found it: these are the entries the tests touch.
void clear_everything() {
  // Covers both providers and every user name the tests write, including the case variant and
  // 'last_user', so no entry carries over between tests.
  for (OAuthProvider p : {OAuthProvider::Gmail, OAuthProvider::Outlook}) {
    ASSERT_TRUE(clear_last_user(p));
    for (const char* user : {"alice@example.org", "Alice@Example.org", "last_user", "bob@example.org"}) {
      ASSERT_TRUE(clear_refresh_token(p, user));
    }
  }
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_everything(); }
  void TearDown() override { clear_everything(); }
};

// When loading fails, records a non-fatal failure with the store's message and returns nullopt.
// The caller's comparison goes on, but the error is still reported.
std::optional<std::string> loaded_token(OAuthProvider provider, std::string_view user) {
  Result<std::optional<std::string>> token = load_refresh_token(provider, user);
  EXPECT_TRUE(token) << (token ? "" : token.error().message);
  return token ? *token : std::nullopt;
}

// Loading from an empty store gives an empty optional, not an error, and clearing entries that do
// not exist succeeds.
TEST_F(CredentialStoreTest, EmptyStoreLoadsNothingAndClearsSucceed) {
  for (OAuthProvider p : {OAuthProvider::Gmail, OAuthProvider::Outlook}) {
    Result<std::optional<std::string>> user = load_last_user(p);
    ASSERT_TRUE(user);
    EXPECT_EQ(*user, std::nullopt);
    EXPECT_EQ(loaded_token(p, "alice@example.org"), std::nullopt);
    EXPECT_TRUE(clear_last_user(p));
    EXPECT_TRUE(clear_refresh_token(p, "alice@example.org"));
  }
}

TEST_F(CredentialStoreTest, StoredValuesAreReadBackAndReplaced) {
  ASSERT_TRUE(store_last_user(OAuthProvider::Gmail, "alice@example.org"));
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "token-one"));
  // The second store for the same provider and user overwrites the first rather than adding an
  // entry.
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "token-two"));

  Result<std::optional<std::string>> user = load_last_user(OAuthProvider::Gmail);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, std::optional<std::string>("alice@example.org"));
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "alice@example.org"), "token-two");
}

TEST_F(CredentialStoreTest, UserNameIsMatchedByteForByte) {
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "lower"));
  // After only the lower-case name is stored, the mixed-case name finds nothing. Storing it later
  // creates a second, separate entry.
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "Alice@Example.org"), std::nullopt);
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "Alice@Example.org", "mixed"));
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "alice@example.org"), "lower");
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "Alice@Example.org"), "mixed");
}

// Gmail and Outlook keep separate tokens and separate last users for the same address. Clearing
// Gmail's token leaves Outlook's.
TEST_F(CredentialStoreTest, ProvidersNeverShareAnEntry) {
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "google-token"));
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Outlook, "alice@example.org", "microsoft-token"));
  ASSERT_TRUE(store_last_user(OAuthProvider::Outlook, "bob@example.org"));
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "alice@example.org"), "google-token");
  EXPECT_EQ(loaded_token(OAuthProvider::Outlook, "alice@example.org"), "microsoft-token");
  Result<std::optional<std::string>> gmail_user = load_last_user(OAuthProvider::Gmail);
  ASSERT_TRUE(gmail_user);
  EXPECT_EQ(*gmail_user, std::nullopt);

  ASSERT_TRUE(clear_refresh_token(OAuthProvider::Gmail, "alice@example.org"));
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "alice@example.org"), std::nullopt);
  EXPECT_EQ(loaded_token(OAuthProvider::Outlook, "alice@example.org"), "microsoft-token");
}

// "gmail:last_user" names both entries; whichever write comes last decides the content.
TEST_F(CredentialStoreTest, AccountNamedLastUserSharesTheLastUserEntry) {
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "last_user", "a-token"));
  ASSERT_TRUE(store_last_user(OAuthProvider::Gmail, "alice@example.org"));
  // The token loaded for user 'last_user' is the last-user value written after it.
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "last_user"), "alice@example.org");
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "last_user", "b-token"));
  Result<std::optional<std::string>> user = load_last_user(OAuthProvider::Gmail);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, std::optional<std::string>("b-token"));
}

TEST_F(CredentialStoreTest, ClearRemovesOnlyItsEntry) {
  ASSERT_TRUE(store_last_user(OAuthProvider::Outlook, "alice@example.org"));
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Outlook, "alice@example.org", "t"));
  ASSERT_TRUE(clear_refresh_token(OAuthProvider::Outlook, "alice@example.org"));
  EXPECT_EQ(loaded_token(OAuthProvider::Outlook, "alice@example.org"), std::nullopt);
  Result<std::optional<std::string>> user = load_last_user(OAuthProvider::Outlook);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, std::optional<std::string>("alice@example.org"));
  ASSERT_TRUE(clear_last_user(OAuthProvider::Outlook));
  user = load_last_user(OAuthProvider::Outlook);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, std::nullopt);
}

// Another program finds the entry by its two attributes (service, user name) and sees its
// schema, its label and the secret as text: what a later run of the program reads.
TEST_F(CredentialStoreTest, EntryLayoutIsVisibleToOtherClients) {
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "stored-in-another-run"));
  // secret-tool runs with the private session's environment, so it reaches the same keyring the
  // tests write to.
  const auto env = testing::KeyringSession::current_environment();
  // The lookup attributes are service 'pellucor' and a user name made of 'gmail:' plus the user.
  // The secret comes back as plain text.
  EXPECT_EQ(testing::run_and_capture(
                {"secret-tool", "lookup", "service", "pellucor", "username", "gmail:alice@example.org"}, env),
            "stored-in-another-run");
  const std::string listing = testing::run_and_capture(
      {"secret-tool", "search", "--all", "service", "pellucor", "username", "gmail:alice@example.org"}, env);
  // search --all prints the item's label and schema. The listing is streamed into the failure
  // message.
  EXPECT_NE(listing.find("label = Pellucor gmail:alice@example.org\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("schema = com.pellucor.Credential\n"), std::string::npos) << listing;
}

// A C-string store would cut these at the NUL and overwrite alice's entry.
TEST_F(CredentialStoreTest, NulBytesAreRefusedNotCutShort) {
  using namespace std::string_literals;
  // alice's entry is written first so the test can show that the refused writes left it unchanged.
  ASSERT_TRUE(store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "alice-token"));
  // The s suffix builds a std::string that keeps the embedded NUL, where a plain literal would end
  // at it.
  Result<void> by_name = store_refresh_token(OAuthProvider::Gmail, "alice@example.org\0evil"s, "evil");
  ASSERT_FALSE(by_name);
  // Each refusal names its operation and the argument that held the NUL.
  EXPECT_EQ(by_name.error().message, "Keyring entry creation failed: user name contains a NUL byte");
  Result<void> by_secret = store_refresh_token(OAuthProvider::Gmail, "alice@example.org", "t\0evil"s);
  ASSERT_FALSE(by_secret);
  EXPECT_EQ(by_secret.error().message, "Failed to store token in keyring: secret contains a NUL byte");
  Result<void> last_user = store_last_user(OAuthProvider::Gmail, "alice@example.org\0evil"s);
  ASSERT_FALSE(last_user);
  EXPECT_EQ(last_user.error().message, "Failed to store last user: secret contains a NUL byte");
  // Neither the stored token nor the last user changed.
  EXPECT_EQ(loaded_token(OAuthProvider::Gmail, "alice@example.org"), "alice-token");
  EXPECT_EQ(*load_last_user(OAuthProvider::Gmail), std::nullopt);
}

struct RefusedName {
  std::string name;
  std::string user;
  std::string expected;
};

// gtest prints test parameters through PrintTo, so failures show the case name instead of raw
// bytes, some of which are not valid UTF-8.
void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.name; }

class RefusedUserNameTest : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedUserNameTest, EveryTokenOperationRefusesIt) {
  const RefusedName& c = GetParam();
  // load, store and clear all give the same refusal text, worded as an entry-creation failure even
  // for a load.
  Result<std::optional<std::string>> loaded = load_refresh_token(OAuthProvider::Gmail, c.user);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, c.expected);
  // Only the load result's kind is checked; the store and clear results are checked by message
  // alone.
  EXPECT_EQ(loaded.error().kind, ErrorKind::OAuth);
  Result<void> stored = store_refresh_token(OAuthProvider::Gmail, c.user, "t");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, c.expected);
  Result<void> cleared = clear_refresh_token(OAuthProvider::Gmail, c.user);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, c.expected);
}

// The case names become test name suffixes, so they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, RefusedUserNameTest,
                         ::testing::Values(RefusedName{"empty", "", "Keyring entry creation failed: empty user name"},
                                           RefusedName{"invalid_utf8", "al\xFFice",
                                                       "Keyring entry creation failed: user name is not valid UTF-8"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellucor::mail
