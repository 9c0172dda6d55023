// The commands that run models and blocking tasks, on the generated ONNX models: the entity
// pass of scrubbing and its cache, embedding batches and a failing batch, the stored clustering
// answer, classification settings, and failed tasks of every stage.
// ctest-labels: unit;onnx

#include <atomic>
#include <mutex>
#include <new>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coro_workarounds.h"
#include "core/model_paths.h"
#include "core/records_json.h"
#include "support/app_harness.h"
#include "support/log_capture.h"
#include "support/mail_texts.h"
#include "support/models.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;
using testing::emails_args;
using testing::make_raw;
using json = nlohmann::json;

// Reports whether a cache slot holds a loaded model. It reads the optional through with_slot, run
// on the harness, so tests can see whether a command put its model back or lost it.
template <typename M>
bool cached(AppHarness& h, Slot<std::optional<M>>& cache) {
  return h.run(with_slot(cache, [](std::optional<M>& m) { return m.has_value(); }));
}

// Parses the reply as a list of scrubbed mails and returns true at the first replacement whose
// category starts with "NER_". A list with no such category, or an empty list, gives false.
bool has_entity_category(const std::string& reply) {
  for (const auto& e : json::parse(reply)) {
    for (const auto& r : e["pii_replacements"]) {
      if (r["category"].get<std::string>().starts_with("NER_")) return true;
    }
  }
  return false;
}

// Two mails that mention people, an organisation and a place. With an entity model loaded the
// scrub reply carries NER_ categories; without one it carries none.
const std::vector<RawEmail> kEntityMails = {make_raw(0, "Lunch", "Anna from Acme Corp met John Smith in Paris."),
                                            make_raw(1, "Plans", "Acme Corp will call John Smith tomorrow.")};

// Keeps only the captured lines of the scrub command's logger, so other components' logging
// doesn't disturb the exact-list comparisons.
std::vector<std::string> scrub_warnings(const testing::LogCapture& logs) {
  return logs.lines_of("pellucor_lib::commands::scrub");
}

TEST(ScrubEntityPass, OffMissingLoadedAndFailing) {
  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config);
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(kEntityMails)).ok);

  {  // on, but no model folder: rule results, one warning, nothing cached
    testing::LogCapture logs;
    const Reply r = h.call("scrub_emails");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(has_entity_category(r.text));
    // The path is built from the harness environment, so the expected warning names the same model
    // folder the command looked in.
    const std::string dir = ner_model_dir(h.app().context().environment).string();
    EXPECT_EQ(scrub_warnings(logs), std::vector<std::string>{"WARN NER scrubber unavailable, using regex-only: Scrub "
                                                             "error: NER model not found at " +
                                                             dir + "/model.onnx. Download it first."});
    // A failed load leaves the slot empty, so the next scrub tries to load the model again once it
    // is installed.
    EXPECT_FALSE(cached(h, h.state().ner_cache));
  }
  h.install_ner_model();
  const Reply with_entities = h.call("scrub_emails");
  ASSERT_TRUE(with_entities.ok);
  EXPECT_TRUE(has_entity_category(with_entities.text));
  EXPECT_EQ(json::parse(with_entities.text).size(), 2u);
  // The scrub handed the loaded model back to the cache for later scrubs.
  EXPECT_TRUE(cached(h, h.state().ner_cache));

  // Off: rules only, and the loaded model stays.
  EXPECT_EQ(h.call("update_settings", "{\"nerEnabled\":false}").text, "null");
  const Reply rules_only = h.call("scrub_emails");
  EXPECT_FALSE(has_entity_category(rules_only.text));
  EXPECT_TRUE(cached(h, h.state().ner_cache));
  // Three scrubs succeeded here and the count is 3. set_raw_emails and update_settings are
  // expected to leave the version as it was.
  EXPECT_EQ(h.read(h.state().data_version), 3u);
}

TEST(ScrubEntityPass, AModelFailingOnEveryEmailKeepsTheRuleResults) {
  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config);
  // This model loads but fails on every mail. The scrub still succeeds with rule results and logs
  // one warning per mail: two for kEntityMails.
  h.install_ner_model("ner_two_dimensional");
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(kEntityMails)).ok);
  testing::LogCapture logs;
  const Reply r = h.call("scrub_emails");
  ASSERT_TRUE(r.ok);
  const auto scrubbed = read_json_list<ScrubbedEmail>(r.text).value();
  ASSERT_EQ(scrubbed.size(), 2u);
  EXPECT_FALSE(has_entity_category(r.text));
  const auto warnings = scrub_warnings(logs);
  ASSERT_EQ(warnings.size(), 2u);
  // Each warning names the mail's id as it appears in the reply, so the order of warnings follows
  // the scrubbed list.
  EXPECT_TRUE(warnings[0].starts_with("WARN NER enhancement failed for email " + scrubbed[0].id + ": Scrub error: "))
      << warnings[0];
}

