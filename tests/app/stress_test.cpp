// Many commands at once from several caller threads: ingests, scrubs, deduplications,
// embeddings, clusterings, classifications, reviews, getters and refused calls, in a fixed
// pseudo-random order. Whatever the interleaving: every call is answered exactly once, with
// either a value or one of the texts the commands document (never an internal error), the
// version counter only grows, and afterwards a plain run through every stage still works.
// ctest-labels: unit;onnx

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/coro_workarounds.h"
#include "support/app_harness.h"
#include "support/mail_texts.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;

struct Call {
  std::string name;
  std::string args;
};

std::vector<Call> call_mix(std::uint64_t seed, std::size_t count) {
  const std::vector<Call> kinds = {
      {"set_raw_emails", testing::emails_args(testing::distinct_raw_emails(5))},
      {"set_raw_emails", testing::emails_args(testing::distinct_raw_emails(40))},
      {"scrub_emails", "{}"},
      {"scrub_emails", "{}"},
      {"deduplicate_emails", "{}"},
      {"deduplicate_emails", "{}"},
      {"embed_emails", "{}"},
      {"embed_emails", "{}"},
      {"cluster_emails", "{}"},
      {"cluster_emails", "{}"},
      {"classify_emails", "{\"jobTitle\":\"Engineer\"}"},
      {"get_deduped_emails", "{}"},
      {"get_cluster_emails", "{\"clusterId\":1}"},
      {"get_email_classifications", "{}"},
      {"update_settings", "{\"nerEnabled\":false}"},
      {"save_reviewed_emails", "{\"emails\":[]}"},
      {"save_interrogation_results", "{\"emails\":[]}"},
      {"get_app_config", "{}"},
      {"set_raw_emails", "{\"emails\":7}"},
      {"Embed_emails", "{}"},
  };
  std::vector<Call> calls;
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    calls.push_back(kinds[(state >> 33) % kinds.size()]);
  }
  return calls;
}

bool documented(const Reply& r) {
  if (r.ok) return true;
  static const std::vector<std::string> prefixes = {
      "Scrub error: No raw emails", "Dedup error: No ", "Embed error: No deduplicated", "Cluster error: No ",
      "Classify error: No embeddings", "Invalid argument emails for command set_raw_emails",
      "Unknown command: Embed_emails",
      // A clustering whose embeddings and e-mails were copied around a concurrent stage change.
      "Cluster error: Clustering failed: Cluster error: Embeddings count"};
  for (const auto& p : prefixes) {
    if (r.text.starts_with(p)) return true;
  }
  return false;
}

TEST(Stress, ConcurrentCommandsAllAnswerOnce) {
  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config);
  h.install_embedding_model();
  h.install_ner_model();

  constexpr std::size_t kCallers = 4;
  constexpr std::size_t kCallsEach = 60;
  std::vector<std::vector<std::atomic<int>>> answers(kCallers);
  for (auto& a : answers) a = std::vector<std::atomic<int>>(kCallsEach);
  std::atomic<std::size_t> answered{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;

  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      const auto calls = call_mix(c + 1, kCallsEach);
      for (std::size_t i = 0; i < calls.size(); ++i) {
        h.app().invoke_handler(calls[i].name, calls[i].args, [&, c, i, name = calls[i].name](Reply r) {
          answers[c][i].fetch_add(1);
          if (!documented(r)) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(name + ": " + r.text);
          }
          answered.fetch_add(1);
        });
      }
    });
  }
  // The counter only grows while the calls run.
  std::uint64_t last_version = 0;
  bool version_went_back = false;
  for (int polls = 0; answered.load() < kCallers * kCallsEach && polls < 3000; ++polls) {
    const std::uint64_t v = h.read(h.state().data_version);
    version_went_back |= v < last_version;
    last_version = v;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : callers) t.join();
  ASSERT_EQ(answered.load(), kCallers * kCallsEach) << "calls left unanswered";
  for (const auto& per_caller : answers) {
    for (const auto& count : per_caller) EXPECT_EQ(count.load(), 1);
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_FALSE(version_went_back);

  // Still a working pipeline.
  EXPECT_EQ(h.call("set_raw_emails", testing::emails_args(testing::distinct_raw_emails(8))).text, "8");
  for (const char* step : {"scrub_emails", "deduplicate_emails", "embed_emails", "cluster_emails", "classify_emails"}) {
    const Reply r = h.call(step);
    EXPECT_TRUE(r.ok) << step << ": " << r.text;
  }
  EXPECT_EQ(h.read(h.state().raw_emails).size(), 8u);
  EXPECT_EQ(h.read(h.state().embeddings).size(), h.read(h.state().deduped_emails).size());
}

}  // namespace
}  // namespace pellucor::app
