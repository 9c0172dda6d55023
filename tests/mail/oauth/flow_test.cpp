// The whole interactive sign-in against a fake provider on loopback: its authorization endpoint
// redirects the test browser to the callback with a scripted query, its token endpoint answers
// with a scripted reply. The test browser is the injected opener; it runs on its own thread.
#include "mail/oauth/flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/coro_workarounds.h"

#include "base/base64.h"
#include "mail/oauth/callback.h"
#include "support/fake_http_server.h"
#include "support/blocking_pool.h"
#include "support/run_awaitable.h"

namespace pellucor::mail::oauth {
namespace {

using testing::blocking_pool;
using testing::FakeHttpServer;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::run_awaitable;

// Used inside expected error messages such as kMismatch.
const std::string kEmDash = "\xE2\x80\x94";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so each occurrence is replaced once, left to right,
  // and a replacement that contains the search text is never replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string query_value(std::string_view url, const std::string& key) {
  // When the text has no '?', find returns npos and npos + 1 wraps to 0, so the whole text is read
  // as the query.
  const std::string_view query = url.substr(url.find('?') + 1);
  for (const auto& [k, v] : testing::split_query(query)) {
    // The first matching key wins. An absent key gives an empty string, which cannot be told apart
    // from an empty value.
    if (k == key) return v;
  }
  return "";
}

// Used both for token endpoint replies and for the authorization endpoint's 302 redirect.
HttpResponse token_reply(int status, std::string content_type, std::string body) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// A successful token reply; cases with no expected error compare the session with its access and
// refresh tokens.
const HttpResponse kValidTokens = token_reply(
    200, "application/json",
    R"({"access_token":"ya29.access","refresh_token":"1//refresh","expires_in":3599,"token_type":"Bearer"})");

// The provider's two endpoints. The redirect query may name {state} (the state the browser was
// sent with) and {other_state} (that state with its last character changed).
class FakeProvider {
 public:
  // The server's handler calls back into this object. server_ is declared last, so the query and
  // token reply it reads are constructed before it.
  FakeProvider(std::string redirect_query, HttpResponse token)
      : redirect_query_(std::move(redirect_query)),
        token_(std::move(token)),
        server_([this](const HttpRequest& r) { return handle(r); }) {}

  // Starts from the provider's real endpoints and points the authorization and token endpoints at
  // this server, keeping each provider's path. Only the Gmail settings get a client secret, which
  // the token body check expects as the last parameter.
  OAuthProviderSettings settings(OAuthProvider provider) const {
    OAuthProviderSettings s;
    s.provider = provider;
    s.client_id = provider == OAuthProvider::Gmail ? "gmail-client" : "outlook-client";
    if (provider == OAuthProvider::Gmail) s.client_secret = "gmail-secret";
    s.endpoints = provider_endpoints(provider);
    s.endpoints.authorization_endpoint =
        server_.url(provider == OAuthProvider::Gmail ? "/o/oauth2/v2/auth" : "/common/oauth2/v2.0/authorize");
    s.endpoints.token_endpoint = server_.url(provider == OAuthProvider::Gmail ? "/token" : "/common/oauth2/v2.0/token");
    return s;
  }

  // handle answers every POST with the token reply, so the POSTs are the token exchanges and the
  // GETs are the browser's authorization visits.
  std::vector<HttpRequest> token_requests() const {
    std::vector<HttpRequest> out;
    for (const HttpRequest& r : server_.requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  unsigned short port() const { return server_.port(); }

 private:
  // Answers a GET on the authorization endpoint with a 302. Its Location is the redirect_uri the
  // flow sent, then '/', then the scripted query with {state} and {other_state} filled in from the
  // request's state.
  HttpResponse handle(const HttpRequest& request) {
    if (request.method == "POST") return token_;
    const std::string state = query_value(request.target, "state");
    std::string other_state = state;
    // The last character flips between 'A' and 'B', and any other character becomes 'A', so
    // other_state differs from every non-empty state; an empty state stays empty.
    if (!other_state.empty()) other_state.back() = other_state.back() == 'A' ? 'B' : 'A';
    const std::string redirect_uri = url_decode(query_value(request.target, "redirect_uri"));
    std::string query = replace_all(redirect_query_, "{state}", state);
    query = replace_all(query, "{other_state}", other_state);
    HttpResponse r = token_reply(302, "text/html", "<html><body>Redirecting</body></html>");
    r.headers.emplace_back("Location", redirect_uri + "/" + query);
    return r;
  }

  std::string redirect_query_;
  HttpResponse token_;
  FakeHttpServer server_;
};

// Wraps a ready outcome as the awaitable a BrowserOpener returns, with no waiting.
asio::awaitable<Result<void, std::string>> launched(Result<void, std::string> outcome) { co_return outcome; }

// What the user's browser does, on a thread of its own. `raw_chunks` empty: follow the
// provider's redirect; otherwise send these chunks to the callback ({state} replaced).
struct BrowserScript {
  // Sent in order to the callback port, which lets a case split the request line across pieces.
  std::vector<std::string> raw_chunks;
  // Set without chunks by empty_connection, whose expected outcome is the empty-request error.
  bool close_sending_side = false;
  std::string callback_host = "127.0.0.1";
  // The URL is still recorded, but no thread starts, so the callback is never contacted.
  bool does_nothing = false;
};

// The opener records the URL and starts browse on a new thread. join must run before reply is
// read. The destructor joins as well, because destroying a joinable std::thread calls
// std::terminate.
class TestBrowser {
 public:
  explicit TestBrowser(BrowserScript script, unsigned short provider_port = 0)
      : script_(std::move(script)), provider_port_(provider_port) {}
  ~TestBrowser() { join(); }

  BrowserOpener opener() {
    return [this](std::string url) {
      url_ = url;
      if (!script_.does_nothing) thread_ = std::thread([this] { browse(); });
      return launched({});
    };
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& url() const { return url_; }
  const std::string& reply() const { return reply_; }
  unsigned short callback_port() const {
    const std::string redirect = url_decode(query_value(url_, "redirect_uri"));
    return static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  }

 private:
  void browse() {
    const unsigned short port = callback_port();
    // Raw mode is used when chunks are given or when only the sending side is to be closed, and it
    // bypasses the provider.
    if (!script_.raw_chunks.empty() || script_.close_sending_side) {
      std::vector<std::string> chunks;
      // {state} in each chunk becomes the state of the URL the flow opened, so a scripted request
      // can pass the state check.
      for (const auto& c : script_.raw_chunks) chunks.push_back(replace_all(c, "{state}", query_value(url_, "state")));
      reply_ = testing::exchange_raw(script_.callback_host, port, chunks, script_.close_sending_side);
      return;
    }
    const std::string target = url_.substr(url_.find('/', std::string("http://").size()));
    const std::string redirect =
        testing::exchange_raw("127.0.0.1", provider_port_, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    const std::size_t at = redirect.find("\r\nLocation: ");
    if (at == std::string::npos) return;
    // The header value begins after the 12 characters of CRLF plus "Location: " and runs to the
    // next CRLF. Without that header the browser gives up and reply_ stays empty.
    const std::string location = redirect.substr(at + 12, redirect.find("\r\n", at + 2) - at - 12);
    // Drops the scheme, host and port of the callback URL, keeping '/' and the scripted query.
    const std::string callback_target = location.substr(location.find('/', std::string("http://").size()));
    // Sends the callback to the redirect_uri's port on the scripted host, with ordinary browser
    // headers; the response becomes reply_.
    reply_ = testing::exchange_raw(script_.callback_host, port,
                                   {"GET " + callback_target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                    "\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n"});
  }

  BrowserScript script_;
  unsigned short provider_port_;
  std::string url_;
  std::string reply_;
  std::thread thread_;
};

// Computes the S256 challenge: SHA-256 of the verifier, base64url without padding. The 32 digest
// bytes give 43 characters.
std::string challenge_of(const std::string& verifier) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return base64_encode(std::string_view(reinterpret_cast<char*>(digest.data()), size), Base64Alphabet::UrlUnpadded);
}

struct FlowCase {
  std::string name;
  // Gmail unless outlook() changes it.
  OAuthProvider provider = OAuthProvider::Gmail;
  std::string redirect_query;         // what the provider sends the browser back with
  BrowserScript browser;              // default: follows the redirect
  HttpResponse token = kValidTokens;  // the token endpoint's reply
  std::string expected_error;         // "" = the session of kValidTokens
  std::optional<CallbackPage> page;   // what the browser is shown; none = nothing
  std::string exchanged_code;         // form-encoded code expected in the token request
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class SignInFlowTest : public ::testing::TestWithParam<FlowCase> {};

// Runs one full sign-in, then checks its result, the page the browser got back and the token
// request, if any, including that its verifier hashes to the challenge sent to the browser.
TEST_P(SignInFlowTest, EndsAsExpected) {
  const FlowCase& c = GetParam();
  FakeProvider provider(c.redirect_query, c.token);
  TestBrowser browser(c.browser, provider.port());
  InteractiveSignInOptions options;
  options.callback_timeout = std::chrono::seconds(20);
  options.open_browser = browser.opener();
  const OAuthProviderSettings settings = provider.settings(c.provider);

  Result<OAuthSession> session = run_awaitable(authorize_interactively(blocking_pool(), settings, options));
  // Joining first ensures the browser thread has finished writing reply_ before it is read.
  browser.join();

  if (c.expected_error.empty()) {
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(*session, (OAuthSession{"ya29.access", "1//refresh"}));
  } else {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, ErrorKind::OAuth);
    EXPECT_EQ(session.error().message, c.expected_error);
  }
  // A case with no page expects an empty reply: the browser got no response at all.
  EXPECT_EQ(browser.reply(), c.page ? callback_reply(*c.page) : "");

  const auto token_requests = provider.token_requests();
  // An empty expected code means the flow must not reach the token endpoint.
  if (c.exchanged_code.empty()) {
    EXPECT_TRUE(token_requests.empty());
    return;
  }
  ASSERT_EQ(token_requests.size(), 1u);
  const std::string& body = token_requests[0].body;
  // Prefixing '?' makes the whole form body the query, so code_verifier is found however the body
  // begins.
  const std::string verifier = query_value("?" + body, "code_verifier");
  EXPECT_EQ(challenge_of(verifier), query_value(browser.url(), "code_challenge"));
  // Form-encoded redirect_uri; for example, port 43123 gives http%3A%2F%2Flocalhost%3A43123.
  const std::string redirect_uri = "http%3A%2F%2Flocalhost%3A" + std::to_string(browser.callback_port());
  // Parameters must appear in exactly this order; only Gmail adds client_secret, at the end.
  EXPECT_EQ(body, c.provider == OAuthProvider::Gmail
                      ? "client_id=gmail-client&grant_type=authorization_code&code=" + c.exchanged_code +
                            "&redirect_uri=" + redirect_uri + "&code_verifier=" + verifier +
                            "&client_secret=gmail-secret"
                      : "client_id=outlook-client&grant_type=authorization_code&code=" + c.exchanged_code +
                            "&redirect_uri=" + redirect_uri + "&code_verifier=" + verifier);
}

// The browser follows the provider's redirect with the given query. An empty exchanged_code means
// no token request is expected.
FlowCase redirect_case(std::string name, std::string query, std::string error, CallbackPage page,
                       std::string exchanged_code = "") {
  FlowCase c;
  c.name = std::move(name);
  c.redirect_query = std::move(query);
  c.expected_error = std::move(error);
  c.page = page;
  c.exchanged_code = std::move(exchanged_code);
  return c;
}

// The callback carries code abc and the valid state, so the failure comes only from the token
// reply, and the browser is still shown the failure page.
FlowCase token_case(std::string name, HttpResponse token, std::string error) {
  FlowCase c =
      redirect_case(std::move(name), "?code=abc&state={state}", std::move(error), CallbackPage::Failure, "abc");
  c.token = std::move(token);
  return c;
}

// The browser skips the provider and writes the chunks straight to the callback. A page of none
// means the connection gets no reply.
FlowCase raw_case(std::string name, std::vector<std::string> chunks, std::string error,
                  std::optional<CallbackPage> page, std::string exchanged_code = "") {
  FlowCase c;
  c.name = std::move(name);
  c.browser.raw_chunks = std::move(chunks);
  c.expected_error = std::move(error);
  c.page = page;
  c.exchanged_code = std::move(exchanged_code);
  return c;
}

FlowCase outlook(FlowCase c) {
  c.provider = OAuthProvider::Outlook;
  return c;
}

// Sends the callback to the IPv6 loopback, so the listener must accept on ::1 as well as on
// 127.0.0.1.
FlowCase over_ipv6(FlowCase c) {
  c.browser.callback_host = "::1";
  return c;
}

// No chunks, but the sending side is closed, so the callback sees a connection with no request
// bytes.
FlowCase empty_connection() {
  FlowCase c = raw_case("empty_connection", {}, "Empty callback request", std::nullopt);
  c.browser.close_sending_side = true;
  return c;
}

const std::string kMismatch = "State mismatch " + kEmDash + " possible CSRF attack";

// A raw plus in the code decodes to a space and is form-encoded back as a plus, while a broken
// escape is kept and re-encoded as x%25zz. A second '?' ends the query, so a state after it is
// lost and reported as a mismatch. The state is checked before an error parameter, and CR and LF
// are removed from the error text. A request line split across three pieces is still read.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, SignInFlowTest,
    ::testing::Values(
        redirect_case("gmail_success", "?code=4%2F0Ab&state={state}", "", CallbackPage::Success, "4%2F0Ab"),
        outlook(redirect_case("outlook_success", "?code=M.C5_BAY&state={state}", "", CallbackPage::Success,
                              "M.C5_BAY")),
        redirect_case("plus_is_exchanged_as_space", "?state={state}&code=a+b", "", CallbackPage::Success, "a+b"),
        redirect_case("broken_escape_kept", "?code=x%zz&state={state}", "", CallbackPage::Success, "x%25zz"),
        redirect_case("two_question_marks", "?state={state}&code=a?x=1", "", CallbackPage::Success, "a"),
        redirect_case("two_question_marks_cut_state", "?code=a?x&state={state}", kMismatch, CallbackPage::Failure),
        redirect_case("user_refusal", "?error=access_denied&state={state}", "Authentication denied: access_denied",
                      CallbackPage::Failure),
        redirect_case("refusal_text_cleaned", "?error=access%0D%0Adenied&state={state}",
                      "Authentication denied: accessdenied", CallbackPage::Failure),
        redirect_case("missing_state", "?code=abc", kMismatch, CallbackPage::Failure),
        redirect_case("wrong_state", "?code=abc&state={other_state}", kMismatch, CallbackPage::Failure),
        redirect_case("state_checked_before_error", "?error=access_denied", kMismatch, CallbackPage::Failure),
        redirect_case("missing_code", "?state={state}", "No authorization code in callback", CallbackPage::Failure),
        redirect_case("capital_code_ignored", "?Code=abc&state={state}", "No authorization code in callback",
                      CallbackPage::Failure),
        token_case("token_invalid_grant",
                   token_reply(400, "application/json",
                               R"({"error":"invalid_grant","error_description":"Bad Request"})"),
                   "Token endpoint error: invalid_grant " + kEmDash + " Bad Request"),
        token_case("token_html_502", token_reply(502, "text/html", "<html><body>Bad Gateway</body></html>"),
                   "Failed to parse token response: syntax error while parsing value - invalid literal at line 1 "
                   "column 1"),
        token_case("token_not_json", token_reply(200, "text/plain", "access_token=x"),
                   "Failed to parse token response: syntax error while parsing value - invalid literal at line 1 "
                   "column 1"),
        raw_case("first_request_without_query", {"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"},
                 "No query params in callback", std::nullopt),
        raw_case("one_word_request", {"GET\r\n\r\n"}, "Invalid callback request", std::nullopt), empty_connection(),
        raw_case("request_line_in_pieces", {"GET /?code=c1&sta", "te={state} HTT", "P/1.1\r\n\r\n"}, "",
                 CallbackPage::Success, "c1"),
        // Nothing beyond the first 4096 bytes is looked at, so this state is never seen.
        raw_case("state_beyond_4096_bytes",
                 {"GET /?code=c&pad=" + std::string(5000, 'x') + "&state={state} HTTP/1.1\r\n"}, kMismatch,
                 CallbackPage::Failure),
        over_ipv6(raw_case("ipv6_loopback", {"GET /?code=v6&state={state} HTTP/1.1\r\n\r\n"}, "", CallbackPage::Success,
                           "v6"))),
    [](const auto& info) { return info.param.name; });

// Binds a socket to the port on the IPv4 or IPv6 loopback and closes it at once; a successful bind
// means nothing still holds the port there.
bool port_is_free(unsigned short port, bool v6) {
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage storage{};
  // Set in both branches to the size of the address structure actually filled in.
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0;
  close(fd);
  return ok;
}

// The browser never connects, so only the 300 ms limit can end the sign-in. Afterwards the
// callback port must be free on both loopback families.
TEST(SignInTimeoutTest, NoCallbackTimesOutAndFreesThePort) {
  FakeProvider provider("", kValidTokens);
  TestBrowser browser(BrowserScript{.does_nothing = true});
  InteractiveSignInOptions options;
  options.callback_timeout = std::chrono::milliseconds(300);
  options.open_browser = browser.opener();
  Result<OAuthSession> session =
      run_awaitable(authorize_interactively(blocking_pool(), provider.settings(OAuthProvider::Gmail), options));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "OAuth callback timed out (5 minutes)");
  EXPECT_TRUE(port_is_free(browser.callback_port(), false));
  EXPECT_TRUE(port_is_free(browser.callback_port(), true));
}

// A browser that connects and never sends its request line cannot hold the sign-in longer
// than the time limit.
TEST(SignInTimeoutTest, SilentConnectionTimesOut) {
  FakeProvider provider("", kValidTokens);
  // A request line cut off mid-query with no line end leaves the callback waiting for more bytes
  // until the 800 ms limit.
  TestBrowser browser(BrowserScript{.raw_chunks = {"GET /?code=c&state="}});
  InteractiveSignInOptions options;
  options.callback_timeout = std::chrono::milliseconds(800);
  options.open_browser = browser.opener();
  Result<OAuthSession> session =
      run_awaitable(authorize_interactively(blocking_pool(), provider.settings(OAuthProvider::Gmail), options));
  browser.join();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "Failed to read callback: timed out");
  EXPECT_EQ(browser.reply(), "");
  // Our side closed the connection first, so its port stays in TIME_WAIT; but nothing listens.
  EXPECT_EQ(testing::exchange_raw("127.0.0.1", browser.callback_port(), {"GET /?code=c HTTP/1.1\r\n"}), "");
  EXPECT_TRUE(port_is_free(browser.callback_port(), true));
}

TEST(SignInLaunchTest, LauncherFailureEndsTheSignInAtOnce) {
  FakeProvider provider("", kValidTokens);
  InteractiveSignInOptions options;
  options.callback_timeout = std::chrono::seconds(60);
  std::string seen_url;
  // The opener fails at once. The flow prefixes the launch error with "Failed to open browser: ".
  options.open_browser = [&seen_url](std::string url) {
    seen_url = std::move(url);
    return launched(Unexpected(std::string("xdg-open exited with status 3")));
  };
  const auto started = std::chrono::steady_clock::now();
  Result<OAuthSession> session =
      run_awaitable(authorize_interactively(blocking_pool(), provider.settings(OAuthProvider::Outlook), options));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "Failed to open browser: xdg-open exited with status 3");
  // The callback limit is 60 s, so finishing within 30 s shows the flow did not wait for a
  // callback after the launch failed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The URL was still built and handed to the opener before the failure.
  EXPECT_FALSE(seen_url.empty());
}

TEST(SignInLaunchTest, MissingClientIdFailsBeforeAnythingStarts) {
  FakeProvider provider("", kValidTokens);
  OAuthProviderSettings settings = provider.settings(OAuthProvider::Gmail);
  // An empty client id must stop the flow before the opener is ever called.
  settings.client_id.clear();
  bool opened = false;
  InteractiveSignInOptions options;
  options.open_browser = [&opened](std::string) {
    opened = true;
    return launched({});
  };
  Result<OAuthSession> session = run_awaitable(authorize_interactively(blocking_pool(), settings, options));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "OAuth client id not configured for gmail");
  EXPECT_FALSE(opened);
}

