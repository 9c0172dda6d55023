// Token replies and token requests against a fake token endpoint on loopback.
#include "mail/oauth/token.h"

#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/coro_workarounds.h"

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

// The separator that token endpoint error messages put between the error code and its description.
const std::string kEmDash = "\xE2\x80\x94";

struct ReplyCase {
  std::string name;
  std::string body;
  // When set, parsing must succeed with exactly this session; when absent, error gives the exact
  // message expected.
  std::optional<OAuthSession> session;  // expected on success
  std::string error;                    // expected text otherwise
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class TokenReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TokenReplyTest, BecomesSessionOrError) {
  const ReplyCase& c = GetParam();
  // The third field carries a transfer failure text; std::nullopt means the body arrived whole.
  // Status 200 is passed, though the failure tests below show the status makes no difference.
  Result<OAuthSession> session = parse_token_response(TokenHttpReply{200, c.body, std::nullopt});
  if (c.session) {
    // Prints the parser's message if a case meant to succeed fails.
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(*session, *c.session);
  } else {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, ErrorKind::OAuth);
    EXPECT_EQ(session.error().message, c.error);
  }
}

// Unknown keys and null values count as absent, and an error key takes precedence over an access
// token. CR, LF and control characters are removed from server text, a missing description leaves
// the separator followed by nothing, and expires_in must be a non-negative integer. A repeated
// known key is refused while a repeated unknown key is not, and parse errors carry line and
// column.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TokenReplyTest,
    ::testing::Values(
        ReplyCase{"full", R"({"access_token":"at","refresh_token":"rt","expires_in":3599,"token_type":"Bearer"})",
                  OAuthSession{"at", "rt"}, ""},
        ReplyCase{"no_refresh_token", R"({"access_token":"at","scope":"x","id_token":"y"})",
                  OAuthSession{"at", std::nullopt}, ""},
        ReplyCase{"null_refresh_token", R"({"access_token":"at","refresh_token":null})",
                  OAuthSession{"at", std::nullopt}, ""},
        ReplyCase{"null_error_is_absent", R"({"access_token":"at","error":null,"expires_in":null})",
                  OAuthSession{"at", std::nullopt}, ""},
        ReplyCase{"repeated_unknown_key_ignored", R"({"access_token":"at","x":1,"x":2})",
                  OAuthSession{"at", std::nullopt}, ""},
        ReplyCase{"invalid_grant", R"({"error":"invalid_grant","error_description":"Bad Request"})", std::nullopt,
                  "Token endpoint error: invalid_grant " + kEmDash + " Bad Request"},
        ReplyCase{"error_without_description", R"({"error":"invalid_client"})", std::nullopt,
                  "Token endpoint error: invalid_client " + kEmDash + " "},
        ReplyCase{"error_wins_over_token", R"({"access_token":"at","error":"server_error"})", std::nullopt,
                  "Token endpoint error: server_error " + kEmDash + " "},
        ReplyCase{"server_text_cleaned", R"({"error":"e\r\nx","error_description":"line\nbreak\u001b"})", std::nullopt,
                  "Token endpoint error: ex " + kEmDash + " linebreak"},
        ReplyCase{"no_access_token", R"({"refresh_token":"rt"})", std::nullopt, "No access_token in response"},
        ReplyCase{"empty_object", "{}", std::nullopt, "No access_token in response"},
        ReplyCase{"expires_in_as_string", R"({"access_token":"at","expires_in":"3600"})", std::nullopt,
                  "Failed to parse token response: invalid type: string, expected u64 at line 1 column 40"},
        ReplyCase{"expires_in_fraction", R"({"access_token":"at","expires_in":1.5})", std::nullopt,
                  "Failed to parse token response: invalid type: floating point, expected u64 at line 1 "
                  "column 37"},
        ReplyCase{"expires_in_negative", R"({"access_token":"at","expires_in":-1})", std::nullopt,
                  "Failed to parse token response: invalid value: negative integer, expected u64 at line 1 "
                  "column 36"},
        ReplyCase{"access_token_number", R"({"access_token":5})", std::nullopt,
                  "Failed to parse token response: invalid type: integer, expected a string at line 1 column 17"},
        ReplyCase{"duplicate_key", R"({"access_token":"a","access_token":"b"})", std::nullopt,
                  "Failed to parse token response: duplicate field `access_token` at line 1 column 34"},
        ReplyCase{"array_form", R"(["at"])", std::nullopt,
                  "Failed to parse token response: invalid type: sequence, expected struct TokenResponse at "
                  "line 1 column 1"},
        ReplyCase{
            "html_page", "<html><body>502 Bad Gateway</body></html>", std::nullopt,
            "Failed to parse token response: syntax error while parsing value - invalid literal at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

TEST(TokenReplyTest, BodyThatBrokeOffIsAParseFailure) {
  // The transfer failure decides the result: its text is reported after the parse prefix, and the
  // empty body is never parsed.
  Result<OAuthSession> session =
      parse_token_response(TokenHttpReply{200, "", "transfer closed with 5 bytes remaining to read"});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "Failed to parse token response: transfer closed with 5 bytes remaining to read");
}

// Points the token endpoint at the fake server, using each provider's own path. Only Gmail gets a
// secret, and its space checks that the secret is encoded.
OAuthProviderSettings settings_for(OAuthProvider provider, const FakeHttpServer& server) {
  OAuthProviderSettings s;
  s.provider = provider;
  s.client_id = "the-client";
  // Outlook keeps client_secret absent, which is why its request bodies below have no
  // client_secret pair.
  if (provider == OAuthProvider::Gmail) s.client_secret = "the secret";
  s.endpoints = provider_endpoints(provider);
  s.endpoints.token_endpoint = server.url(provider == OAuthProvider::Gmail ? "/token" : "/common/oauth2/v2.0/token");
  return s;
}

// Sets only status and body, leaving every other response field at its default.
HttpResponse json_reply(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct RequestCase {
  std::string name;
  OAuthProvider provider;
  // Chooses between refresh_access_token and exchange_code in the test body.
  bool is_refresh;
  std::string expected_path;
  std::string expected_body;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class TokenRequestFormTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(TokenRequestFormTest, PostsFieldsInOrder) {
  const RequestCase& c = GetParam();
  FakeHttpServer server(
      [](const HttpRequest&) { return json_reply(200, R"({"access_token":"fresh","refresh_token":"next"})"); });
  const OAuthProviderSettings settings = settings_for(c.provider, server);
  // run_awaitable drives the coroutine to completion on the blocking pool, so the request has
  // finished before the server's log is read.
  Result<OAuthSession> session =
      c.is_refresh
          ? run_awaitable(refresh_access_token(blocking_pool(), settings, "old refresh/token"))
          : run_awaitable(exchange_code(blocking_pool(), settings, "4/0Ab c", "http://localhost:5555", "verifier-1"));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(*session, (OAuthSession{"fresh", "next"}));
  const auto requests = server.requests();
  // Exactly one request per call: no retries and no preflight.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, c.expected_path);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, c.expected_body);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TokenRequestFormTest,
    ::testing::Values(RequestCase{"gmail_exchange", OAuthProvider::Gmail, false, "/token",
                                  "client_id=the-client&grant_type=authorization_code&code=4%2F0Ab+c"
                                  "&redirect_uri=http%3A%2F%2Flocalhost%3A5555&code_verifier=verifier-1"
                                  "&client_secret=the+secret"},
                      RequestCase{"outlook_exchange", OAuthProvider::Outlook, false, "/common/oauth2/v2.0/token",
                                  "client_id=the-client&grant_type=authorization_code&code=4%2F0Ab+c"
                                  "&redirect_uri=http%3A%2F%2Flocalhost%3A5555&code_verifier=verifier-1"},
                      RequestCase{"gmail_refresh", OAuthProvider::Gmail, true, "/token",
                                  "client_id=the-client&grant_type=refresh_token&refresh_token=old+refresh%2Ftoken"
                                  "&scope=https%3A%2F%2Fmail.google.com%2F&client_secret=the+secret"},
                      RequestCase{"outlook_refresh", OAuthProvider::Outlook, true, "/common/oauth2/v2.0/token",
                                  "client_id=the-client&grant_type=refresh_token&refresh_token=old+refresh%2Ftoken"
                                  "&scope=https%3A%2F%2Foutlook.office365.com%2FIMAP.AccessAsUser.All+offline_access"}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
  std::string name;
  HttpResponse response;
  std::string expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TokenRequestFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Each reply's body is parsed by the same rules as parse_token_response, whatever its status; the
// refresh always runs against Gmail.
TEST_P(TokenRequestFailureTest, EveryStatusIsReadAsATokenReply) {
  const FailureCase& c = GetParam();
  // The handler captures the case by reference and returns a copy of its response for each
  // request.
  FakeHttpServer server([&](const HttpRequest&) { return c.response; });
  Result<OAuthSession> session =
      run_awaitable(refresh_access_token(blocking_pool(), settings_for(OAuthProvider::Gmail, server), "rt"));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, ErrorKind::OAuth);
  EXPECT_EQ(session.error().message, c.expected);
}

HttpResponse html_502() {
  HttpResponse r;
  r.status = 502;
  // Even with an HTML content type, the body is still handed to the JSON parser.
  r.content_type = "text/html";
  r.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  return r;
}

HttpResponse cut_body() {
  HttpResponse r = json_reply(200, R"({"access_tok)");
  // The header promises 40 bytes, but the body is the 12 characters {"access_tok, so the transfer
  // stops with 40 - 12 = 28 bytes missing, which is the count in the expected text.
  r.declared_length = 40;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TokenRequestFailureTest,
    ::testing::Values(
        FailureCase{"status_400_invalid_grant",
                    json_reply(400, R"({"error":"invalid_grant","error_description":"Bad Request"})"),
                    "Token endpoint error: invalid_grant " + kEmDash + " Bad Request"},
        FailureCase{"status_401_without_token", json_reply(401, "{}"), "No access_token in response"},
        FailureCase{
            "status_502_html", html_502(),
            "Failed to parse token response: syntax error while parsing value - invalid literal at line 1 column 1"},
        FailureCase{
            "status_200_not_json", json_reply(200, "access_token=at"),
            "Failed to parse token response: syntax error while parsing value - invalid literal at line 1 column 1"},
        // Nothing that large is a token reply; reading stops at 1 MiB.
        FailureCase{"body_too_large", json_reply(200, "{\"access_token\":\"" + std::string(2 << 20, 'a') + "\"}"),
                    "Failed to parse token response: response body exceeds 1048576 bytes"},
        FailureCase{"body_breaks_off", cut_body(),
                    "Failed to parse token response: transfer closed with 28 bytes remaining to read"}),
    [](const auto& info) { return info.param.name; });

// A 200 reply whose body is fine is accepted whatever else is wrong with the exchange: the
// status is never looked at (a 500 with a token would be a session too).
TEST(TokenRequestTest, StatusIsNotLookedAt) {
  // Status 500, yet the body holds a token, so the refresh succeeds.
  FakeHttpServer server([](const HttpRequest&) { return json_reply(500, R"({"access_token":"at"})"); });
  Result<OAuthSession> session =
      run_awaitable(refresh_access_token(blocking_pool(), settings_for(OAuthProvider::Outlook, server), "r"));
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, (OAuthSession{"at", std::nullopt}));
}

TEST(TokenRequestTest, NoReplyFailsWithRequestText) {
  OAuthProviderSettings settings;
  // The port is kept after the server is gone, so the expected message can name it.
  unsigned short closed_port = 0;
  {
    // The server only lives inside this block; once it is destroyed its port refuses connections.
    FakeHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
    settings = settings_for(OAuthProvider::Gmail, server);
    closed_port = server.port();
  }
  // The dots are escaped for the regex, and the elapsed milliseconds vary, so they match any
  // number of digits.
  const std::string expected_host = "Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(closed_port) +
                                    " after [0-9]+ ms: Couldn't connect to server";
  // An exchange and a refresh differ only in the prefix of the message.
  Result<OAuthSession> exchanged =
      run_awaitable(exchange_code(blocking_pool(), settings, "c", "http://localhost:1", "v"));
  ASSERT_FALSE(exchanged);
  // std::regex, not GoogleTest's MatchesRegex: the system GoogleTest is built by g++, and its
  // regex holder deadlocks when this file is compiled by clang (the sanitizer build).
  EXPECT_TRUE(
      std::regex_match(exchanged.error().message, std::regex("Token exchange request failed: " + expected_host)))
      << exchanged.error().message;
  Result<OAuthSession> refreshed = run_awaitable(refresh_access_token(blocking_pool(), settings, "r"));
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(std::regex_match(refreshed.error().message, std::regex("Token refresh request failed: " + expected_host)))
      << refreshed.error().message;
}

TEST(TokenRequestTest, ConnectionClosedBeforeReplyIsNoReply) {
  // Accepts the connection and closes it without sending a status line.
  FakeHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.mode = HttpResponse::Mode::CloseWithoutReply;
    return r;
  });
  Result<OAuthSession> session =
      run_awaitable(refresh_access_token(blocking_pool(), settings_for(OAuthProvider::Gmail, server), "r"));
  ASSERT_FALSE(session);
  // The transport's text follows the refresh prefix.
  EXPECT_EQ(session.error().message, "Token refresh request failed: Empty reply from server");
}

TEST(TokenRequestTest, StalledEndpointTimesOut) {
  FakeHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    // Hang mode never replies, so only the time limit can end the request.
    r.mode = HttpResponse::Mode::Hang;
    return r;
  });
  OAuthProviderSettings settings = settings_for(OAuthProvider::Outlook, server);
  // Lowering the total limit to 300 ms keeps the test short; the message does not state the
  // elapsed time.
  settings.token_limits.total = std::chrono::milliseconds(300);
  Result<OAuthSession> session =
      run_awaitable(exchange_code(blocking_pool(), settings, "c", "http://localhost:1", "v"));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "Token exchange request failed: timed out");
}

TEST(TokenRequestTest, RefreshWithoutClientIdSendsNothing) {
  FakeHttpServer server([](const HttpRequest&) { return json_reply(200, R"({"access_token":"at"})"); });
  OAuthProviderSettings settings = settings_for(OAuthProvider::Gmail, server);
  // An empty client id must be refused before any connection is made.
  settings.client_id.clear();
  Result<OAuthSession> session = run_awaitable(refresh_access_token(blocking_pool(), settings, "r"));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "OAuth client id not configured for gmail");
  // The server log is empty, which shows that the client id check comes before the request.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pellucor::mail::oauth
