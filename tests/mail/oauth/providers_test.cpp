/*
 * Tests how a provider name and the app configuration become OAuth provider settings, how PKCE
 * pairs and state strings are generated, how single values are form-encoded, and how the
 * authorization URL is assembled. provider_settings picks, per value, either the configured value
 * or a build default; require_client_id then refuses an empty effective id. settings_for fills in
 * fixed endpoints through provider_endpoints, so the URL tests depend only on encoding and
 * parameter order. The PKCE test recomputes each challenge with OpenSSL instead of relying on the
 * code under test.
 */
#include "mail/oauth/providers.h"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "mail/oauth/flow.h"

namespace pellucor::mail::oauth {
namespace {

// Builds a config in which only the three OAuth client fields are set; std::nullopt leaves a field
// absent, so a test can choose per field between absent, empty and set.
AppConfig config_with(std::optional<std::string> ms_id, std::optional<std::string> gmail_id,
                      std::optional<std::string> gmail_secret) {
  AppConfig config;
  config.oauth.microsoft_client_id = std::move(ms_id);
  config.oauth.gmail_client_id = std::move(gmail_id);
  config.oauth.gmail_client_secret = std::move(gmail_secret);
  return config;
}

// Each parameter is a provider name that must be refused.
class UnknownProviderTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnknownProviderTest, IsRefusedWithItsText) {
  // An empty AppConfig is enough here, because the name is rejected before any client value
  // matters.
  Result<OAuthProviderSettings> settings = provider_settings(GetParam(), AppConfig{});
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().kind, ErrorKind::OAuth);
  // The message repeats the input exactly as given, so the empty name yields the prefix followed
  // by nothing.
  EXPECT_EQ(settings.error().message, "Unknown OAuth provider: " + GetParam());
}

// Matching is exact: a different case, a leading or trailing space, the name "microsoft" and the
// empty string are all refused, while "gmail" and "outlook" are accepted in the other tests.
INSTANTIATE_TEST_SUITE_P(Texts, UnknownProviderTest,
                         ::testing::Values("Gmail", "GMAIL", " gmail", "gmail ", "microsoft", "Outlook", ""));

