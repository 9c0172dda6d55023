// Ingests, model downloads and sign-ins waiting for a browser that never comes back, mixed with
// the other commands and sent from several caller threads at once. Whatever the interleaving,
// every call is answered exactly once with a value or a documented text, the downloaded model
// files are complete, and the raw set is one of the lists an ingest stored. Also two ingests of
// every kind of message at once, the first mail mapping of the process among them, while the
// entity and embedding models load: each maps the mailbox as a lone ingest does.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 coroutine frames (GCC bug 105708)

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "support/app_harness.h"
#include "support/fake_http_server.h"
#include "support/mail_texts.h"
#include "support/models.h"
#include "support/paths.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;
using testing::HttpRequest;
using testing::HttpResponse;
using namespace std::chrono_literals;

asio::awaitable<Result<void, std::string>> nothing_happens() { co_return Result<void, std::string>{}; }

// `count` calls drawn from `kinds` by a fixed generator seeded with `seed`.
std::vector<std::pair<std::string, std::string>> call_mix(std::uint64_t seed, std::size_t count,
                                                          const std::string& mbox) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"ingest_mbox", nlohmann::json{{"path", mbox}}.dump()},
      {"ingest_mbox", R"({"path":"/nonexistent/sent.mbox"})"},
      {"download_model", "{}"},
      {"download_ner_model", "{}"},
      {"check_model_status", "{}"},
      {"check_ner_model_status", "{}"},
      {"connect_imap_oauth", R"({"provider":"gmail","username":"a@example.org"})"},
      {"connect_imap", R"({"host":"127.0.0.1","port":1,"username":"u","password":"p"})"},
      {"set_raw_emails", testing::emails_args(testing::distinct_raw_emails(4))},
      {"scrub_emails", "{}"},
      {"get_scrubbed_emails", "{}"},
      {"deduplicate_emails", "{}"},
  };
  std::vector<std::pair<std::string, std::string>> calls;
  std::mt19937_64 pick(seed);
  for (std::size_t i = 0; i < count; ++i) calls.push_back(kinds[pick() % kinds.size()]);
  return calls;
}

bool documented(const Reply& r) {
  if (r.ok) return true;
  static const std::vector<std::string> prefixes = {
      "IO error: No such file or directory (os error 2)", "OAuth error: OAuth callback timed out (5 minutes)",
      "IMAP error: IMAP connection failed: IMAP error: TCP connection failed: ", "Scrub error: No raw emails",
      "Dedup error: No scrubbed emails"};
  for (const auto& p : prefixes) {
    if (r.text.starts_with(p)) return true;
  }
  return false;
}

TEST(MailStress, IngestsDownloadsAndWaitingSignInsAmongOtherCommands) {
  // Files that load, as the download's check requires.
  const std::string model = testing::read_file(testing::test_model_dir("embed_plain") / "model.onnx");
  const std::string tokenizer = testing::read_file(testing::test_model_dir("embed_plain") / "tokenizer.json");
  testing::FakeHttpServer hub([&](const HttpRequest& request) {
    HttpResponse r;
    r.content_type = "application/octet-stream";
    r.body = request.target.ends_with("model.onnx") ? model : tokenizer;
    return r;
  });
  AppHarness h(AppConfig{}, TestHooks{}, [&hub](AppOptions& options) {
    options.model_hub.base = hub.url("");
    options.model_hub.ner_owner = "acme";
    options.model_hub.download.allow_http = true;
    options.mail.adjust_provider = [](mail::oauth::OAuthProviderSettings& s) { s.client_id = "test-client"; };
    options.mail.sign_in.callback_timeout = 1s;
    options.mail.sign_in.open_browser = [](std::string) { return nothing_happens(); };
    options.mail.imap.connect_timeout = 2s;
  });
  const std::string mbox = testing::fixture("mail/sample.mbox").string();

  // Every caller thread starts all its calls at once, then every reply is awaited in a bound.
  constexpr std::size_t kCallers = 4;
  std::vector<std::vector<std::pair<std::string, std::future<Reply>>>> started(kCallers);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (auto& [name, args] : call_mix(c + 7, 30, mbox)) started[c].emplace_back(name, h.start(name, args));
    });
  }
  for (auto& t : callers) t.join();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (auto& calls : started) {
    for (auto& [name, reply] : calls) {
      ASSERT_EQ(reply.wait_until(deadline), std::future_status::ready) << name << " left unanswered";
      const Reply r = reply.get();
      EXPECT_TRUE(documented(r)) << name << ": " << r.text;
    }
  }

  for (const char* folder : {"minilm-l6-v2", "ner"}) {
    const auto dir = h.data_dir() / "com.pellucor/models" / folder;
    if (!std::filesystem::exists(dir)) continue;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u) << folder;
    EXPECT_EQ(testing::read_file(dir / "model.onnx"), model);
    EXPECT_EQ(testing::read_file(dir / "tokenizer.json"), tokenizer);
  }
  // Still working afterwards.
  const Reply ingested = h.call("ingest_mbox", nlohmann::json{{"path", mbox}}.dump());
  ASSERT_TRUE(ingested.ok) << ingested.text;
  EXPECT_EQ(h.read(h.state().raw_emails).size(), nlohmann::json::parse(ingested.text).size());
  EXPECT_TRUE(h.call("scrub_emails").ok);
}

