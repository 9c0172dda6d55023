// ctest-labels: dovecot
// ingest_mbox and connect_imap through the dispatcher: mbox files on disk, and a real Dovecot
// over implicit TLS for the password login. A failure leaves the stored e-mails as they were;
// a success (also an empty one) replaces them and empties the later stages.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 coroutine frames (GCC bug 105708)

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records_json.h"
#include "support/app_harness.h"
#include "support/dovecot_server.h"
#include "support/log_capture.h"
#include "support/mail_texts.h"
#include "support/paths.h"
#include "support/special_files.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;
using namespace std::chrono_literals;

// Credentials of the one Dovecot user. The tests check that the password never appears in a reply
// or a log line.
const std::string kUser = "ingest@example.org";
const std::string kPassword = "Ing3st-s3cret-pw";

// Registered during static initialisation; gtest owns the environment from then on. The pointer is
// kept for ports and for the start error. The seeded mailbox has two Sent messages and one in
// INBOX, and the tests expect only the Sent subjects back, oldest first.
auto* const dovecot = static_cast<testing::DovecotEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testing::DovecotEnvironment([](testing::DovecotServer& s) {
      s.add_user(kUser, kPassword);
      s.add_message(kUser, "Sent", testing::sent_message(kUser, "first sent"));
      s.add_message(kUser, "Sent", testing::sent_message(kUser, "second sent"));
      s.add_message(kUser, "INBOX", testing::sent_message(kUser, "received"));
    })));

std::unique_ptr<AppHarness> make_app() {
  return std::make_unique<AppHarness>(AppConfig{}, TestHooks{}, [](AppOptions& options) {
    // Generous timeouts, so that a slow server start does not turn into a spurious failure.
    options.mail.imap.connect_timeout = 30s;
    options.mail.imap.response_timeout = 60s;
  });
}

// Two stored raw e-mails and one scrubbed one: what a failed ingest must leave alone.
void seed(AppHarness& h) {
  // set_raw_emails replies with the count it stored. Scrubbing then leaves two scrubbed e-mails,
  // the state that every failure must keep.
  ASSERT_EQ(h.call("set_raw_emails", testing::emails_args(testing::distinct_raw_emails(2))).text, "2");
  ASSERT_TRUE(h.call("scrub_emails").ok);
}

// The subject of each e-mail in a reply array, in reply order.
std::vector<std::string> subjects(const std::string& reply) {
  std::vector<std::string> out;
  for (const auto& e : nlohmann::json::parse(reply)) out.push_back(e.at("subject").get<std::string>());
  return out;
}

// Port and limit are JSON values, so tests can pass negative, oversized and null ones. limit is
// left out unless given, and an optional holding null writes an explicit null.
std::string imap_args(nlohmann::json port, std::string password, std::optional<nlohmann::json> limit = std::nullopt) {
  nlohmann::json args = {{"host", "127.0.0.1"}, {"port", port}, {"username", kUser}, {"password", password}};
  if (limit) args["limit"] = *limit;
  return args.dump();
}

class IngestCommands : public ::testing::Test {
 protected:
  // Stops each test at once if the server did not start, with the server's error as the failure
  // text.
  void SetUp() override { ASSERT_EQ(dovecot->start_error(), ""); }
};

TEST_F(IngestCommands, MboxFailuresChangeNothing) {
  const testing::TempDir dir;
  // Its Subject holds a lone byte that is not valid UTF-8, so reading the file fails.
  testing::write_file(dir / "latin1.mbox", "From a@b Thu Jan  1 00:00:00 2023\nSubject: caf\xe9\n\nbody\n");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "absent.mbox").string(), "IO error: No such file or directory (os error 2)"},
      {(dir / "latin1.mbox").string(), "IO error: stream did not contain valid UTF-8"},
      {dir.path().string(), "IO error: Is a directory (os error 21)"},
  };
  auto h = make_app();
  seed(*h);
  // Each path gives its exact I/O error. Afterwards, the two seeded sets are checked unchanged.
  for (const auto& c : cases) {
    const Reply r = h->call("ingest_mbox", nlohmann::json{{"path", c.path}}.dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error) << c.path;
  }
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 2u);
  EXPECT_EQ(h->read(h->state().scrubbed_emails).size(), 2u);
  // An arguments object without path is refused before any file is touched.
  EXPECT_EQ(h->call("ingest_mbox", "{}").text, "Missing argument path for command ingest_mbox");
}

// A FIFO whose writer stays open would hold a blocking-pool thread for as long as the writer
// lives; it, a device and a socket are refused before any reading.
TEST_F(IngestCommands, MboxThatIsNotARegularFileIsRefusedAtOnce) {
  const testing::TempDir dir;
  testing::NonRegularFiles special(dir.path());
  auto h = make_app();
  seed(*h);
  // Each non-regular file is refused with "IO error: " followed by its own expected error, and the
  // seeded sets stay as they were.
  for (const auto& c : special.entries()) {
    const Reply r = special.answered_at_once([&] {
      return h->call("ingest_mbox", nlohmann::json{{"path", c.path.string()}}.dump());
    });
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text, "IO error: " + c.error) << c.name;
  }
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 2u);
  EXPECT_EQ(h->read(h->state().scrubbed_emails).size(), 2u);
}

