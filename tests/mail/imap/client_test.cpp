// The IMAP client against a scripted loopback server (TLS from a throw-away CA): the exact
// lines it sends and its answers to protocol corners a real server will not produce.
#include "mail/imap/client.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/run_awaitable.h"
#include "support/scripted_imap_server.h"

namespace pellucor::mail::imap {
namespace {

using namespace std::chrono_literals;
using testing::close_connection;
using testing::expect;
using testing::hang;
using testing::ScriptedImapServer;
using testing::ScriptStep;
using testing::send;
using testing::Transport;

// The greeting advertises IMAP4rev1 and AUTH=XOAUTH2. Every script starts with it except the
// BYE-greeting cases.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n";

// Short timeouts make the hang cases end after about half a second per response. The 2 s connect
// timeout only has to cover TCP and TLS setup on loopback.
ImapSettings quick_settings() {
  ImapSettings s;
  s.connect_timeout = 2s;
  s.response_timeout = 500ms;
  return s;
}

// The outcome of a sign-in. The session is dropped inside the coroutine: its socket belongs to
// the io_context, which does not outlive run_awaitable_for.
asio::awaitable<Result<void>> signed_in(asio::awaitable<Result<ImapSession>> login) {
  // The login coroutine is moved in and awaited here, so the session and its socket are created
  // and destroyed on the io_context that run_awaitable_for drives.
  auto session = co_await std::move(login);
  if (!session) co_return fail(std::move(session).error());
  co_return Result<void>();
}

// If the coroutine did not finish, run_awaitable_for yields an empty optional. That case becomes
// an AppError here, so every caller handles a single Result.
Result<void> password_login(const ScriptedImapServer& server, std::string user, std::string password,
                            ImapSettings settings = quick_settings(), std::string host = "127.0.0.1") {
  auto r = testing::run_awaitable_for(signed_in(connect_password(host, server.port(), user, password, settings)));
  if (!r) return fail(AppError::imap("test: the call did not finish"));
  return std::move(*r);
}

// Signs in and fetches on one io_context, as the worker pool does.
asio::awaitable<Result<std::vector<RawEmail>>> login_and_fetch(std::uint16_t port, ImapSettings settings,
                                                               std::optional<std::uint32_t> limit) {
  // These credentials must match the LOGIN line that logged_in() expects.
  auto session = co_await connect_password("127.0.0.1", port, "alice", "secret", settings);
  if (!session) co_return fail(std::move(session).error());
  co_return co_await fetch_sent_messages(std::move(*session), limit);
}

Result<std::vector<RawEmail>> fetch(const ScriptedImapServer& server, ImapSettings settings,
                                    std::optional<std::uint32_t> limit, int threads = 1) {
  // threads is passed on to run_awaitable_for, and only WorksOnAMultiThreadedContext asks for more
  // than one. The run is given 30 s.
  auto r = testing::run_awaitable_for(login_and_fetch(server.port(), settings, limit), 30s, threads);
  if (!r) return fail(AppError::imap("test: the call did not finish"));
  return std::move(*r);
}

// Same flattening as in the Dovecot tests, without the "did not finish" layer, which fetch already
// turned into an error.
std::string outcome(const Result<std::vector<RawEmail>>& r) {
  if (!r) return "error: " + r.error().message;
  std::string subjects = "subjects:";
  for (const auto& e : *r) subjects += " [" + e.subject + "]";
  return subjects;
}

// Appends the parts in order. The server then plays the joined steps as one conversation.
std::vector<ScriptStep> concat(std::vector<std::vector<ScriptStep>> parts) {
  std::vector<ScriptStep> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<ScriptStep> logged_in() {
  // Login takes tag A1, and each later command takes the next number. Every script after
  // logged_in() therefore starts at A2, and logout() must be given the next free tag.
  return {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), send("A1 OK Logged in\r\n")};
}

// Headers, a blank line, then "body", which the client's parser accepts as a valid message with
// the given subject.
std::string message(std::string subject) { return "Subject: " + subject + "\r\nFrom: a@example.org\r\n\r\nbody\r\n"; }
// Writes an IMAP literal: the byte count in braces, CRLF, then exactly that many bytes. For
// example, "abc" becomes "{3}\r\nabc". size() counts bytes, so non-ASCII text is counted
// correctly.
std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// The client's log lines as "LEVEL message".
std::vector<std::string> client_log(const testing::LogCapture& capture) {
  return capture.lines_of("pellucor_lib::pipeline::imap_client");
}

// ---------------------------------------------------------------------------------------------
// LOGIN

struct LoginCase {
  // name becomes the test-name suffix. script is the whole conversation, greeting included.
  const char* name;
  std::string user;
  std::string password;
  std::vector<ScriptStep> script;
  std::string expected;  // "ok" or the whole error text
};

class PasswordLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(PasswordLogin, SendsExactLinesAndReportsTheOutcome) {
  const auto& c = GetParam();
  // The server starts listening with the script before the client connects.
  ScriptedImapServer server(c.script);
  {
    auto session = password_login(server, c.user, c.password);
    EXPECT_EQ(session ? std::string("ok") : session.error().message, c.expected);
  }
  // Blocks until the server has finished with the connection, so deviation() reflects the full
  // exchange. An empty deviation means every expect step received exactly the scripted bytes.
  server.wait_done();
  EXPECT_EQ(server.deviation(), "");
}

// Quoted strings escape the double quote and the backslash with a backslash, and an empty password
// is sent as "". A non-ASCII value goes as a literal: the client ends the line at {n}, waits for a
// "+" continuation, ignores untagged data such as "* 1 EXISTS" meanwhile, and then sends the
// bytes. A non-ASCII user puts the password literal's count on the user's line. Server text loses
// control bytes, and invalid UTF-8 becomes the Unicode replacement character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordLogin,
    ::testing::Values(
        LoginCase{"plain", "alice", "secret", logged_in(), "ok"},
        LoginCase{"quote_and_backslash_escaped",
                  "alice",
                  "p\"w\\d",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"p\\\"w\\\\d\"\r\n"), send("A1 OK\r\n")},
                  "ok"},
        LoginCase{"empty_password_is_empty_quoted_string",
                  "alice",
                  "",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"\"\r\n"), send("A1 NO [AUTHENTICATIONFAILED] no\r\n")},
                  "Login failed: NO [AUTHENTICATIONFAILED] no"},
        LoginCase{"non_ascii_password_as_literal",
                  "alice",
                  "p\xc3\xa4ss",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" {5}\r\n"), send("+ OK\r\n"), expect("p\xc3\xa4ss\r\n"),
                   send("A1 OK\r\n")},
                  "ok"},
        LoginCase{"non_ascii_user_and_password_as_literals",
                  "j\xc3\xb6rg",
                  "\xc3\xa9",
                  {send(kGreeting), expect("A1 LOGIN {5}\r\n"), send("+ OK\r\n"), expect("j\xc3\xb6rg {2}\r\n"),
                   send("* 1 EXISTS\r\n+ OK\r\n"), expect("\xc3\xa9\r\n"), send("A1 OK\r\n")},
                  "ok"},
        LoginCase{"literal_refused",
                  "alice",
                  "p\xc3\xa4ss",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" {5}\r\n"), send("A1 BAD no literals here\r\n")},
                  "Login failed: BAD no literals here"},
        LoginCase{"wrong_password",
                  "alice",
                  "secret",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"),
                   send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
                  "Login failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
        LoginCase{
            "server_text_sanitised",
            "alice",
            "secret",
            {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), send("A1 NO bad\x1b[31m\x01 \xff text\r\n")},
            "Login failed: NO bad[31m \xef\xbf\xbd text"},
        LoginCase{"bye_greeting",
                  "alice",
                  "secret",
                  {send("* BYE Too many connections\r\n")},
                  "Login failed: server greeting was BYE: Too many connections"},
        LoginCase{"greeting_hangs", "alice", "secret", {hang()}, "Login failed: timed out"},
        LoginCase{"login_hangs", "alice", "secret", {send(kGreeting), hang()}, "Login failed: timed out"},
        LoginCase{"closed_after_greeting",
                  "alice",
                  "secret",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), close_connection()},
                  "Login failed: connection closed by server"},
        LoginCase{"untagged_bye_before_reply",
                  "alice",
                  "secret",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), send("* BYE shutting down\r\n")},
                  "Login failed: BYE shutting down"},
        LoginCase{"unexpected_continuation",
                  "alice",
                  "secret",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), send("+ more?\r\n")},
                  "Login failed: unexpected continuation request"},
        LoginCase{"malformed_reply",
                  "alice",
                  "secret",
                  {send(kGreeting), expect("A1 LOGIN \"alice\" \"secret\"\r\n"), send("A1 MAYBE\r\n")},
                  "Login failed: malformed response: expected OK, NO or BAD after the tag"}),
    [](const auto& info) { return std::string(info.param.name); });