// An exception in one mail's entity pass, with the other mails on their own threads, fails the
// command as a panicked task instead of ending the process: nothing is stored, the model handed
// to the task is gone, no mail is reported as a failed mail, and the next scrub loads the model
// again and finishes.
TEST(ScrubEntityPass, AnExceptionInOneMailFailsTheCommand) {
  // faulty stays false for the first scrub, so that scrub succeeds and fills the cache and the
  // stored list before the failing run.
  std::atomic<bool> faulty{false};
  std::atomic<std::size_t> started{0};
  TestHooks hooks;
  // Called as each mail enters the entity pass. Once faulty is set, only mail index 5 throws,
  // while the other mails run on their own threads.
  hooks.on_ner_mail = [&](std::size_t index) {
    started.fetch_add(1);
    if (faulty && index == 5) throw std::bad_alloc();
  };
  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config, hooks);
  h.install_ner_model();
  // Twenty-four mails give the pass enough parallel work that other mails are in flight when index
  // 5 throws.
  std::vector<RawEmail> raw = testing::distinct_raw_emails(24);
  for (auto& mail : raw) mail.body += " Anna from Acme Corp met John Smith.";
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(raw)).ok);
  ASSERT_TRUE(h.call("scrub_emails").ok);
  ASSERT_TRUE(cached(h, h.state().ner_cache));
  const auto stored = h.read(h.state().scrubbed_emails);
  const auto version = h.read(h.state().data_version);

  started = 0;
  faulty = true;
  testing::LogCapture logs;
  EXPECT_EQ(h.call("scrub_emails").text, "Scrub error: Scrub task panicked: std::bad_alloc");
  // At least six calls reached the hook, so the throw came while other mails' passes had also
  // started. The exact count depends on thread timing.
  EXPECT_GE(started.load(), 6u);
  // The exception is not turned into a per-mail warning, unlike the model that fails on every
  // mail.
  EXPECT_EQ(scrub_warnings(logs), std::vector<std::string>{});
  EXPECT_EQ(h.read(h.state().scrubbed_emails), stored);
  EXPECT_EQ(h.read(h.state().data_version), version);
  // The model handed to the failed task is not put back, so the next scrub must load it again.
  EXPECT_FALSE(cached(h, h.state().ner_cache));

  faulty = false;
  const Reply again = h.call("scrub_emails");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(has_entity_category(again.text));
  EXPECT_TRUE(cached(h, h.state().ner_cache));
}

// Records the size of every embedding batch, and can fail one chosen batch by its index.
class Embedding : public ::testing::Test {
 protected:
  // The harness takes hooks whose lambda captures this. mutex, batches and fail_batch are declared
  // before h, so they exist before the harness can call the hook.
  Embedding() : h({}, hooks()) { h.install_embedding_model(); }
  TestHooks hooks() {
    TestHooks t;
    // Called with each batch's index and size. Returning an AppError fails that batch. The lock
    // guards batches and fail_batch against calls from other threads.
    t.on_embed_batch = [this](std::size_t index, std::size_t size) -> std::optional<AppError> {
      std::lock_guard lock(mutex);
      batches.push_back(size);
      if (fail_batch && index == *fail_batch) return AppError::embed("injected");
      return std::nullopt;
    };
    return t;
  }
  std::mutex mutex;
  std::vector<std::size_t> batches;
  std::optional<std::size_t> fail_batch;
  AppHarness h;
};

TEST_F(Embedding, BatchesOfThirtyTwo) {
  // Batches hold at most 32 mails. For example, 70 splits into 32 + 32 + 6, 33 into 32 + 1, and 32
  // stays one batch.
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {70, {32, 32, 6}}, {32, {32}}, {33, {32, 1}}, {1, {1}}};
  for (const auto& [count, expected] : cases) {
    batches.clear();
    // Writing the slot directly skips the pipeline, and with it any version change. Each of the
    // four embed calls then adds one, giving 4 at the end.
    h.write(h.state().deduped_emails, testing::distinct_scrubbed_emails(count));
    EXPECT_EQ(h.call("embed_emails").text, std::to_string(count));
    EXPECT_EQ(batches, expected) << count;
    EXPECT_EQ(h.read(h.state().embeddings).size(), count);
  }
  EXPECT_EQ(h.read(h.state().data_version), 4u);
}

