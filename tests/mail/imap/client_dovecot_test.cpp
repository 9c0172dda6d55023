// ctest-labels: dovecot
// The IMAP client against a real Dovecot over implicit TLS (scripts/dovecot-test), with
// passwords from a passwd-file and XOAUTH2 tokens checked by the server through a token
// introspection endpoint on loopback.
#include <gtest/gtest.h>

#include "core/log.h"
#include "mail/imap/client.h"
#include "support/dovecot_server.h"
#include "support/log_capture.h"
#include "support/run_awaitable.h"

namespace pellucor::mail::imap {
namespace {

using namespace std::chrono_literals;

std::string message(const std::string& subject) {
  return "From: Jane Doe <jane@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
         "\r\nDate: Tue, 1 Aug 2023 10:00:00 +0200\r\nMessage-ID: <" + subject.substr(0, 4) +
         "@example.org>\r\n\r\nHello.\r\n";
}

// Users, each with the folder layout of one case.
auto* const dovecot = static_cast<testing::DovecotEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testing::DovecotEnvironment([](testing::DovecotServer& s) {
      // The environment calls this with the server to seed users, folders and messages. Within a
      // folder, messages keep the order they are added here, and the expected subject lists below
      // rely on that order.
      s.add_user("gmail@example.org", "secret");
      // Added before "second sent", so a full fetch lists "first sent" first and a limit of 1
      // keeps only "second sent", the newest.
      s.add_message("gmail@example.org", "[Gmail]/Sent Mail", message("first sent"));
      s.add_message("gmail@example.org", "[Gmail]/Sent Mail", message("second sent"));
      s.add_message("gmail@example.org", "INBOX", message("received"));
      // This user has no folder under the first candidate name, so the client must go on through
      // the candidate list until it reaches "Sent Items".
      s.add_user("items@example.org", "secret");
      s.add_message("items@example.org", "Sent Items", message("from sent items"));
      s.add_message("items@example.org", "INBOX", message("received"));
      // Only INBOX holds mail, so selection falls back to INBOX. The FolderCase for this user
      // expects no "Selected" log line for that pick.
      s.add_user("inbox@example.org", "secret");
      s.add_message("inbox@example.org", "INBOX", message("inbox one"));
      s.add_message("inbox@example.org", "INBOX", message("inbox two"));
      // add_folder creates "Sent" with no messages, so selection succeeds and the outcome is
      // "subjects:" with nothing after it.
      s.add_user("empty@example.org", "secret");
      s.add_folder("empty@example.org", "Sent");
      s.add_user("ten@example.org", "secret");
      // Ten messages in order 1 to 10 show which end a limit keeps: with limit 3 the expected
      // result is messages 8, 9 and 10.
      for (int i = 1; i <= 10; ++i) s.add_message("ten@example.org", "Sent", message("message " + std::to_string(i)));
      s.add_user("rejected@example.org", "secret");
      s.add_message("rejected@example.org", "Sent", message("good one"));
      // This raw text has no valid header line, so the client drops it, and only the two good
      // messages around it reach the result.
      s.add_message("rejected@example.org", "Sent", "not a header line\r\n\r\nbody\r\n");
      s.add_message("rejected@example.org", "Sent", message("good two"));
      s.add_user("special@example.org", "secret");
      // This user holds a candidate-named folder and "Gesendet". The case
      // special_use_before_candidates expects "Gesendet", with "Sent Items" passed over.
      s.add_message("special@example.org", "Sent Items", message("not this one"));
      s.add_message("special@example.org", "Gesendet", message("flagged sent"));
      // The password holds a double quote and a backslash, which must be escaped inside the IMAP
      // quoted string for the server to match it.
      s.add_user("quote@example.org", "p\"w\\d");
      // The password holds non-ASCII bytes, which the client sends as a literal.
      // NonAsciiPasswordLogsIn logs in with these exact bytes, while non_ascii_password_wrong
      // changes the last byte and fails.
      s.add_user("umlaut@example.org", "p\xc3\xa4ssw\xc3\xb6rd");
      // The stored password is empty. The empty_password case shows that "" logs in for this user,
      // and empty_password_for_a_user_with_one shows that "" fails for a user who has a password.
      s.add_user("nopassword@example.org", "");
      // There is one "token email" pair per line. "expired-token" is not listed, so it is refused.
      // RevokedTokenFails later rewrites this table without "to-revoke", so no other test may
      // depend on that token.
      s.set_tokens("valid-token gmail@example.org\nitems-token items@example.org\nto-revoke gmail@example.org\n");
    })));

// Both client timeouts stay below the 60 s each run_awaitable_for call is given here. A server
// that stops answering should therefore surface as a client error, not as "did not finish".
ImapSettings settings() {
  ImapSettings s;
  s.connect_timeout = 20s;
  s.response_timeout = 30s;
  return s;
}