// expected is the exact error message produced when the client refuses a credential by itself.
struct RefusedCase {
  const char* name;
  std::string user;
  std::string password;
  const char* expected;
};

class RefusedCredential : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCredential, FailsBeforeConnecting) {
  // The server would accept a connection, but each case expects zero connections and no bytes
  // received. This shows the credential check runs before any TCP connect. A line break in a value
  // would end the LOGIN line early.
  ScriptedImapServer server({send(kGreeting), hang()});
  auto session = password_login(server, GetParam().user, GetParam().password);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, GetParam().expected);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(server.received(), "");
}

// CR, LF and NUL are each refused, in the user or in the password. The NUL case builds the string
// with an explicit length of 7 so the NUL byte is kept.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedCredential,
                         ::testing::Values(RefusedCase{"user_line_feed", "alice\nA2 DELETE INBOX", "secret",
                                                       "Login failed: user name holds a line break or NUL byte"},
                                           RefusedCase{"user_carriage_return", "alice\r", "secret",
                                                       "Login failed: user name holds a line break or NUL byte"},
                                           RefusedCase{"password_line_feed", "alice", "se\ncret",
                                                       "Login failed: password holds a line break or NUL byte"},
                                           RefusedCase{"password_nul", "alice", std::string("se\0cret", 7),
                                                       "Login failed: password holds a line break or NUL byte"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// XOAUTH2

const std::string kXoauthLine = "A1 AUTHENTICATE XOAUTH2 " +
                                base64_encode(
                                    "user=alice@example.org\x01"
                                    "auth=Bearer tok-1\x01\x01") +
                                "\r\n";

struct XoauthCase {
  const char* name;
  std::vector<ScriptStep> script;
  std::string expected;
};

class Xoauth2Login : public ::testing::TestWithParam<XoauthCase> {};

// The optional must be filled, meaning the coroutine finished. Only the Result inside says whether
// sign-in succeeded.
TEST_P(Xoauth2Login, AnswersChallengesAndReportsTheOutcome) {
  ScriptedImapServer server(GetParam().script);
  {
    auto r = testing::run_awaitable_for(
        signed_in(connect_xoauth2("127.0.0.1", server.port(), "alice@example.org", "tok-1", quick_settings())));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r ? std::string("ok") : r->error().message, GetParam().expected);
  }
  // As in PasswordLogin, wait_done comes before deviation(), so the whole exchange, including any
  // cancel line, has been compared.
  server.wait_done();
  EXPECT_EQ(server.deviation(), "");
}

// A "+" challenge after the initial response gets an empty line, and the server's following NO
// becomes the error. A second challenge, or one that is not base64, makes the client send "*" to
// cancel, and the error names the cause. A NO without any challenge is reported directly. Every
// failure carries the prefix "XOAUTH2 auth failed: ".
INSTANTIATE_TEST_SUITE_P(
    Cases, Xoauth2Login,
    ::testing::Values(
        XoauthCase{"accepted", {send(kGreeting), expect(kXoauthLine), send("A1 OK Logged in\r\n")}, "ok"},
        XoauthCase{"challenge_answered_with_empty_line_then_no",
                   {send(kGreeting), expect(kXoauthLine), send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect("\r\n"),
                    send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
                   "XOAUTH2 auth failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
        XoauthCase{"second_challenge_cancelled",
                   {send(kGreeting), expect(kXoauthLine), send("+ e30=\r\n"), expect("\r\n"), send("+ e30=\r\n"),
                    expect("*\r\n")},
                   "XOAUTH2 auth failed: server sent a second continuation request"},
        XoauthCase{"challenge_not_base64_cancelled",
                   {send(kGreeting), expect(kXoauthLine), send("+ not base64!\r\n"), expect("*\r\n")},
                   "XOAUTH2 auth failed: server sent a continuation request that is not base64"},
        XoauthCase{
            "unavailable_without_challenge",
            {send(kGreeting), expect(kXoauthLine), send("A1 NO [UNAVAILABLE] Temporary authentication failure.\r\n")},
            "XOAUTH2 auth failed: NO [UNAVAILABLE] Temporary authentication failure."},
        XoauthCase{
            "bye_greeting", {send("* BYE go away\r\n")}, "XOAUTH2 auth failed: server greeting was BYE: go away"},
        XoauthCase{"hangs", {send(kGreeting), expect(kXoauthLine), hang()}, "XOAUTH2 auth failed: timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields are separated by \x01, with two at the end. The literal is split after each \x01 because
// a hex escape would otherwise also consume the following "a" of "auth" as a hex digit.
// kXoauthLine relies on the same split.
TEST(Xoauth2Test, InitialResponseHasTheSaslLayout) {
  EXPECT_EQ(xoauth2_initial_response("a@b.c", "ya29.x"), std::string("user=a@b.c\x01"
                                                                     "auth=Bearer ya29.x\x01\x01"));
}

// ---------------------------------------------------------------------------------------------
// TLS and TCP

TEST(ImapTlsTest, PlainServerFailsInTheHandshake) {
  // Transport::Plain answers without TLS, so the client's handshake reads the plaintext greeting
  // and fails the same way as against Dovecot's plain port.
  ScriptedImapServer server({send(kGreeting), hang()}, Transport::Plain);
  auto session = password_login(server, "alice", "secret");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "TLS handshake failed: wrong version number (SSL routines)");
}

TEST(ImapTlsTest, CertificateForAnotherHostFails) {
  // The server presents a certificate for "other-host". Connecting as "localhost" must fail name
  // verification before any IMAP line is exchanged.
  ScriptedImapServer server(logged_in(), Transport::Tls, "other-host");
  auto session = password_login(server, "alice", "secret", quick_settings(), "localhost");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "TLS handshake failed: certificate verify failed (SSL routines) (hostname mismatch)");
}

TEST(ImapTlsTest, CertificateForAnotherIpAddressFails) {
  // With the same certificate, connecting to an address literal gives "IP address mismatch"
  // instead of "hostname mismatch", so the client checks addresses and names separately.
  ScriptedImapServer server(logged_in(), Transport::Tls, "other-host");
  auto session = password_login(server, "alice", "secret", quick_settings(), "127.0.0.1");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "TLS handshake failed: certificate verify failed (SSL routines) (IP address mismatch)");
}

TEST(ImapTlsTest, UnknownCaFails) {
  // Judging by the expected OpenSSL error, the "rogue" certificate does not chain to a CA the
  // client trusts.
  ScriptedImapServer server(logged_in(), Transport::Tls, "rogue");
  auto session = password_login(server, "alice", "secret", quick_settings(), "localhost");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "TLS handshake failed: certificate verify failed (SSL routines) (unable to get local issuer certificate)");
}

TEST(ImapTlsTest, SilentServerTimesOutInTheHandshake) {
  // TcpOnlySilent accepts TCP but never answers, so the handshake, not the greeting, is what times
  // out. The script stays empty.
  ScriptedImapServer server({}, Transport::TcpOnlySilent);
  auto session = password_login(server, "alice", "secret");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "TLS handshake failed: timed out");
}

// SNI carries DNS host names only. server_name() shows "localhost" is sent, and that nothing is
// sent when connecting to an IP address.
TEST(ImapTlsTest, SniCarriesHostNamesOnly) {
  {
    ScriptedImapServer server(logged_in());
    EXPECT_TRUE(password_login(server, "alice", "secret", quick_settings(), "localhost"));
    server.wait_done();
    EXPECT_EQ(server.server_name(), "localhost");
  }
  {
    ScriptedImapServer server(logged_in());
    EXPECT_TRUE(password_login(server, "alice", "secret", quick_settings(), "127.0.0.1"));
    server.wait_done();
    EXPECT_EQ(server.server_name(), "");
  }
}

TEST(ImapTcpTest, ClosedPortFails) {
  // The server is destroyed right after its port is read, so nothing listens there when the client
  // connects, and the connection is refused.
  std::uint16_t port;
  {
    ScriptedImapServer server({});
    port = server.port();
  }
  auto r =
      testing::run_awaitable_for(signed_in(connect_password("127.0.0.1", port, "alice", "secret", quick_settings())));
  // The run must finish, so the refusal arrives as a client error rather than a hang.
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message, "TCP connection failed: Connection refused");
}

