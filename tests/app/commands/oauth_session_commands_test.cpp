// ctest-labels: keyring;dovecot
// The four OAuth session commands through the dispatcher, against the real GNOME Keyring on a
// private bus, a real Dovecot that checks XOAUTH2 tokens by introspection, a loopback token
// endpoint and a scripted browser that goes straight to the sign-in's loopback callback with
// the code the test chose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 coroutine frames (GCC bug 105708)

#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records_json.h"
#include "mail/credential_store.h"
#include "mail/oauth/callback.h"
#include "support/app_harness.h"
#include "support/dovecot_server.h"
#include "support/fake_http_server.h"
#include "support/keyring_session.h"
#include "support/mail_texts.h"

namespace pellucor::app {
namespace {

using mail::oauth::OAuthProvider;
using testing::AppHarness;
using testing::FakeHttpServer;
using testing::HttpRequest;
using testing::HttpResponse;
using namespace std::chrono_literals;

constexpr auto kGmail = OAuthProvider::Gmail;
const std::string kAlice = "alice@example.org";
const std::string kBob = "bob@example.org";
const std::string kEmDash = "\xE2\x80\x94";

// Registered in this order, so the keyring is up before Dovecot and stops after it.
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment);
// Dovecot is given two users, each with sent messages in the Gmail sent folder, and the access
// tokens its introspection accepts.
auto* const dovecot_environment = static_cast<testing::DovecotEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testing::DovecotEnvironment([](testing::DovecotServer& s) {
      s.add_user(kAlice, "unused-password");
      s.add_message(kAlice, "[Gmail]/Sent Mail", testing::sent_message(kAlice, "alice one"));
      s.add_message(kAlice, "[Gmail]/Sent Mail", testing::sent_message(kAlice, "alice two"));
      s.add_user(kBob, "unused-password");
      s.add_message(kBob, "[Gmail]/Sent Mail", testing::sent_message(kBob, "bob only"));
      // Each line pairs an access token with the one user it authenticates. A token obtained with
      // kBob's code therefore fails when logging in as kAlice.
      s.set_tokens("at-alice " + kAlice + "\nat-bob " + kBob + "\n");
    })));

// A token endpoint reply with the given status and body.
HttpResponse token_json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Finds key in a form-encoded body and returns its decoded value. An absent key gives "".
std::string form_value(const std::string& body, const std::string& key) {
  for (const auto& [k, v] : testing::split_query(body)) {
    if (k == key) return mail::oauth::url_decode(v);
  }
  return "";
}

// The provider's token endpoint: replies chosen by authorization code or refresh token; an
// unknown one is refused as Google refuses it.
class TokenEndpoint {
 public:
  // Replies are keyed with a "code:" or "refresh:" prefix, so a code and a refresh token with the
  // same text can't collide.
  void on_code(const std::string& code, HttpResponse reply) { set("code:" + code, std::move(reply)); }
  void on_refresh(const std::string& token, HttpResponse reply) { set("refresh:" + token, std::move(reply)); }
  std::string url() const { return server_.url("/token"); }
  std::size_t request_count() const { return server_.requests().size(); }

 private:
  // Locked, since replies are read on the server's thread while the test thread sets them.
  void set(const std::string& key, HttpResponse reply) {
    std::lock_guard lock(mutex_);
    replies_[key] = std::move(reply);
  }
  // The grant type picks the key. Any grant other than authorization_code is looked up as a
  // refresh token. The stored reply is returned by copy and stays registered for later requests.
  HttpResponse reply(const HttpRequest& request) {
    const std::string grant = form_value(request.body, "grant_type");
    const std::string key = grant == "authorization_code" ? "code:" + form_value(request.body, "code")
                                                          : "refresh:" + form_value(request.body, "refresh_token");
    std::lock_guard lock(mutex_);
    const auto it = replies_.find(key);
    if (it != replies_.end()) return it->second;
    // Any code or refresh token not registered gets the invalid_grant refusal.
    return token_json(400, R"({"error":"invalid_grant","error_description":"Bad Request"})");
  }

