/*
 * Turns a provider name and the configuration into OAuthProviderSettings, resolving each client
 * credential separately between the configured value and the build's default, with fixed
 * endpoints, scopes and IMAP hosts. It also draws the per-sign-in random values from OpenSSL, a
 * PKCE verifier with its S256 challenge and a state value, both as unpadded base64url text. The
 * form encoders build the query text that authorization_url sends.
 */
#include "mail/oauth/providers.h"

#include <array>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "base/base64.h"

namespace pellucor::mail::oauth {
namespace {

constexpr std::string_view kGmailAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr std::string_view kGmailTokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr std::string_view kGmailScope = "https://mail.google.com/";
constexpr std::string_view kGmailImapHost = "imap.gmail.com";

constexpr std::string_view kOutlookAuthorizationEndpoint =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
constexpr std::string_view kOutlookTokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
constexpr std::string_view kOutlookScope = "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access";
constexpr std::string_view kOutlookImapHost = "outlook.office365.com";


AppError unknown_provider(std::string_view text) {
  return AppError::oauth("Unknown OAuth provider: " + std::string(text));
}

AppError client_id_not_configured(OAuthProvider provider) {
  return AppError::oauth("OAuth client id not configured for " + std::string(provider_text(provider)));
}

// A configured value wins when present and non-empty, exactly as written (no trimming).
std::string configured_or_build(const std::optional<std::string>& configured, std::string_view build) {
  // Example: a configured empty string falls back to the build value, while " abc " is returned
  // with its spaces.
  if (configured && !configured->empty()) return *configured;
  return std::string(build);
}

// N random bytes become ceil(4N/3) characters of unpadded base64url: 32 bytes give 43, 16 give 22.
// The raw bytes are wiped once encoded; only the text leaves.
template <std::size_t N>
std::string random_base64url() {
  std::array<unsigned char, N> bytes{};
  // OpenSSL's generator is seeded from the operating system; a failure here means the system
  // has no usable entropy source, and signing in with guessable values would be worse.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   Base64Alphabet::UrlUnpadded);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

std::string_view provider_text(OAuthProvider provider) {
  // Only two enumerators exist, so every value that is not Gmail is Outlook.
  return provider == OAuthProvider::Gmail ? "gmail" : "outlook";
}

std::optional<OAuthProvider> parse_provider(std::string_view text) {
  if (text == "gmail") return OAuthProvider::Gmail;
  if (text == "outlook") return OAuthProvider::Outlook;
  return std::nullopt;
}

OAuthEndpoints provider_endpoints(OAuthProvider provider) {
  if (provider == OAuthProvider::Gmail) {
    return {std::string(kGmailAuthorizationEndpoint), std::string(kGmailTokenEndpoint), std::string(kGmailScope)};
  }
  return {std::string(kOutlookAuthorizationEndpoint), std::string(kOutlookTokenEndpoint), std::string(kOutlookScope)};
}

const ClientDefaults& build_client_defaults() {
  // Supplied by the build (empty unless the builder sets them); never written in the sources.
  static const ClientDefaults defaults{PELLUCOR_DEFAULT_GMAIL_CLIENT_ID, PELLUCOR_DEFAULT_GMAIL_CLIENT_SECRET,
                                       PELLUCOR_DEFAULT_MICROSOFT_CLIENT_ID};
  return defaults;
}

Result<OAuthProviderSettings> provider_settings(std::string_view provider, const AppConfig& config) {
  return provider_settings(provider, config, build_client_defaults());
}

Result<OAuthProviderSettings> provider_settings(std::string_view provider, const AppConfig& config,
                                                const ClientDefaults& defaults) {
  const std::optional<OAuthProvider> parsed = parse_provider(provider);
  if (!parsed) return fail(unknown_provider(provider));
  const OAuthClientsConfig& clients = config.oauth;
  OAuthProviderSettings settings;
  settings.provider = *parsed;
  settings.endpoints = provider_endpoints(*parsed);
  // Outlook never gets a client secret, so client_secret stays an empty optional. For Gmail
  // configured_or_build always returns a string, so client_secret is set even when both sources
  // are empty, holding empty text.
  if (*parsed == OAuthProvider::Outlook) {
    settings.client_id = configured_or_build(clients.microsoft_client_id, defaults.microsoft_client_id);
    settings.imap_host = std::string(kOutlookImapHost);
  } else {
    settings.client_id = configured_or_build(clients.gmail_client_id, defaults.gmail_client_id);
    settings.client_secret = configured_or_build(clients.gmail_client_secret, defaults.gmail_client_secret);
    settings.imap_host = std::string(kGmailImapHost);
  }
  // token_limits keep their defaults; an empty client id is not rejected here but by
  // require_client_id.
  return settings;
}

Result<void> require_client_id(const OAuthProviderSettings& settings) {
  if (settings.client_id.empty()) return fail(client_id_not_configured(settings.provider));
  return {};
}

PkcePair pkce_pair() {
  PkcePair pair;
  pair.code_verifier = random_base64url<32>();
  // The challenge hashes the verifier's text, not the random bytes behind it.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(pair.code_verifier.data()), pair.code_verifier.size(), digest.data());
  // The 32-byte SHA-256 digest also encodes to 43 characters.
  pair.code_challenge = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                                      Base64Alphabet::UrlUnpadded);
  return pair;
}

std::string random_state() { return random_base64url<16>(); }

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    const bool is_alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    // Example: "a b/é" becomes "a+b%2F%C3%A9": the space turns into "+", and "/" and both UTF-8
    // bytes of "é" are escaped; "~" is escaped too, as "%7E".
    if (is_alnum || b == '*' || b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      // Example: '/' is 0x2F, so b >> 4 picks '2' and b & 15 picks 'F'.
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string form_encode(std::initializer_list<FormField> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // The separator goes before every pair but the first; an empty list gives empty text, and an
    // empty key still yields "=value".
    if (!out.empty()) out += '&';
    out += form_urlencode(key);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace pellucor::mail::oauth