// ---------------------------------------------------------------------------------------------
// Sent-mail fetch

struct FetchCase {
  // script runs after logged_in(), so its first tag is A2. settings defaults to quick_settings(),
  // and only cases that change a bound set it.
  const char* name;
  std::vector<ScriptStep> script;  // after the login
  std::optional<std::uint32_t> limit;
  std::string expected;  // outcome(): "subjects: [a] [b]" or "error: ..."
  std::vector<std::string> log;
  ImapSettings settings = quick_settings();
};

class FetchSent : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchSent, FollowsTheScript) {
  const auto& c = GetParam();
  // The login steps come first, so every fetch case also checks the exact LOGIN line.
  ScriptedImapServer server(concat({logged_in(), c.script}));
  testing::LogCapture log;
  // fetch() runs login and fetch on one context, and outcome() makes a success and an error
  // comparable to the same expected string.
  EXPECT_EQ(outcome(fetch(server, c.settings, c.limit)), c.expected);
  server.wait_done();
  EXPECT_EQ(server.deviation(), "");
  EXPECT_EQ(client_log(log), c.log);
}

// The LIST reply has only INBOX and no \Sent flag. The client then tries names in a fixed order:
// "[Gmail]/Sent Mail", "Sent", "Sent Items", "INBOX.Sent", then "INBOX". NO and BAD both move it
// to the next name, and only INBOX failing ends in an error. The INBOX pick is not logged.
std::vector<ScriptStep> list_without_sent() {
  return {expect("A2 LIST \"\" \"*\"\r\n"), send("* LIST (\\HasNoChildren) \"/\" INBOX\r\nA2 OK\r\n")};
}