  std::mutex mutex_;
  std::map<std::string, HttpResponse> replies_;
  // Declared after mutex_ and replies_, which its handler uses, so the server is built after them
  // and destroyed before them.
  FakeHttpServer server_{[this](const HttpRequest& r) { return reply(r); }};
};

// An already finished awaitable that reports the browser as opened.
asio::awaitable<Result<void, std::string>> launched() { co_return Result<void, std::string>{}; }

// The user's browser: sends the sign-in's callback the code of `code()` with the right state,
// from a thread of its own; with an empty code it does nothing (the user walked away).
class ScriptedBrowser {
 public:
  void set_code(std::string code) {
    std::lock_guard lock(mutex_);
    code_ = std::move(code);
  }
  int opened() const { return opened_.load(); }

  // Counts each opening. It reads the code under the lock, because set_code may run on the test
  // thread while a sign-in calls the opener.
  mail::oauth::BrowserOpener opener() {
    return [this](std::string url) {
      ++opened_;
      std::string code;
      {
        std::lock_guard lock(mutex_);
        code = code_;
      }
      if (!code.empty()) {
        // Takes the authorization URL's query and reads the state and the redirect URI from it.
        const std::string query = url.substr(url.find('?') + 1);
        std::string state, redirect;
        for (const auto& [k, v] : testing::split_query(query)) {
          if (k == "state") state = v;
          // redirect_uri is decoded to read its port. state is kept as sent, because it goes back
          // unchanged in the callback's query.
          if (k == "redirect_uri") redirect = mail::oauth::url_decode(v);
        }
        const auto port = static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
        // The callback request goes from a detached thread, so the opener returns and the sign-in
        // can await the callback it is about to receive.
        std::thread([port, code, state] {
          testing::exchange_raw("127.0.0.1", port,
                                {"GET /?code=" + code + "&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
        }).detach();
      }
      return launched();
    };
  }

 private:
  std::mutex mutex_;
  std::string code_;
  std::atomic<int> opened_{0};
};

// Clears every refresh token and last user of both providers for both test users, so each test
// starts and ends with an empty store.
void clear_entries() {
  for (auto provider : {OAuthProvider::Gmail, OAuthProvider::Outlook}) {
    for (const auto& user : {kAlice, kBob}) ASSERT_TRUE(mail::clear_refresh_token(provider, user));
    ASSERT_TRUE(mail::clear_last_user(provider));
  }
}

// Unwraps the store's load result. The optional inside is empty when the user has no entry.
std::optional<std::string> stored_token(const std::string& user) { return *mail::load_refresh_token(kGmail, user); }
std::optional<std::string> stored_last_user() { return *mail::load_last_user(kGmail); }

// The JSON that check_oauth_session answers with, in the same key order.
std::string status(bool signed_in, const std::string& user) {
  return nlohmann::json{{"signed_in", signed_in}, {"username", user}}.dump();
}

std::vector<std::string> subjects(const std::string& reply) {
  std::vector<std::string> out;
  for (const auto& e : nlohmann::json::parse(reply)) out.push_back(e.at("subject").get<std::string>());
  return out;
}

// limit is JSON, so out-of-range values such as 4294967296 or -1 can be sent as they are.
std::string args(std::string provider, std::optional<std::string> username = std::nullopt,
                 std::optional<nlohmann::json> limit = std::nullopt) {
  nlohmann::json a = {{"provider", provider}};
  if (username) a["username"] = *username;
  if (limit) a["limit"] = *limit;
  return a.dump();
}

class OAuthSessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any Dovecot start failure fails each test here instead of surfacing as an IMAP error.
    ASSERT_EQ(dovecot_environment->start_error(), "");
    clear_entries();
    // Exchanging a registered code yields the access token Dovecot accepts for that user and a
    // refresh token.
    tokens.on_code("alice-code", token_json(200, R"({"access_token":"at-alice","refresh_token":"rt-alice"})"));
    tokens.on_code("bob-code", token_json(200, R"({"access_token":"at-bob","refresh_token":"rt-bob"})"));
    // Refreshing rt-alice returns no new refresh token, so the stored one is kept.
    tokens.on_refresh("rt-alice", token_json(200, R"({"access_token":"at-alice"})"));
  }
  void TearDown() override { clear_entries(); }