TEST_F(Embedding, AFailingSecondBatchChangesNothingAndDropsTheModel) {
  h.write(h.state().deduped_emails, testing::distinct_scrubbed_emails(70));
  ASSERT_TRUE(h.call("embed_emails").ok);
  const auto before = h.read(h.state().embeddings);
  ASSERT_TRUE(cached(h, h.state().embedder_cache));

  // Fails the second batch, index 1.
  fail_batch = 1;
  batches.clear();
  EXPECT_EQ(h.call("embed_emails").text, "Embed error: Embedding batch failed: Embed error: injected");
  // The first two batches ran; the third was never started after the second failed.
  EXPECT_EQ(batches, (std::vector<std::size_t>{32, 32}));
  EXPECT_EQ(h.read(h.state().embeddings), before);
  // Only the first successful embedding counted. The failed one left the stored vectors and the
  // version unchanged.
  EXPECT_EQ(h.read(h.state().data_version), 1u);
  EXPECT_FALSE(cached(h, h.state().embedder_cache));

  fail_batch.reset();
  // With no failure injected, the model is loaded again and all 70 mails are embedded.
  EXPECT_EQ(h.call("embed_emails").text, "70");
  EXPECT_TRUE(cached(h, h.state().embedder_cache));
}

TEST(EmbeddingModel, ThatCannotLoad) {
  AppHarness h;
  const auto dir = embedding_model_dir(h.app().context().environment);
  std::filesystem::create_directories(dir);
  // The model file is not ONNX but the tokenizer is real, so initialisation fails on the model and
  // no version is counted.
  testing::write_file(dir / "model.onnx", "not a model");
  testing::copy_model_file("embed_plain", "tokenizer.json", dir);
  h.write(h.state().deduped_emails, testing::distinct_scrubbed_emails(2));
  const Reply r = h.call("embed_emails");
  EXPECT_TRUE(r.text.starts_with("Embed error: Failed to initialize embedder: Embed error: ")) << r.text;
  EXPECT_EQ(h.read(h.state().data_version), 0u);
}

// Stored labels and names with versions that agree: the answer comes from them, no task runs.
TEST(StoredClustering, ListsClustersUpToTheLargestLabelInUse) {
  int cluster_tasks = 0;
  TestHooks hooks;
  // Counts blocking tasks named "cluster", so the test can prove the stored answer needs none.
  hooks.on_task = [&](std::string_view task) { cluster_tasks += task == "cluster"; };
  AppHarness h({}, hooks);
  const std::vector<std::string> names = {"alpha", "beta", "gamma"};
  // Each label list assigns clusters to embeddings. The answer lists ids 0 up to the largest
  // label. For example, {0, 0, 2} gives counts 2, 0, 1. An id with no stored name, such as 3 in
  // {3, 0}, is called "Cluster 3".
  const std::pair<std::vector<std::uint64_t>, std::string> cases[] = {
      {{0, 0, 2},
       R"([{"cluster_id":0,"name":"alpha","email_count":2},{"cluster_id":1,"name":"beta","email_count":0},)"
       R"({"cluster_id":2,"name":"gamma","email_count":1}])"},
      {{0, 1, 1},
       R"([{"cluster_id":0,"name":"alpha","email_count":1},{"cluster_id":1,"name":"beta","email_count":2}])"},
      {{3, 0},
       R"([{"cluster_id":0,"name":"alpha","email_count":1},{"cluster_id":1,"name":"beta","email_count":0},)"
       R"({"cluster_id":2,"name":"gamma","email_count":0},{"cluster_id":3,"name":"Cluster 3","email_count":1}])"},
  };
  h.write(h.state().embeddings, std::vector<EmbeddingVector>{{1, 0}, {0, 1}, {1, 1}});
  h.write(h.state().data_version, std::uint64_t{7});
  // data_version equals clustered_version, so the stored labels count as current and the command
  // answers from them.
  h.write(h.state().clustered_version, std::uint64_t{7});
  h.write(h.state().cluster_names, names);
  for (const auto& [labels, expected] : cases) {
    h.write(h.state().cluster_labels, labels);
    EXPECT_EQ(h.call("cluster_emails").text, expected);
  }
  EXPECT_EQ(cluster_tasks, 0);
}