// Every fixture message that is valid UTF-8, as an mbox must be: together every shape the mapping
// walks (alternatives, related and mixed parts, attachments, a forwarded message, groups, encoded
// words, charsets).
std::vector<std::string> fixture_messages() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(testing::fixture("mail"))) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> messages;
  for (const auto& file : files) {
    std::string message = testing::read_file(file);
    if (is_valid_utf8(message)) messages.push_back(std::move(message));
  }
  return messages;
}

// The messages `copies` times over, each after a separator line and followed by a blank one.
std::string mailbox_of(const std::vector<std::string>& messages, int copies) {
  std::string mbox;
  for (int copy = 0; copy < copies; ++copy) {
    for (const std::string& message : messages) {
      mbox += "From sender@example.org Mon Jan  1 00:00:00 2024\n" + message;
      if (!mbox.ends_with('\n')) mbox += '\n';
      mbox += '\n';
    }
  }
  return mbox;
}

// An ingest's records without their fresh ids.
nlohmann::json without_ids(const std::string& reply) {
  nlohmann::json records = nlohmann::json::parse(reply);
  for (auto& record : records) record.erase("id");
  return records;
}

TEST(MailStress, TwoIngestsAtOnceWhileModelsLoad) {
  const testing::TempDir dir;
  const auto mbox = dir / "sent.mbox";
  const std::vector<std::string> messages = fixture_messages();
  testing::write_file(mbox, mailbox_of(messages, 3));
  const std::string ingest_args = nlohmann::json{{"path", mbox.string()}}.dump();

  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config);
  h.install_embedding_model();
  h.install_ner_model();

  // Each round starts both ingests first, so the process's first mapping runs on two threads;
  // the entity model loads with the first scrub, the embedding model with every embedding after
  // an ingest dropped the loaded one.
  constexpr int kRounds = 4;
  std::vector<std::string> ingested;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::pair<std::string, std::future<Reply>>> started;
    for (const char* name : {"ingest_mbox", "ingest_mbox", "scrub_emails", "deduplicate_emails", "embed_emails"}) {
      started.emplace_back(name, h.start(name, name == std::string("ingest_mbox") ? ingest_args : "{}"));
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (auto& [name, reply] : started) {
      ASSERT_EQ(reply.wait_until(deadline), std::future_status::ready) << name << " left unanswered";
      const Reply r = reply.get();
      if (name == "ingest_mbox") {
        ASSERT_TRUE(r.ok) << r.text;
        ingested.push_back(r.text);
        continue;
      }
      EXPECT_TRUE(r.ok || r.text.starts_with("Scrub error: No raw emails") ||
                  r.text.starts_with("Dedup error: No scrubbed emails") ||
                  r.text.starts_with("Embed error: No deduplicated emails"))
          << name << ": " << r.text;
    }
  }

  // A lone ingest afterwards maps the mailbox as each of the concurrent ones did.
  const Reply alone = h.call("ingest_mbox", ingest_args);
  ASSERT_TRUE(alone.ok) << alone.text;
  const nlohmann::json expected = without_ids(alone.text);
  ASSERT_EQ(expected.size(), 3 * messages.size());
  for (const std::string& reply : ingested) EXPECT_EQ(without_ids(reply), expected);
  for (const char* step : {"scrub_emails", "deduplicate_emails", "embed_emails"}) {
    const Reply r = h.call(step);
    EXPECT_TRUE(r.ok) << step << ": " << r.text;
  }
}

}  // namespace
}  // namespace pellucor::app