  // A fresh App, as a new start of the program would have.
  std::unique_ptr<AppHarness> make_app(std::string client_id = "test-client",
                                       std::chrono::milliseconds callback_timeout = 20s) {
    // Every app points authorization at port 1, which nothing contacts because the scripted
    // browser answers the callback itself. The token endpoint is the fake, limited to 2 s, and
    // IMAP goes to the loopback Dovecot.
    return std::make_unique<AppHarness>(AppConfig{}, TestHooks{}, [=, this](AppOptions& options) {
      options.mail.adjust_provider = [this, client_id](mail::oauth::OAuthProviderSettings& s) {
        s.client_id = client_id;
        s.endpoints.authorization_endpoint = "http://127.0.0.1:1/authorize";
        s.endpoints.token_endpoint = tokens.url();
        s.token_limits.connect = 2s;
        s.token_limits.total = 2s;
        s.imap_host = "127.0.0.1";
      };
      options.mail.oauth_imap_port = dovecot_environment->server().port();
      options.mail.imap.connect_timeout = 30s;
      options.mail.imap.response_timeout = 60s;
      options.mail.sign_in.callback_timeout = callback_timeout;
      options.mail.sign_in.open_browser = browser.opener();
    });
  }

  // Two raw e-mails stored before a command that must leave them.
  void seed(AppHarness& h) {
    // set_raw_emails answers with the number of mails stored.
    ASSERT_EQ(h.call("set_raw_emails", testing::emails_args(testing::distinct_raw_emails(2))).text, "2");
  }

  TokenEndpoint tokens;
  ScriptedBrowser browser;
};

TEST_F(OAuthSessionCommands, UnknownProvidersAndAnEmptyStore) {
  auto h = make_app();
  // Provider names match only exactly. A capital letter or a leading space makes the provider
  // unknown: the check answers signed out and the other commands fail.
  for (const std::string provider : {"yahoo", "Gmail", " gmail"}) {
    EXPECT_EQ(h->call("check_oauth_session", args(provider)).text, status(false, ""));
    const std::string unknown = "OAuth error: Unknown OAuth provider: " + provider;
    EXPECT_EQ(h->call("connect_imap_oauth", args(provider, kAlice)).text, unknown);
    EXPECT_EQ(h->call("fetch_oauth_emails", args(provider)).text, unknown);
    EXPECT_EQ(h->call("sign_out_oauth", args(provider)).text, unknown);
  }
  for (const std::string provider : {"gmail", "outlook"}) {
    EXPECT_EQ(h->call("check_oauth_session", args(provider)).text, status(false, ""));
    EXPECT_EQ(h->call("fetch_oauth_emails", args(provider)).text, "OAuth error: No stored OAuth session");
    // Signing out with nothing stored succeeds with "null".
    EXPECT_EQ(h->call("sign_out_oauth", args(provider)).text, "null");
  }
  EXPECT_EQ(h->call("check_oauth_session", "{}").text, "Missing argument provider for command check_oauth_session");
  // None of these calls opened the browser or reached the token endpoint.
  EXPECT_EQ(browser.opened(), 0);
  EXPECT_EQ(tokens.request_count(), 0u);
}