TEST(Classify, SettingsAreStoredBeforeTheModelCheck) {
  AppHarness h;
  // With no embeddings the command fails first, and the job title given with it is not stored.
  EXPECT_EQ(h.call("classify_emails", "{\"jobTitle\":\"Engineer\"}").text,
            "Classify error: No embeddings available. Run embedding first.");
  EXPECT_EQ(h.read(h.state().settings).job_title, "");

  h.write(h.state().embeddings, std::vector<EmbeddingVector>{{1, 0}});
  // Past the embedding check the settings are stored before the model check fails. A null industry
  // leaves industry empty.
  EXPECT_EQ(h.call("classify_emails", "{\"jobTitle\":\"Engineer\",\"industry\":null}").text,
            "Classify error: Model not downloaded. Download the model first.");
  EXPECT_EQ(h.read(h.state().settings).job_title, "Engineer");
  EXPECT_EQ(h.read(h.state().settings).industry, "");

  h.install_embedding_model();
  // Only industry is given; the job title stored by the previous call stays.
  const Reply first = h.call("classify_emails", "{\"industry\":\"Wind\"}");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(json::parse(first.text).size(), 1u);
  EXPECT_TRUE(h.read(h.state().cluster_classifications).empty());  // no clustering yet
  // Without arguments the stored title and industry are used, so the reply repeats the previous
  // one.
  EXPECT_EQ(h.call("classify_emails").text, first.text);           // the stored title and industry
  // An explicit empty title replaces the stored one rather than being ignored.
  EXPECT_EQ(h.call("classify_emails", "{\"jobTitle\":\"\"}").ok, true);
  EXPECT_EQ(h.read(h.state().settings).job_title, "");
}

// A task that fails (an exception on the blocking pool) fails its command with the stage's
// text, loses the model it was handed, and stores nothing.
TEST(FailedTasks, EveryStageReportsItsOwnText) {
  std::string failing;
  TestHooks hooks;
  // Throws on the blocking pool for the task whose name matches failing. An empty name matches no
  // task.
  hooks.on_task = [&](std::string_view task) {
    if (task == failing) throw std::runtime_error("index out of bounds");
  };
  AppHarness h({}, hooks);
  h.install_embedding_model();
  // Runs the whole pipeline once so every stage has input to work on.
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(testing::distinct_raw_emails(4))).ok);
  ASSERT_TRUE(h.call("scrub_emails").ok);
  ASSERT_TRUE(h.call("deduplicate_emails").ok);
  ASSERT_TRUE(h.call("embed_emails").ok);
  const auto scrubbed = h.read(h.state().scrubbed_emails);

  // Each task name is paired with the command that runs it.
  const std::pair<const char*, const char*> cases[] = {{"scrub", "scrub_emails"},
                                                       {"embed", "embed_emails"},
                                                       {"cluster", "cluster_emails"},
                                                       {"anchor embed", "classify_emails"}};
  const char* expected[] = {"Scrub error: Scrub task panicked: index out of bounds",
                            "Embed error: Embedding task panicked: index out of bounds",
                            "Cluster error: Clustering task panicked: index out of bounds",
                            "Classify error: Anchor embedding task panicked: index out of bounds"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(h.call("embed_emails").text, "4");  // puts a model in the cache
    failing = cases[i].first;
    EXPECT_EQ(h.call(cases[i].second).text, expected[i]);
    failing.clear();
    // The embed and anchor embed tasks are handed the cached embedder, so their failure loses it.
    // Scrub and cluster leave it in the cache.
    const bool took_embedder = i == 1 || i == 3;
    EXPECT_EQ(cached(h, h.state().embedder_cache), !took_embedder) << cases[i].second;
  }
  EXPECT_EQ(h.read(h.state().scrubbed_emails), scrubbed);
  EXPECT_TRUE(h.read(h.state().cluster_labels).empty());
  EXPECT_TRUE(h.read(h.state().email_classifications).empty());
}

}  // namespace
}  // namespace pellucor::app

namespace pellucor::app {
namespace {

// Two calls of one model command at once: both succeed, each counts once, and the cache ends
// with one model (the later put-back releases the earlier one).
TEST(ConcurrentSameCommand, TwoScrubsAndTwoEmbeddings) {
  AppConfig config;
  config.features.ner_enabled = true;
  AppHarness h(config);
  h.install_ner_model();
  h.install_embedding_model();
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(kEntityMails)).ok);
  // start returns a future at once, so both scrubs are in flight together before either reply is
  // read.
  auto first_scrub = h.start("scrub_emails");
  auto second_scrub = h.start("scrub_emails");
  EXPECT_TRUE(first_scrub.get().ok);
  EXPECT_TRUE(second_scrub.get().ok);
  // Each of the two scrubs counted once: 2.
  EXPECT_EQ(h.read(h.state().data_version), 2u);
  EXPECT_TRUE(cached(h, h.state().ner_cache));

  h.write(h.state().deduped_emails, testing::distinct_scrubbed_emails(40));
  auto first_embed = h.start("embed_emails");
  auto second_embed = h.start("embed_emails");
  EXPECT_EQ(first_embed.get().text, "40");
  EXPECT_EQ(second_embed.get().text, "40");
  // Each of the two embeddings added one more: 4.
  EXPECT_EQ(h.read(h.state().data_version), 4u);
  EXPECT_TRUE(cached(h, h.state().embedder_cache));
  // Forty vectors, not eighty: the second embedding replaced the first one's result.
  EXPECT_EQ(h.read(h.state().embeddings).size(), 40u);
}

}  // namespace
}  // namespace pellucor::app
