// AppState and its slots: Settings from the configuration, the one-permit slot lock (exclusion
// across worker threads, release on every way out) and what replacing the raw set touches.

#include <atomic>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/coro_workarounds.h"
#include "app/runtime.h"
#include "app/state.h"
#include "support/app_harness.h"

namespace pellucor::app {
namespace {

// Builds a config that sets only the backend URL and the NER flag; passing std::nullopt leaves a
// field unset, so settings_from has to supply its own default.
AppConfig config_with(std::optional<std::string> api_url, std::optional<bool> ner) {
  AppConfig c;
  c.backend.api_url = std::move(api_url);
  c.features.ner_enabled = ner;
  return c;
}

TEST(Settings, FromConfiguration) {
  struct Case {
    AppConfig config;
    std::string api_url;
    bool ner;
  };
  const Case cases[] = {
      {config_with(std::nullopt, std::nullopt), "http://localhost:8000", false},
      {config_with("", false), "http://localhost:8000", false},
      {config_with("https://b.example/x", true), "https://b.example/x", true},
  };
  for (const auto& c : cases) {
    const Settings s = settings_from(c.config);
    EXPECT_EQ(s.api_url, c.api_url);
    EXPECT_EQ(s.ner_enabled, c.ner);
    EXPECT_EQ(s.job_title, "");
    EXPECT_EQ(s.industry, "");
  }
}

// Each coroutine adds one to the slot's value by reading it, yielding and writing it back. If
// another body were inside at the same moment, inside would be nonzero on entry, and overlaps
// records that.
asio::awaitable<void> bump(Slot<std::uint64_t>& slot, std::atomic<int>& inside, std::atomic<int>& overlaps, int i) {
  try {
    co_await with_slot(slot, [&](std::uint64_t& v) {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      const std::uint64_t read = v;
      std::this_thread::yield();
      // Reading, yielding and then writing means two bodies running together would both read the
      // same v, so one increment would be lost and the total would fall below kTasks.
      v = read + 1;
      inside.fetch_sub(1);
      // Bodies 0, 10, …, 390 throw, 40 of the 400. Each throws only after its increment and after
      // inside is decremented, so the total still reaches kTasks. The catch lets the future finish
      // normally.
      if (i % 10 == 0) throw std::runtime_error("body failed");
    });
  } catch (const std::runtime_error&) {}
}

// Many coroutines on four threads do a non-atomic read-modify-write inside the slot body; with
// a working lock no update is lost. Every tenth body throws, and the permit still comes back.
TEST(Slot, ExcludesAcrossThreadsAndReleasesOnException) {
  // The second argument sizes the blocking pool, as in the niceness test.
  Runtime runtime(4, 2);
  Slot<std::uint64_t> slot;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  constexpr int kTasks = 400;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) {
    // Each coroutine gets its own strand, so nothing orders the tasks against each other except
    // the slot lock.
    done.push_back(
        asio::co_spawn(asio::make_strand(runtime.workers()), bump(slot, inside, overlaps, i), asio::use_future));
  }
  for (auto& d : done) {
    // The 60-second bound turns a permit that never comes back into a test failure instead of a
    // hang.
    ASSERT_EQ(d.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    d.get();
  }
  // This read runs only after every bump has finished, so it sees the final count.
  auto final_value = asio::co_spawn(runtime.workers(), copy_slot(slot), asio::use_future);
  EXPECT_EQ(final_value.get(), static_cast<std::uint64_t>(kTasks));
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(Runtime, BlockingTaskExceptionBecomesItsDescription) {
  Runtime runtime(2, 2);
  // run runs fn through run_blocking inside a coroutine on a worker strand, then waits on the
  // future to get the TaskOutcome.
  auto run = [&](auto fn) {
    // co_spawn needs a default-constructible result, hence the optional.
    auto op = [](Runtime& r, decltype(fn) f) -> asio::awaitable<std::optional<TaskOutcome<int>>> {
      auto task = run_blocking(r, std::move(f));
      co_return co_await std::move(task);
    };
    return *asio::co_spawn(asio::make_strand(runtime.workers()), op(runtime, std::move(fn)), asio::use_future).get();
  };
  auto ok = run([] { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto failed = run([]() -> int { throw std::runtime_error("index out of bounds"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "index out of bounds");
  // A thrown value that is not a std::exception has no message, so it is reported as the fixed
  // text "unknown exception".
  auto unknown = run([]() -> int { throw 42; });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown exception");
}

// Every later stage and both counters are filled first, so each expectation can tell cleared from
// untouched.
TEST(ReplaceRawEmails, EmptiesLaterStagesAndKeepsClassificationsAndCounters) {
  testing::AppHarness h;
  AppState& s = h.state();
  ScrubbedEmail e;
  e.id = "x";
  h.write(s.scrubbed_emails, std::vector<ScrubbedEmail>{e});
  h.write(s.deduped_emails, std::vector<ScrubbedEmail>{e});
  h.write(s.kept_indices, std::vector<std::uint64_t>{0});
  h.write(s.embeddings, std::vector<EmbeddingVector>{{1.0f}});
  h.write(s.cluster_labels, std::vector<std::uint64_t>{0});
  h.write(s.cluster_names, std::vector<std::string>{"a"});
  h.write(s.interrogation_results, std::vector<ScrubbedEmail>{e});
  h.write(s.email_classifications, std::vector<EmailClassification>{{"work", 1, 1, 0}});
  h.write(s.cluster_classifications, std::vector<pipeline::ClusterClassification>{{"work", 0, 1, 1, 0}});
  h.write(s.data_version, std::uint64_t{5});
  h.write(s.clustered_version, std::uint64_t{4});

  // The two identical entries are stored as given, not deduplicated.
  const std::vector<RawEmail> fresh = {testing::make_raw(1, "a", "b"), testing::make_raw(1, "a", "b")};
  h.run(replace_raw_emails(s, fresh));
  EXPECT_EQ(h.read(s.raw_emails), fresh);
  EXPECT_TRUE(h.read(s.scrubbed_emails).empty());
  EXPECT_TRUE(h.read(s.deduped_emails).empty());
  EXPECT_TRUE(h.read(s.kept_indices).empty());
  EXPECT_TRUE(h.read(s.embeddings).empty());
  EXPECT_TRUE(h.read(s.cluster_labels).empty());
  EXPECT_TRUE(h.read(s.cluster_names).empty());
  EXPECT_TRUE(h.read(s.interrogation_results).empty());
  EXPECT_EQ(h.read(s.email_classifications).size(), 1u);
  EXPECT_EQ(h.read(s.cluster_classifications).size(), 1u);
  EXPECT_EQ(h.read(s.data_version), 5u);
  EXPECT_EQ(h.read(s.clustered_version), 4u);
}

}  // namespace
}  // namespace pellucor::app