TEST_F(OAuthSessionCommands, SignInStoresTheSessionAndALaterStartFetchesWithoutBrowser) {
  {
    auto h = make_app();
    // The browser will send the code registered for kAlice.
    browser.set_code("alice-code");
    const Reply r = h->call("connect_imap_oauth", args("gmail", kAlice));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(subjects(r.text), (std::vector<std::string>{"alice one", "alice two"}));
    // The reply is the list stored as the raw e-mails.
    EXPECT_EQ(write_json(h->read(h->state().raw_emails)), r.text);
    EXPECT_EQ(stored_token(kAlice), "rt-alice");
    EXPECT_EQ(stored_last_user(), kAlice);
  }
  // An empty code means any browser sign-in would hang, so the later app must fetch from the
  // stored token alone.
  browser.set_code("");
  auto later = make_app();
  EXPECT_EQ(later->call("check_oauth_session", args("gmail")).text, status(true, kAlice));
  EXPECT_EQ(later->call("check_oauth_session", args("outlook")).text, status(false, ""));
  const Reply fetched = later->call("fetch_oauth_emails", args("gmail"));
  ASSERT_TRUE(fetched.ok) << fetched.text;
  EXPECT_EQ(subjects(fetched.text), (std::vector<std::string>{"alice one", "alice two"}));
  // A limit of 1 returns only the newest message.
  EXPECT_EQ(subjects(later->call("fetch_oauth_emails", args("gmail", std::nullopt, 1)).text),
            std::vector<std::string>{"alice two"});
  EXPECT_EQ(browser.opened(), 1);

  // limit 0 empties the pipeline; limits outside u32 are refused before anything runs.
  ASSERT_TRUE(later->call("scrub_emails").ok);
  EXPECT_EQ(later->call("fetch_oauth_emails", args("gmail", std::nullopt, 0)).text, "[]");
  EXPECT_TRUE(later->read(later->state().raw_emails).empty());
  EXPECT_TRUE(later->read(later->state().scrubbed_emails).empty());
  // 4294967296 is one above the largest u32, so it is refused while the arguments are read.
  EXPECT_EQ(later->call("fetch_oauth_emails", args("gmail", std::nullopt, 4294967296ull)).text,
            "Invalid argument limit for command fetch_oauth_emails: invalid value: integer out of range, expected u32");
  EXPECT_EQ(later->call("connect_imap_oauth", args("gmail", kAlice, -1)).text,
            "Invalid argument limit for command connect_imap_oauth: invalid value: negative integer, expected u32");
  EXPECT_EQ(browser.opened(), 1);
}

TEST_F(OAuthSessionCommands, BrowserAccountOtherThanTheTypedOneStoresNothing) {
  auto h = make_app();
  seed(*h);
  // kBob's code gives kBob's access token, which Dovecot refuses for kAlice's login. No token, no
  // last user and no mail changes.
  browser.set_code("bob-code");
  const Reply r = h->call("connect_imap_oauth", args("gmail", kAlice));
  EXPECT_TRUE(r.text.starts_with("IMAP error: IMAP OAuth connection failed: IMAP error: XOAUTH2 auth failed: "))
      << r.text;
  EXPECT_EQ(stored_token(kAlice), std::nullopt);
  EXPECT_EQ(stored_token(kBob), std::nullopt);
  EXPECT_EQ(stored_last_user(), std::nullopt);
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 2u);
}

TEST_F(OAuthSessionCommands, ExchangeWithoutRefreshTokenKeepsTheOlderOne) {
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-older"));
  // This exchange returns no refresh token, so the one stored beforehand must survive.
  tokens.on_code("alice-again", token_json(200, R"({"access_token":"at-alice"})"));
  auto h = make_app();
  browser.set_code("alice-again");
  ASSERT_TRUE(h->call("connect_imap_oauth", args("gmail", kAlice)).ok);
  EXPECT_EQ(stored_token(kAlice), "rt-older");
  EXPECT_EQ(stored_last_user(), kAlice);
}