// Two sign-ins at the same time each get their own listener, state and verifier.
TEST(ConcurrentSignInTest, TwoSignInsDoNotMeet) {
  FakeProvider gmail("?code=g-code&state={state}", kValidTokens);
  FakeProvider outlook("?code=o-code&state={state}", kValidTokens);
  TestBrowser gmail_browser(BrowserScript{}, gmail.port());
  TestBrowser outlook_browser(BrowserScript{}, outlook.port());
  InteractiveSignInOptions gmail_options;
  gmail_options.callback_timeout = std::chrono::seconds(20);
  gmail_options.open_browser = gmail_browser.opener();
  // Copies the callback timeout, then replaces the opener so each sign-in drives its own browser.
  InteractiveSignInOptions outlook_options = gmail_options;
  outlook_options.open_browser = outlook_browser.opener();

  using namespace asio::experimental::awaitable_operators;
  auto both = [&]() -> asio::awaitable<std::tuple<Result<OAuthSession>, Result<OAuthSession>>> {
    auto first = authorize_interactively(blocking_pool(), gmail.settings(OAuthProvider::Gmail), gmail_options);
    auto second = authorize_interactively(blocking_pool(), outlook.settings(OAuthProvider::Outlook), outlook_options);
    // The && operator runs both sign-ins concurrently and waits for both results.
    co_return co_await (std::move(first) && std::move(second));
  };
  auto [gmail_session, outlook_session] = run_awaitable(both());
  gmail_browser.join();
  outlook_browser.join();
  ASSERT_TRUE(gmail_session) << gmail_session.error().message;
  ASSERT_TRUE(outlook_session) << outlook_session.error().message;
  // Distinct ports and states, and each provider receiving only its own code, show that neither
  // flow served the other's callback.
  EXPECT_NE(gmail_browser.callback_port(), outlook_browser.callback_port());
  EXPECT_NE(query_value(gmail_browser.url(), "state"), query_value(outlook_browser.url(), "state"));
  ASSERT_EQ(gmail.token_requests().size(), 1u);
  ASSERT_EQ(outlook.token_requests().size(), 1u);
  EXPECT_EQ(query_value("?" + gmail.token_requests()[0].body, "code"), "g-code");
  EXPECT_EQ(query_value("?" + outlook.token_requests()[0].body, "code"), "o-code");
}