// LIST finds nothing; "[Gmail]/Sent Mail" opens.
std::vector<ScriptStep> gmail_selected() {
  // The folder reports 3 EXISTS and opens with EXAMINE under tag A3, so the SEARCH that follows is
  // A4.
  return concat({list_without_sent(),
                 {expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("* 3 EXISTS\r\nA3 OK [READ-ONLY] done\r\n")}});
}

// The single log line expected whenever the first candidate folder is the one selected.
const std::vector<std::string> kGmailLog{"INFO Selected IMAP folder: [Gmail]/Sent Mail"};

// Logout is answered with BYE and a tagged OK. The tag must follow the last command, e.g. after
// "A5 FETCH" comes logout(6).
std::vector<ScriptStep> logout(int tag) {
  const std::string t = "A" + std::to_string(tag);
  return {expect(t + " LOGOUT\r\n"), send("* BYE Logging out\r\n" + t + " OK Logout completed.\r\n")};
}

// fetch_batch_size caps the numbers per FETCH. Batches run in ascending order: SEARCH "3 1 2" with
// size 2 gives "FETCH 1,2", then "FETCH 3". A failure in any batch fails the whole call,
// discarding batches already fetched.
ImapSettings with_batch(std::size_t n) {
  ImapSettings s = quick_settings();
  s.fetch_batch_size = n;
  return s;
}

