// Ingests, model downloads and sign-ins waiting for a browser that never comes back, mixed with
// the other commands and sent from several caller threads at once. Whatever the interleaving,
// every call is answered exactly once with a value or a documented text, the downloaded model
// files are complete, and the raw set is one of the lists an ingest stored.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 coroutine frames (GCC bug 105708)

#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace pellucor::app