// The client's log lines as "LEVEL message".
std::vector<std::string> client_log(const testing::LogCapture& capture) {
  // Keeps only the lines from the client's logger, so output from other components never enters
  // the comparison.
  return capture.lines_of("pellucor_lib::pipeline::imap_client");
}

// On a failed connect the error is passed through unchanged. On success the session is moved into
// fetch_sent_messages. The parameters are taken by value, so the coroutine frame owns copies that
// outlive the caller's arguments across suspensions.
asio::awaitable<Result<std::vector<RawEmail>>> fetch_with_password(std::string host, std::uint16_t port,
                                                                   std::string user, std::string password,
                                                                   std::optional<std::uint32_t> limit) {
  auto session = co_await connect_password(host, port, user, password, settings());
  if (!session) co_return fail(std::move(session).error());
  co_return co_await fetch_sent_messages(std::move(*session), limit);
}

// Same shape as fetch_with_password, but signs in with XOAUTH2 by host name on the TLS port and
// never limits the fetch.
asio::awaitable<Result<std::vector<RawEmail>>> fetch_with_token(std::string email, std::string token) {
  auto session = co_await connect_xoauth2("localhost", dovecot->server().port(), email, token, settings());
  if (!session) co_return fail(std::move(session).error());
  co_return co_await fetch_sent_messages(std::move(*session), std::nullopt);
}

// Turns a run into one comparable string. An empty optional means run_awaitable_for gave up before
// the coroutine finished. A failed Result gives its message, and a success gives subjects in
// result order, e.g. "subjects: [a] [b]", or "subjects:" when empty.
std::string outcome(std::optional<Result<std::vector<RawEmail>>> r) {
  if (!r) return "did not finish";
  if (!*r) return "error: " + r->error().message;
  std::string subjects = "subjects:";
  for (const auto& e : **r) subjects += " [" + e.subject + "]";
  return subjects;
}

// A port of 0 selects the server's TLS port, so only the plain-port test passes one. Each call
// opens a fresh connection and allows 60 s.
std::string password_outcome(const std::string& user, const std::string& password,
                             std::optional<std::uint32_t> limit = std::nullopt, std::string host = "127.0.0.1",
                             std::uint16_t port = 0) {
  return outcome(testing::run_awaitable_for(
      fetch_with_password(host, port ? port : dovecot->server().port(), user, password, limit), 60s));
}

class DovecotTest : public ::testing::Test {
 protected:
  // Fails every test at once with the server's start error when it could not start, instead of
  // letting each case run into timeouts.
  void SetUp() override { ASSERT_EQ(dovecot->start_error(), ""); }
};

// name becomes the generated test-name suffix, limit is passed straight to fetch_sent_messages,
// and log is the exact list of client log lines expected, in order.
struct FolderCase {
  const char* name;
  std::string user;
  std::optional<std::uint32_t> limit;
  std::string expected;
  std::vector<std::string> log;
};