// max_search_numbers bounds distinct numbers, not all numbers sent. With bound 3, four lines
// holding only 1, 2 and 3 pass, while "1 2" followed by "2 3 4" makes four distinct numbers, which
// fails SEARCH.
ImapSettings with_search_limit(std::size_t n) {
  ImapSettings s = quick_settings();
  s.max_search_numbers = n;
  return s;
}

// max_literal_bytes caps one message literal. A larger message is skipped with a WARN naming its
// number, and the rest of the batch is kept.
ImapSettings with_literal_limit(std::size_t n) {
  ImapSettings s = quick_settings();
  s.max_literal_bytes = n;
  return s;
}

// The first \Sent entry in LIST is tried before the name list. If that entry fails, the name list
// follows. Untagged SEARCH lines are merged without repeats, and a limit keeps the highest
// numbers, fetched ascending: "5 3" and "3 9 1" with limit 2 give 5 and 9. FETCH data for
// unrequested numbers, FLAGS-only updates, NIL and unparseable messages are left out, while quoted
// RFC822 text is accepted. LOGOUT errors are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchSent,
    ::testing::Values(
        FetchCase{
            "candidates_in_order_until_sent_items",
            concat({list_without_sent(),
                    {expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("A3 NO Mailbox doesn't exist\r\n"),
                     expect("A4 EXAMINE \"Sent\"\r\n"), send("A4 NO Mailbox doesn't exist\r\n"),
                     expect("A5 EXAMINE \"Sent Items\"\r\n"), send("A5 OK [READ-ONLY] done\r\n"),
                     expect("A6 SEARCH ALL\r\n"), send("* SEARCH 1 2\r\nA6 OK\r\n"), expect("A7 FETCH 1,2 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 " + literal(message("one")) + ")\r\n* 2 FETCH (RFC822 " +
                          literal(message("two")) + ")\r\nA7 OK\r\n")},
                    logout(8)}),
            std::nullopt,
            "subjects: [one] [two]",
            {"INFO Selected IMAP folder: Sent Items"}},
        FetchCase{"special_use_folder_first",
                  {expect("A2 LIST \"\" \"*\"\r\n"),
                   send("* LIST (\\HasNoChildren) \"/\" \"Sent Items\"\r\n"
                        "* LIST (\\HasNoChildren \\Sent) \"/\" \"Gesendete Objekte\"\r\n"
                        "* LIST (\\Sent) \"/\" Later\r\nA2 OK\r\n"),
                   expect("A3 EXAMINE \"Gesendete Objekte\"\r\n"), send("A3 OK\r\n"), expect("A4 SEARCH ALL\r\n"),
                   send("* SEARCH\r\nA4 OK\r\n"), expect("A5 LOGOUT\r\n"), send("A5 OK\r\n")},
                  std::nullopt,
                  "subjects:",
                  {"INFO Selected IMAP folder: Gesendete Objekte"}},
        FetchCase{
            "special_use_name_as_literal",
            {expect("A2 LIST \"\" \"*\"\r\n"), send("* LIST (\\Sent) \"/\" {8}\r\nEnvoy\xc3\xa9s\r\nA2 OK\r\n"),
             expect("A3 EXAMINE {8}\r\n"), send("+ go\r\n"), expect("Envoy\xc3\xa9s\r\n"), send("A3 OK\r\n"),
             expect("A4 SEARCH ALL\r\n"), send("* SEARCH\r\nA4 OK\r\n"), expect("A5 LOGOUT\r\n"), send("A5 OK\r\n")},
            std::nullopt,
            "subjects:",
            {"INFO Selected IMAP folder: Envoy\xc3\xa9s"}},
        FetchCase{"special_use_folder_failing_falls_back_to_candidates",
                  {expect("A2 LIST \"\" \"*\"\r\n"), send("* LIST (\\Sent \\Noselect) \"/\" \"Odd\"\r\nA2 OK\r\n"),
                   expect("A3 EXAMINE \"Odd\"\r\n"), send("A3 NO not selectable\r\n"),
                   expect("A4 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("A4 OK\r\n"), expect("A5 SEARCH ALL\r\n"),
                   send("* SEARCH\r\nA5 OK\r\n"), expect("A6 LOGOUT\r\n"), send("A6 OK\r\n")},
                  std::nullopt,
                  "subjects:",
                  kGmailLog},
        FetchCase{
            "inbox_fallback_without_log",
            concat({list_without_sent(),
                    {expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("A3 NO x\r\n"),
                     expect("A4 EXAMINE \"Sent\"\r\n"), send("A4 NO x\r\n"), expect("A5 EXAMINE \"Sent Items\"\r\n"),
                     send("A5 BAD x\r\n"), expect("A6 EXAMINE \"INBOX.Sent\"\r\n"), send("A6 NO x\r\n"),
                     expect("A7 EXAMINE \"INBOX\"\r\n"), send("A7 OK\r\n"), expect("A8 SEARCH ALL\r\n"),
                     send("* SEARCH 1\r\nA8 OK\r\n"), expect("A9 FETCH 1 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 " + literal(message("in")) + ")\r\nA9 OK\r\n")},
                    logout(10)}),
            std::nullopt,
            "subjects: [in]",
            {}},
        FetchCase{
            "no_folder_at_all",
            concat({list_without_sent(),
                    {expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("A3 NO x\r\n"),
                     expect("A4 EXAMINE \"Sent\"\r\n"), send("A4 NO x\r\n"), expect("A5 EXAMINE \"Sent Items\"\r\n"),
                     send("A5 NO x\r\n"), expect("A6 EXAMINE \"INBOX.Sent\"\r\n"), send("A6 NO x\r\n"),
                     expect("A7 EXAMINE \"INBOX\"\r\n"),
                     send("A7 NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\n")}}),
            std::nullopt,
            "error: Could not select any folder: NO [NONEXISTENT] Mailbox doesn't exist: INBOX",
            {}},
        FetchCase{"connection_lost_while_opening",
                  concat({list_without_sent(), {expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), close_connection()}}),
                  std::nullopt,
                  "error: Could not select any folder: connection closed by server",
                  {}},
        FetchCase{"list_refused_goes_to_candidates",
                  {expect("A2 LIST \"\" \"*\"\r\n"), send("A2 BAD no\r\n"),
                   expect("A3 EXAMINE \"[Gmail]/Sent Mail\"\r\n"), send("A3 OK\r\n"), expect("A4 SEARCH ALL\r\n"),
                   send("* SEARCH\r\nA4 OK\r\n"), expect("A5 LOGOUT\r\n"), send("A5 OK\r\n")},
                  std::nullopt,
                  "subjects:",
                  kGmailLog},
        FetchCase{"search_union_without_repeats_and_limit",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 5 3\r\n* SEARCH 3 9 1\r\n* SEARCH\r\nA4 OK\r\n"),
                           expect("A5 FETCH 5,9 RFC822\r\n"),
                           send("* 5 FETCH (RFC822 " + literal(message("five")) + ")\r\n* 9 FETCH (RFC822 " +
                                literal(message("nine")) + ")\r\nA5 OK\r\n")},
                          logout(6)}),
                  2u, "subjects: [five] [nine]", kGmailLog},
        FetchCase{
            "limit_zero_sends_no_fetch",
            concat({gmail_selected(), {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2 3\r\nA4 OK\r\n")}, logout(5)}),
            0u, "subjects:", kGmailLog},
        FetchCase{
            "limit_above_count_keeps_all",
            concat({gmail_selected(),
                    {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 2 1\r\nA4 OK\r\n"), expect("A5 FETCH 1,2 RFC822\r\n"),
                     send("* 2 FETCH (RFC822 " + literal(message("b")) + ")\r\n* 1 FETCH (RFC822 " +
                          literal(message("a")) + ")\r\nA5 OK\r\n")},
                    logout(6)}),
            7u, "subjects: [b] [a]", kGmailLog},
        FetchCase{"search_repeats_fold_within_the_bound",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"),
                           send("* SEARCH 1 2 3\r\n* SEARCH 3 2 1\r\n* SEARCH 2 1\r\n* SEARCH 3\r\nA4 OK\r\n")},
                          logout(5)}),
                  0u, "subjects:", kGmailLog, with_search_limit(3)},
        FetchCase{"search_beyond_the_bound",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2\r\n* SEARCH 2 3 4\r\nA4 OK\r\n")}}),
                  std::nullopt, "error: SEARCH failed: more than 3 message numbers", kGmailLog, with_search_limit(3)},
        FetchCase{"search_refused",
                  concat({gmail_selected(), {expect("A4 SEARCH ALL\r\n"), send("A4 NO [SERVERBUG] oops\r\n")}}),
                  std::nullopt, "error: SEARCH failed: NO [SERVERBUG] oops", kGmailLog},
        FetchCase{
            "bye_during_search",
            concat({gmail_selected(), {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1\r\n* BYE shutting down\r\n")}}),
            std::nullopt, "error: SEARCH failed: BYE shutting down", kGmailLog},
        FetchCase{"search_hangs", concat({gmail_selected(), {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1"), hang()}}),
                  std::nullopt, "error: SEARCH failed: timed out", kGmailLog},
        FetchCase{"search_malformed",
                  concat({gmail_selected(), {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 two\r\n")}}), std::nullopt,
                  "error: SEARCH failed: malformed response: expected a message number in SEARCH", kGmailLog},
        FetchCase{"fetch_data_forms_and_unsolicited_responses",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2 3 4 5\r\nA4 OK\r\n"),
                           expect("A5 FETCH 1,2,3,4,5 RFC822\r\n"),
                           send("* 1 FETCH (FLAGS (\\Seen) RFC822 " + literal(message("literal")) +
                                " UID 7)\r\n"
                                "* 6 EXISTS\r\n"
                                "* 2 FETCH (RFC822 \"Subject: quoted\")\r\n"
                                "* 3 FETCH (RFC822 NIL)\r\n"
                                "* 6 FETCH (RFC822 " +
                                literal(message("unsolicited")) +
                                ")\r\n"
                                "* 4 FETCH (RFC822 " +
                                literal("not a header line\r\n\r\nbody") +
                                ")\r\n"
                                "* 1 FETCH (FLAGS (\\Seen))\r\n"
                                "* 5 FETCH (UID 9 RFC822 " +
                                literal(message("last")) +
                                ")\r\n"
                                "* OK still here\r\nA5 OK\r\n")},
                          logout(6)}),
                  std::nullopt, "subjects: [literal] [quoted] [last]", kGmailLog},
        FetchCase{"batches_in_ascending_order",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 3 1 2\r\nA4 OK\r\n"),
                           expect("A5 FETCH 1,2 RFC822\r\n"),
                           send("* 1 FETCH (RFC822 " + literal(message("1")) + ")\r\n* 2 FETCH (RFC822 " +
                                literal(message("2")) + ")\r\nA5 OK\r\n"),
                           expect("A6 FETCH 3 RFC822\r\n"),
                           send("* 3 FETCH (RFC822 " + literal(message("3")) + ")\r\nA6 OK\r\n")},
                          logout(7)}),
                  std::nullopt, "subjects: [1] [2] [3]", kGmailLog, with_batch(2)},
        FetchCase{
            "failure_in_second_batch_fails_the_call",
            concat({gmail_selected(),
                    {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2\r\nA4 OK\r\n"), expect("A5 FETCH 1 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 " + literal(message("1")) + ")\r\nA5 OK\r\n"),
                     expect("A6 FETCH 2 RFC822\r\n"), send("A6 NO [SERVERBUG] broken\r\n")}}),
            std::nullopt, "error: FETCH failed: NO [SERVERBUG] broken", kGmailLog, with_batch(1)},
        FetchCase{
            "connection_lost_inside_a_literal",
            concat({gmail_selected(),
                    {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1\r\nA4 OK\r\n"), expect("A5 FETCH 1 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 {100}\r\nSubject: cut"), close_connection()}}),
            std::nullopt, "error: Failed to collect messages: connection closed by server", kGmailLog},
        FetchCase{"fetch_hangs",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1\r\nA4 OK\r\n"),
                           expect("A5 FETCH 1 RFC822\r\n"), hang()}}),
                  std::nullopt, "error: Failed to collect messages: timed out", kGmailLog},
        FetchCase{"fetch_malformed",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1\r\nA4 OK\r\n"),
                           expect("A5 FETCH 1 RFC822\r\n"), send("* 1 FETCH (RFC822 \"open)\r\n")}}),
                  std::nullopt, "error: Failed to collect messages: malformed response: unterminated quoted string",
                  kGmailLog},
        FetchCase{
            "oversized_message_skipped",
            concat({gmail_selected(),
                    {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2\r\nA4 OK\r\n"), expect("A5 FETCH 1,2 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 " + literal(message("big") + std::string(100, 'x')) + ")\r\n" +
                          "* 2 FETCH (RFC822 " + literal(message("small")) + ")\r\nA5 OK\r\n")},
                    logout(6)}),
            std::nullopt,
            "subjects: [small]",
            {"INFO Selected IMAP folder: [Gmail]/Sent Mail", "WARN Skipped message 1: larger than 64 bytes"},
            with_literal_limit(64)},
        FetchCase{
            "logout_refused_is_ignored",
            concat({gmail_selected(),
                    {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1\r\nA4 OK\r\n"), expect("A5 FETCH 1 RFC822\r\n"),
                     send("* 1 FETCH (RFC822 " + literal(message("kept")) + ")\r\nA5 OK\r\n"), expect("A6 LOGOUT\r\n"),
                     send("A6 BAD no\r\n")}}),
            std::nullopt, "subjects: [kept]", kGmailLog},
        FetchCase{"logout_unanswered_is_ignored",
                  concat({gmail_selected(),
                          {expect("A4 SEARCH ALL\r\n"), send("* SEARCH\r\nA4 OK\r\n"), expect("A5 LOGOUT\r\n"),
                           close_connection()}}),
                  std::nullopt, "subjects:", kGmailLog}),
    [](const auto& info) { return std::string(info.param.name); });