TEST_F(IngestCommands, MboxReplacesTheRawSetAndScrubbingUsesExactlyIt) {
  const testing::TempDir dir;
  testing::write_file(dir / "empty.mbox", "");
  auto h = make_app();
  seed(*h);

  // A file without any message still empties the pipeline.
  EXPECT_EQ(h->call("ingest_mbox", nlohmann::json{{"path", (dir / "empty.mbox").string()}}.dump()).text, "[]");
  // An empty reply still clears both the raw and the scrubbed set.
  EXPECT_TRUE(h->read(h->state().raw_emails).empty());
  EXPECT_TRUE(h->read(h->state().scrubbed_emails).empty());

  const Reply r =
      h->call("ingest_mbox", nlohmann::json{{"path", testing::fixture("mail/sample.mbox").string()}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  const std::vector<RawEmail> stored = h->read(h->state().raw_emails);
  // The reply is exactly the stored raw set, serialised.
  EXPECT_EQ(r.text, write_json(stored));
  ASSERT_FALSE(stored.empty());

  const Reply scrubbed = h->call("scrub_emails");
  ASSERT_TRUE(scrubbed.ok) << scrubbed.text;
  const auto scrubbed_emails = nlohmann::json::parse(scrubbed.text);
  // One scrubbed e-mail per raw e-mail, in the same order: each original_id equals the raw id at
  // that index.
  ASSERT_EQ(scrubbed_emails.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(scrubbed_emails[i].at("original_id").get<std::string>(), stored[i].id);
  }
}

TEST_F(IngestCommands, ImapPasswordLogin) {
  auto h = make_app();
  seed(*h);
  testing::LogCapture logs;
  // The prefix of failures that the server or the TLS layer reports. Argument errors instead have
  // their whole text checked.
  const std::string refused_prefix = "IMAP error: IMAP connection failed: IMAP error: ";
  const struct {
    std::string name;
    std::string args;
    std::string error_start;  // the whole text for argument errors
  } failures[] = {
      {"wrong password", imap_args(dovecot->server().port(), kPassword + "x"), refused_prefix + "Login failed: NO "},
      {"no TLS on the port", imap_args(dovecot->server().plain_port(), kPassword),
       refused_prefix + "TLS handshake failed: "},
      {"port too large", imap_args(70000, kPassword),
       "Invalid argument port for command connect_imap: invalid value: integer out of range, expected u16"},
      {"negative port", imap_args(-1, kPassword),
       "Invalid argument port for command connect_imap: invalid value: negative integer, expected u16"},
      {"limit too large", imap_args(dovecot->server().port(), kPassword, 4294967296ull),
       "Invalid argument limit for command connect_imap: invalid value: integer out of range, expected u32"},
      {"no password",
       nlohmann::json{{"host", "127.0.0.1"}, {"port", dovecot->server().port()}, {"username", kUser}}.dump(),
       "Missing argument password for command connect_imap"},
  };
  // Matched by prefix only, since server and TLS messages continue after it. No reply may echo the
  // password.
  for (const auto& c : failures) {
    const Reply r = h->call("connect_imap", c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_TRUE(r.text.starts_with(c.error_start)) << c.name << ": " << r.text;
    EXPECT_EQ(r.text.find(kPassword), std::string::npos) << c.name;
  }
  EXPECT_EQ(h->read(h->state().raw_emails).size(), 2u);
  EXPECT_EQ(h->read(h->state().scrubbed_emails).size(), 2u);

  // limit 0: logged in and searched, nothing fetched, and the pipeline emptied.
  EXPECT_EQ(h->call("connect_imap", imap_args(dovecot->server().port(), kPassword, 0)).text, "[]");
  // A limit of 0 still clears both stored sets.
  EXPECT_TRUE(h->read(h->state().raw_emails).empty());
  EXPECT_TRUE(h->read(h->state().scrubbed_emails).empty());

  // A limit of 1 returns only the newest Sent message.
  const Reply newest = h->call("connect_imap", imap_args(dovecot->server().port(), kPassword, 1));
  ASSERT_TRUE(newest.ok) << newest.text;
  EXPECT_EQ(subjects(newest.text), std::vector<std::string>{"second sent"});
  for (std::optional<nlohmann::json> limit :
       {std::optional<nlohmann::json>{}, std::optional<nlohmann::json>{nullptr}}) {
    // An absent limit and a null limit both fetch every Sent e-mail, oldest first, and the reply
    // equals the stored raw set.
    const Reply all = h->call("connect_imap", imap_args(dovecot->server().port(), kPassword, limit));
    ASSERT_TRUE(all.ok) << all.text;
    EXPECT_EQ(subjects(all.text), (std::vector<std::string>{"first sent", "second sent"}));
    EXPECT_EQ(write_json(h->read(h->state().raw_emails)), all.text);
  }

  // Every line captured during the test, none of which may contain the password.
  const auto lines = logs.lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

}  // namespace
}  // namespace pellucor::app