class DovecotFolders : public DovecotTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(DovecotFolders, FetchesTheSentFolder) {
  const auto& c = GetParam();
  testing::LogCapture log;
  // Every FolderCase user was seeded with the password "secret", so only the folder layout differs
  // between cases.
  EXPECT_EQ(password_outcome(c.user, "secret", c.limit), c.expected);
  EXPECT_EQ(client_log(log), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DovecotFolders,
    ::testing::Values(
        FolderCase{"gmail_sent_mail",
                   "gmail@example.org",
                   std::nullopt,
                   "subjects: [first sent] [second sent]",
                   {"INFO Selected IMAP folder: [Gmail]/Sent Mail"}},
        FolderCase{"sent_items_after_failing_candidates",
                   "items@example.org",
                   std::nullopt,
                   "subjects: [from sent items]",
                   {"INFO Selected IMAP folder: Sent Items"}},
        FolderCase{"special_use_before_candidates",
                   "special@example.org",
                   std::nullopt,
                   "subjects: [flagged sent]",
                   {"INFO Selected IMAP folder: Gesendet"}},
        FolderCase{
            "inbox_fallback_without_log", "inbox@example.org", std::nullopt, "subjects: [inbox one] [inbox two]", {}},
        FolderCase{"empty_folder", "empty@example.org", std::nullopt, "subjects:", {"INFO Selected IMAP folder: Sent"}},
        FolderCase{"limit_keeps_newest",
                   "ten@example.org",
                   3u,
                   "subjects: [message 8] [message 9] [message 10]",
                   {"INFO Selected IMAP folder: Sent"}},
        FolderCase{"no_limit_fetches_all",
                   "ten@example.org",
                   std::nullopt,
                   "subjects: [message 1] [message 2] [message 3] [message 4] [message 5] [message 6] [message 7] "
                   "[message 8] [message 9] [message 10]",
                   {"INFO Selected IMAP folder: Sent"}},
        FolderCase{
            "limit_zero_fetches_nothing", "ten@example.org", 0u, "subjects:", {"INFO Selected IMAP folder: Sent"}},
        FolderCase{"rejected_message_skipped",
                   "rejected@example.org",
                   std::nullopt,
                   "subjects: [good one] [good two]",
                   {"INFO Selected IMAP folder: Sent"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Batches of three turn the ten messages into several FETCH commands. The result must equal a
// default-settings run, so batching neither reorders nor drops messages.
TEST_F(DovecotTest, SmallBatchesGiveTheSameMessages) {
  auto run = [](std::size_t batch) -> asio::awaitable<Result<std::vector<RawEmail>>> {
    ImapSettings s = settings();
    s.fetch_batch_size = batch;
    auto session = co_await connect_password("127.0.0.1", dovecot->server().port(), "ten@example.org", "secret", s);
    if (!session) co_return fail(std::move(session).error());
    co_return co_await fetch_sent_messages(std::move(*session), std::nullopt);
  };
  EXPECT_EQ(outcome(testing::run_awaitable_for(run(3), 60s)), password_outcome("ten@example.org", "secret"));
}

TEST_F(DovecotTest, FetchLeavesMessagesUnread) {
  // Confirms the seeding stored both messages, so the zero seen count below cannot come from an
  // empty folder.
  ASSERT_EQ(dovecot->server().message_count("inbox@example.org", "INBOX"), 2u);
  EXPECT_EQ(password_outcome("inbox@example.org", "secret"), "subjects: [inbox one] [inbox two]");
  // Fetching must not set the seen flag on any message, for INBOX and for the sent folder alike.
  EXPECT_EQ(dovecot->server().seen_count("inbox@example.org", "INBOX"), 0u);
  EXPECT_EQ(password_outcome("gmail@example.org", "secret"), "subjects: [first sent] [second sent]");
  EXPECT_EQ(dovecot->server().seen_count("gmail@example.org", "[Gmail]/Sent Mail"), 0u);
}

// The empty braces are std::nullopt, so both calls fetch every message in the folder.
TEST_F(DovecotTest, TwoCallsGiveTheSameMessagesWithNewIds) {
  auto first = testing::run_awaitable_for(
      fetch_with_password("127.0.0.1", dovecot->server().port(), "gmail@example.org", "secret", {}), 60s);
  auto second = testing::run_awaitable_for(
      fetch_with_password("127.0.0.1", dovecot->server().port(), "gmail@example.org", "secret", {}), 60s);
  // Each result has two layers: the optional says the run finished, and the Result says it
  // succeeded.
  ASSERT_TRUE(first && *first && second && *second);
  ASSERT_EQ((*first)->size(), 2u);
  ASSERT_EQ((*second)->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    RawEmail a = (**first)[i];
    RawEmail b = (**second)[i];
    // Ids differ between two fetches of the same messages, so an id never identifies a message
    // across calls.
    EXPECT_NE(a.id, b.id);
    // With the ids blanked, every other field must be equal, so everything mapped from the message
    // itself is the same on each fetch.
    a.id = b.id = "";
    EXPECT_EQ(a, b);
  }
}

TEST_F(DovecotTest, MapsTheFetchedMessage) {
  // A limit of 1 keeps only the newest message, "second sent".
  auto r = testing::run_awaitable_for(
      fetch_with_password("127.0.0.1", dovecot->server().port(), "gmail@example.org", "secret", 1u), 60s);
  ASSERT_TRUE(r && *r);
  ASSERT_EQ((*r)->size(), 1u);
  RawEmail got = (**r)[0];
  // Only the id's length of 36 characters is checked. Its content is cleared before the
  // whole-record comparison.
  EXPECT_EQ(got.id.size(), 36u);
  got.id.clear();
  RawEmail expected;
  expected.from = "Jane Doe <jane@example.org>";
  expected.to = {"bob@example.org"};
  expected.subject = "second sent";
  // The header's RFC 5322 date is expected back in ISO 8601 form, with its offset kept.
  expected.date = "2023-08-01T10:00:00+02:00";
  // The body is everything after the blank line that ends the headers, including its trailing
  // CRLF.
  expected.body = "Hello.\r\n";
  // The Message-ID is stored without its angle brackets.
  expected.message_id = "seco@example.org";
  EXPECT_EQ(got, expected);
}

struct LoginCase {
  const char* name;
  std::string user;
  std::string password;
  std::string expected;
};

class DovecotLogin : public DovecotTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(DovecotLogin, ServerDecides) {
  // A limit of 0 makes a successful login yield "subjects:" with no FETCH, so each case reports
  // only what the server decided about the credentials.
  EXPECT_EQ(password_outcome(GetParam().user, GetParam().password, 0u), GetParam().expected);
}

// Failures from the server come back as "Login failed: " followed by its tagged reply. The
// line-break case is refused by the client itself, so the server never sees the second command.
INSTANTIATE_TEST_SUITE_P(
    Cases, DovecotLogin,
    ::testing::Values(LoginCase{"escaped_quote_and_backslash", "quote@example.org", "p\"w\\d", "subjects:"},
                      LoginCase{"non_ascii_password_wrong", "umlaut@example.org", "p\xc3\xa4ssw\xc3\xb6rt",
                                "error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
                      LoginCase{"wrong_password", "gmail@example.org", "wrong",
                                "error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
                      LoginCase{"unknown_user", "nobody@example.org", "secret",
                                "error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
                      // Sent as "": this server accepts it for a user whose stored password is empty.
                      LoginCase{"empty_password", "nopassword@example.org", "", "subjects:"},
                      LoginCase{"empty_password_for_a_user_with_one", "gmail@example.org", "",
                                "error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
                      LoginCase{"line_break_in_user_refused", "gmail@example.org\r\nA9 LOGOUT", "secret",
                                "error: Login failed: user name holds a line break or NUL byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// This is the counterpart to non_ascii_password_wrong: the correct bytes succeed, which shows that
// failure comes from the value and not from the literal encoding.
TEST_F(DovecotTest, NonAsciiPasswordLogsIn) {
  EXPECT_EQ(password_outcome("umlaut@example.org", "p\xc3\xa4ssw\xc3\xb6rd", 0u), "subjects:");
}

// A wrong password followed at once by the right one on fresh connections; the second login must
// still succeed.
TEST_F(DovecotTest, LogsInAfterAFailedLoginWithoutDelay) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(password_outcome("gmail@example.org", "wrong", 0u),
            "error: Login failed: NO [AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(password_outcome("gmail@example.org", "secret", 0u), "subjects:");
  // Not a speed goal: it shows the server's penalty delay is off, which the other tests need.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Connecting as "localhost" makes the certificate check and SNI use a host name, where the other
// tests connect to the IP address.
TEST_F(DovecotTest, HostNameIsVerifiedAndUsed) {
  EXPECT_EQ(password_outcome("gmail@example.org", "secret", 0u, "localhost"), "subjects:");
}

// plain_port serves IMAP without TLS. The TLS client reads the plaintext greeting as a record
// header, so OpenSSL reports a wrong version number.
TEST_F(DovecotTest, PlainPortFailsInTheHandshake) {
  EXPECT_EQ(password_outcome("gmail@example.org", "secret", 0u, "127.0.0.1", dovecot->server().plain_port()),
            "error: TLS handshake failed: wrong version number (SSL routines)");
}

struct TokenCase {
  const char* name;
  std::string email;
  std::string token;
  std::string expected;
};

class DovecotXoauth2 : public DovecotTest, public ::testing::WithParamInterface<TokenCase> {};

// The email is the XOAUTH2 user, and the token is checked by the server against that user.
TEST_P(DovecotXoauth2, ServerChecksTheToken) {
  EXPECT_EQ(outcome(testing::run_awaitable_for(fetch_with_token(GetParam().email, GetParam().token), 60s)),
            GetParam().expected);
}

// "items-token" is valid but listed for another user, so the server refuses it for this email: a
// token must match the user it is presented for.
INSTANTIATE_TEST_SUITE_P(
    Cases, DovecotXoauth2,
    ::testing::Values(TokenCase{"valid", "gmail@example.org", "valid-token", "subjects: [first sent] [second sent]"},
                      TokenCase{"expired", "gmail@example.org", "expired-token",
                                "error: XOAUTH2 auth failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
                      TokenCase{"token_of_another_user", "gmail@example.org", "items-token",
                                "error: XOAUTH2 auth failed: NO [AUTHENTICATIONFAILED] Authentication failed."}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call proves "to-revoke" works. After set_tokens removes it, the same token fails with
// no server restart, so the server checks tokens on each login.
TEST_F(DovecotTest, RevokedTokenFails) {
  EXPECT_EQ(outcome(testing::run_awaitable_for(fetch_with_token("gmail@example.org", "to-revoke"), 60s)),
            "subjects: [first sent] [second sent]");
  // This table keeps every earlier entry except "to-revoke", so the other token cases still pass
  // if they run later.
  dovecot->server().set_tokens("valid-token gmail@example.org\nitems-token items@example.org\n");
  EXPECT_EQ(outcome(testing::run_awaitable_for(fetch_with_token("gmail@example.org", "to-revoke"), 60s)),
            "error: XOAUTH2 auth failed: NO [AUTHENTICATIONFAILED] Authentication failed.");
}

}  // namespace
}  // namespace pellucor::mail::imap