// Four threads run the one io_context. The exchange must still follow the script exactly, with no
// deviation and the same result as on one thread.
TEST(FetchSentTest, WorksOnAMultiThreadedContext) {
  ScriptedImapServer server(
      concat({logged_in(),
              gmail_selected(),
              {expect("A4 SEARCH ALL\r\n"), send("* SEARCH 1 2\r\nA4 OK\r\n"), expect("A5 FETCH 1,2 RFC822\r\n"),
               send("* 1 FETCH (RFC822 " + literal(message("a")) + ")\r\n* 2 FETCH (RFC822 " + literal(message("b")) +
                    ")\r\nA5 OK\r\n")},
              logout(6)}));
  EXPECT_EQ(outcome(fetch(server, quick_settings(), std::nullopt, 4)), "subjects: [a] [b]");
  server.wait_done();
  EXPECT_EQ(server.deviation(), "");
}

// The password is sent in the LOGIN line but must appear neither in the error nor in any captured
// log line. log.lines() covers every logger, not only the client's.
TEST(FetchSentTest, ErrorsAndLogsNeverHoldTheSecret) {
  ScriptedImapServer server({send(kGreeting), expect("A1 LOGIN \"alice\" \"hunter2\"\r\n"), send("A1 NO nope\r\n")});
  testing::LogCapture log;
  auto session = password_login(server, "alice", "hunter2");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message.find("hunter2"), std::string::npos);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace pellucor::mail::imap