struct UrlCase {
  std::string name;
  OAuthProvider provider;
  std::string expected_prefix;  // the endpoint path and client id
  std::string expected_scope;
  std::string expected_tail;  // after code_challenge_method
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class AuthorizationRequestTest : public ::testing::TestWithParam<UrlCase> {};

// Checks the whole authorization URL, parameters in order, after a successful sign-in.
TEST_P(AuthorizationRequestTest, BrowserIsSentWithEveryParameterInOrder) {
  const UrlCase& c = GetParam();
  FakeProvider provider("?code=abc&state={state}", kValidTokens);
  TestBrowser browser(BrowserScript{}, provider.port());
  InteractiveSignInOptions options;
  options.callback_timeout = std::chrono::seconds(20);
  options.open_browser = browser.opener();
  Result<OAuthSession> session =
      run_awaitable(authorize_interactively(blocking_pool(), provider.settings(c.provider), options));
  browser.join();
  ASSERT_TRUE(session) << session.error().message;
  const std::string state = query_value(browser.url(), "state");
  const std::string challenge = query_value(browser.url(), "code_challenge");
  // The challenge's 43 characters match the unpadded base64url of a 32-byte SHA-256 digest.
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(browser.url(), "http://127.0.0.1:" + std::to_string(provider.port()) + c.expected_prefix +
                               "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                               std::to_string(browser.callback_port()) + "&scope=" + c.expected_scope +
                               "&state=" + state + "&code_challenge=" + challenge + "&code_challenge_method=S256" +
                               c.expected_tail);
}

// The Outlook scope joins two scopes with '+', the form-encoded space. Gmail adds
// access_type=offline after the challenge method, which gives it one more parameter.
INSTANTIATE_TEST_SUITE_P(
    Providers, AuthorizationRequestTest,
    ::testing::Values(UrlCase{"outlook_seven_parameters", OAuthProvider::Outlook,
                              "/common/oauth2/v2.0/authorize?client_id=outlook-client",
                              "https%3A%2F%2Foutlook.office365.com%2FIMAP.AccessAsUser.All+offline_access", ""},
                      UrlCase{"gmail_eight_parameters", OAuthProvider::Gmail,
                              "/o/oauth2/v2/auth?client_id=gmail-client", "https%3A%2F%2Fmail.google.com%2F",
                              "&access_type=offline"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellucor::mail::oauth