TEST(ProviderSettingsTest, GmailTakesConfiguredValuesPerValue) {
  // The two-argument call uses the PELLUCOR_DEFAULT_* build values as fallbacks; the Microsoft id
  // is set here to show it has no effect on Gmail.
  Result<OAuthProviderSettings> s = provider_settings("gmail", config_with("ms-id", "g-id", std::nullopt));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->provider, OAuthProvider::Gmail);
  EXPECT_EQ(s->client_id, "g-id");
  // No configured secret: the build's secret goes with the configured id.
  EXPECT_EQ(s->client_secret, std::optional<std::string>(PELLUCOR_DEFAULT_GMAIL_CLIENT_SECRET));
  EXPECT_EQ(s->imap_host, "imap.gmail.com");
  EXPECT_EQ(s->endpoints.authorization_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(s->endpoints.token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(s->endpoints.scope, "https://mail.google.com/");
}

TEST(ProviderSettingsTest, EmptyConfiguredIdSelectsBuildValueAndSpacesAreKept) {
  // An empty configured id or secret counts as absent, so both fall back to the build values.
  Result<OAuthProviderSettings> empty = provider_settings("gmail", config_with(std::nullopt, "", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->client_id, PELLUCOR_DEFAULT_GMAIL_CLIENT_ID);
  EXPECT_EQ(empty->client_secret, std::optional<std::string>(PELLUCOR_DEFAULT_GMAIL_CLIENT_SECRET));
  // Values made only of spaces, or with spaces around them, are not trimmed and are taken as
  // configured.
  Result<OAuthProviderSettings> spaces = provider_settings("gmail", config_with(std::nullopt, "   ", " s "));
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->client_id, "   ");
  EXPECT_EQ(spaces->client_secret, std::optional<std::string>(" s "));
}

// With build values that are not empty (the repository's build has none): each provider falls
// back to its own build value, per value, and an empty configured value counts as absent.
TEST(ProviderSettingsTest, EachProviderFallsBackToItsOwnBuildValue) {
  // The fields are given in the order Gmail id, Gmail secret, Microsoft id, as the expected values
  // in the cases below show.
  const ClientDefaults build{"build-gmail-id", "build-gmail-secret", "build-ms-id"};
  struct Case {
    const char* provider;
    AppConfig config;
    std::string client_id;
    std::optional<std::string> client_secret;
  };
  // Each row lists provider, config, expected id and expected secret. The first four Gmail rows
  // cover all absent, empty as absent, id only and secret only; the Outlook rows show that Gmail
  // values are never used and that the secret stays absent.
  const Case cases[] = {
      {"gmail", config_with(std::nullopt, std::nullopt, std::nullopt), "build-gmail-id", "build-gmail-secret"},
      {"gmail", config_with("ms-id", "", ""), "build-gmail-id", "build-gmail-secret"},
      {"gmail", config_with(std::nullopt, "g-id", std::nullopt), "g-id", "build-gmail-secret"},
      {"gmail", config_with(std::nullopt, std::nullopt, "g-secret"), "build-gmail-id", "g-secret"},
      {"outlook", config_with(std::nullopt, std::nullopt, std::nullopt), "build-ms-id", std::nullopt},
      {"outlook", config_with("", "g-id", "g-secret"), "build-ms-id", std::nullopt},
      {"outlook", config_with("ms-id", std::nullopt, std::nullopt), "ms-id", std::nullopt},
  };
  for (const Case& c : cases) {
    // The three-argument overload takes the injected defaults in place of the build's own values.
    Result<OAuthProviderSettings> s = provider_settings(c.provider, c.config, build);
    ASSERT_TRUE(s);
    // Streaming the provider name labels the failing row, since every row runs in the same test.
    EXPECT_EQ(s->client_id, c.client_id) << c.provider;
    EXPECT_EQ(s->client_secret, c.client_secret) << c.provider;
  }
}

TEST(ProviderSettingsTest, OutlookNeverCarriesASecret) {
  // A Gmail secret is configured on purpose, to show that it is not carried over to Outlook.
  Result<OAuthProviderSettings> s = provider_settings("outlook", config_with("ms-id", "g-id", "g-secret"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->provider, OAuthProvider::Outlook);
  EXPECT_EQ(s->client_id, "ms-id");
  EXPECT_EQ(s->client_secret, std::nullopt);
  EXPECT_EQ(s->imap_host, "outlook.office365.com");
  EXPECT_EQ(s->endpoints.authorization_endpoint, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(s->endpoints.token_endpoint, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(s->endpoints.scope, "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access");
  // With nothing configured, the Outlook id falls back to the build's Microsoft value.
  Result<OAuthProviderSettings> unset = provider_settings("outlook", AppConfig{});
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->client_id, PELLUCOR_DEFAULT_MICROSOFT_CLIENT_ID);
}

TEST(ProviderSettingsTest, EmptyEffectiveClientIdIsRefused) {
  // A default-constructed settings object has an empty client_id, which is the case
  // require_client_id refuses.
  OAuthProviderSettings settings;
  settings.provider = OAuthProvider::Outlook;
  Result<void> checked = require_client_id(settings);
  ASSERT_FALSE(checked);
  // The provider appears in lowercase in the message.
  EXPECT_EQ(checked.error().message, "OAuth client id not configured for outlook");
  settings.client_id = "x";
  // Any non-empty id passes, even a single character.
  EXPECT_TRUE(require_client_id(settings));
}

// Returns true when every character belongs to the URL-safe base64 alphabet; padding '=' fails,
// and the empty string passes.
bool is_base64url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// The challenge recomputed with OpenSSL's EVP interface and a base64 encoder of its own.
std::string expected_challenge(const std::string& verifier) {
  // SHA-256 gives 32 bytes; size receives the actual digest length.
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // EVP_EncodeBlock writes 4 characters for each 3 bytes plus a trailing NUL. For 32 bytes that is
  // 11 groups, so 44 characters and the NUL fit in 48.
  std::array<unsigned char, 48> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(size));
  std::string text(reinterpret_cast<char*>(b64.data()), static_cast<std::size_t>(n));
  // Maps the standard base64 alphabet to the URL-safe one.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Cuts off the padding: 32 bytes end in a 2-byte group, which encodes as 3 characters and one
  // '=', so 44 characters become 43.
  return text.substr(0, text.find('='));
}

TEST(PkceTest, PairsAreFreshWellFormedAndMatch) {
  std::set<std::string> verifiers;
  // Fifty draws are enough for the set below to catch repeated values.
  for (int i = 0; i < 50; ++i) {
    const PkcePair pair = pkce_pair();
    // 43 is the unpadded base64url length of a 32-byte value, the same length as the challenge
    // computed above.
    EXPECT_EQ(pair.code_verifier.size(), 43u);
    EXPECT_EQ(pair.code_challenge.size(), 43u);
    EXPECT_TRUE(is_base64url(pair.code_verifier)) << pair.code_verifier;
    EXPECT_TRUE(is_base64url(pair.code_challenge)) << pair.code_challenge;
    EXPECT_EQ(pair.code_challenge, expected_challenge(pair.code_verifier));
    verifiers.insert(pair.code_verifier);
  }
  // All 50 verifiers must differ.
  EXPECT_EQ(verifiers.size(), 50u);
}

TEST(PkceTest, StateIsTwentyTwoBase64UrlCharacters) {
  std::set<std::string> states;
  for (int i = 0; i < 50; ++i) {
    const std::string state = random_state();
    // 22 characters is the unpadded base64url length of 16 bytes.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(is_base64url(state)) << state;
    states.insert(state);
  }
  EXPECT_EQ(states.size(), 50u);
}

struct EncodeCase {
  std::string name;
  std::string input;
  std::string expected;
};

// Lets GoogleTest print a case by its name in failure messages, instead of dumping raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class FormEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// form_urlencode is called on a single value; separators between pairs are tested through
// authorization_url.
TEST_P(FormEncodeTest, EncodesValue) { EXPECT_EQ(form_urlencode(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Values, FormEncodeTest,
    ::testing::Values(EncodeCase{"unreserved_kept", "aZ09*-._", "aZ09*-._"}, EncodeCase{"space_is_plus", "a b", "a+b"},
                      EncodeCase{"tilde_and_plus_escaped", "~+", "%7E%2B"},
                      EncodeCase{"url_punctuation", "http://localhost:1/", "http%3A%2F%2Flocalhost%3A1%2F"},
                      EncodeCase{"utf8_bytes_uppercase_hex", "\xC3\xA9", "%C3%A9"},
                      EncodeCase{"nul_byte", std::string("a\0b", 3), "a%00b"}),
    [](const auto& info) { return info.param.name; });

OAuthProviderSettings settings_for(OAuthProvider provider) {
  OAuthProviderSettings s;
  s.provider = provider;
  // The space and the slash check that client_id is encoded: it becomes client+id%2F1.
  s.client_id = "client id/1";
  s.endpoints = provider_endpoints(provider);
  return s;
}

TEST(AuthorizationUrlTest, OutlookSendsSevenPairsInOrder) {
  // STATE and CHALLENGE contain no characters that need escaping, so they appear unchanged in the
  // expected URL.
  Result<std::string> url =
      authorization_url(settings_for(OAuthProvider::Outlook), "http://localhost:4321", "STATE", "CHALLENGE");
  ASSERT_TRUE(url);
  // The pairs come in this order: client_id, response_type, redirect_uri, scope, state,
  // code_challenge, code_challenge_method. Inside values, ':' and '/' are escaped and the space in
  // the scope becomes '+'.
  EXPECT_EQ(*url,
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=client+id%2F1"
            "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A4321"
            "&scope=https%3A%2F%2Foutlook.office365.com%2FIMAP.AccessAsUser.All+offline_access"
            "&state=STATE&code_challenge=CHALLENGE&code_challenge_method=S256");
}

TEST(AuthorizationUrlTest, GmailAddsOfflineAccessLast) {
  Result<std::string> url = authorization_url(settings_for(OAuthProvider::Gmail), "http://localhost:80", "S", "C");
  ASSERT_TRUE(url);
  // The same seven pairs come first, and only Gmail adds access_type=offline as an eighth pair.
  EXPECT_EQ(*url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=client+id%2F1&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A80&scope=https%3A%2F%2Fmail.google.com%2F"
            "&state=S&code_challenge=C&code_challenge_method=S256&access_type=offline");
}

TEST(AuthorizationUrlTest, UnparsableEndpointIsRefused) {
  OAuthProviderSettings s = settings_for(OAuthProvider::Gmail);
  // A value with no scheme makes URL parsing fail before any pair is added.
  s.endpoints.authorization_endpoint = "no scheme here";
  Result<std::string> url = authorization_url(s, "http://localhost:80", "S", "C");
  ASSERT_FALSE(url);
  // The parser's own text follows the fixed prefix.
  EXPECT_EQ(url.error().message, "Failed to build auth URL: Bad scheme");
}

}  // namespace
}  // namespace pellucor::mail::oauth