TEST_F(OAuthSessionCommands, RevokedMissingAndRotatedTokens) {
  auto h = make_app();
  // A last user with no refresh token.
  ASSERT_TRUE(mail::store_last_user(kGmail, kAlice));

  // The last user without a token entry.
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(false, ""));
  EXPECT_EQ(h->call("fetch_oauth_emails", args("gmail")).text, "OAuth error: No stored refresh token");

  // A revoked token: the answer names the user, the error comes from the endpoint, no entry changes.
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-revoked"));
  tokens.on_refresh(
      "rt-revoked",
      token_json(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"));
  seed(*h);
  // The check names the stored user but reports signed out when the refresh fails.
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(false, kAlice));
  EXPECT_EQ(h->call("fetch_oauth_emails", args("gmail")).text,
            "OAuth error: Token endpoint error: invalid_grant " + kEmDash + " Token has been expired or revoked.");
  EXPECT_EQ(stored_token(kAlice), "rt-revoked");
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 2u);

  // A hanging endpoint ends within the token request's limit.
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-hang"));
  // The endpoint never answers, and the check must end within the 2 s token limit set in make_app.
  tokens.on_refresh("rt-hang", HttpResponse{.mode = HttpResponse::Mode::Hang});
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(false, kAlice));

  // A rotated token is stored by the check and by the fetch.
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-rotate"));
  // Each refresh returns a new refresh token that the next call must use, so a token left unsaved
  // would break the fetch.
  tokens.on_refresh("rt-rotate", token_json(200, R"({"access_token":"at-alice","refresh_token":"rt-rotated"})"));
  tokens.on_refresh("rt-rotated", token_json(200, R"({"access_token":"at-alice","refresh_token":"rt-rotated-2"})"));
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(true, kAlice));
  EXPECT_EQ(stored_token(kAlice), "rt-rotated");
  EXPECT_TRUE(h->call("fetch_oauth_emails", args("gmail")).ok);
  EXPECT_EQ(stored_token(kAlice), "rt-rotated-2");
  EXPECT_EQ(browser.opened(), 0);
}

TEST_F(OAuthSessionCommands, WithoutClientIdNothingIsBoundOrSent) {
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-alice"));
  ASSERT_TRUE(mail::store_last_user(kGmail, kAlice));
  // An empty client id: sign-in and fetch are refused before any callback is bound or request is
  // sent.
  auto h = make_app("");
  const std::string refused = "OAuth error: OAuth client id not configured for gmail";
  EXPECT_EQ(h->call("connect_imap_oauth", args("gmail", kAlice)).text, refused);
  EXPECT_EQ(h->call("fetch_oauth_emails", args("gmail")).text, refused);
  // The check still reads the stored last user, but reports signed out without contacting the
  // endpoint.
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(false, kAlice));
  EXPECT_EQ(browser.opened(), 0);
  EXPECT_EQ(tokens.request_count(), 0u);
}

TEST_F(OAuthSessionCommands, SignOutRemovesOnlyTheLastUsersEntries) {
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kBob, "rt-bob"));
  ASSERT_TRUE(mail::store_refresh_token(kGmail, kAlice, "rt-alice"));
  ASSERT_TRUE(mail::store_last_user(kGmail, kAlice));
  // kAlice is also last user for Outlook, to show that signing out of Gmail leaves other providers
  // alone.
  ASSERT_TRUE(mail::store_last_user(OAuthProvider::Outlook, kAlice));
  auto h = make_app();
  EXPECT_EQ(h->call("sign_out_oauth", args("gmail")).text, "null");
  EXPECT_EQ(stored_token(kAlice), std::nullopt);
  EXPECT_EQ(stored_last_user(), std::nullopt);
  EXPECT_EQ(stored_token(kBob), "rt-bob");
  EXPECT_EQ(*mail::load_last_user(OAuthProvider::Outlook), kAlice);
  EXPECT_EQ(h->call("check_oauth_session", args("gmail")).text, status(false, ""));
}

TEST_F(OAuthSessionCommands, AWaitingSignInHoldsNoSlot) {
  // The callback wait is 3 s, so the test ends quickly.
  auto h = make_app("test-client", 3s);
  browser.set_code("");  // the user never finishes in the browser
  auto waiting = h->start("connect_imap_oauth", args("gmail", kAlice));
  // Polls for up to about 1 s, 50 × 20 ms, until the sign-in has opened the browser.
  for (int i = 0; i < 50 && browser.opened() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(browser.opened(), 1);
  // While the sign-in waits, the other commands run and finish, so the waiting sign-in holds no
  // slot they need.
  EXPECT_EQ(h->call("set_raw_emails", testing::emails_args(testing::distinct_raw_emails(3))).text, "3");
  EXPECT_TRUE(h->call("scrub_emails").ok);
  EXPECT_TRUE(h->call("check_oauth_session", args("gmail")).ok);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  // Ready within 30 s, after the 3 s callback timeout expired.
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get().text, "OAuth error: OAuth callback timed out (5 minutes)");
  // The timed-out sign-in leaves the three mails stored during the wait.
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 3u);
}

}  // namespace
}  // namespace pellucor::app
