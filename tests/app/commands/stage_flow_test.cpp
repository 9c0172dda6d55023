// The pipeline commands through the dispatcher, on the generated embedding model: the stage
// order on a fresh state, a full run and a new ingest after it, what each command empties, the
// version counter, review and interrogation saves, and calls refused before their body runs.
// ctest-labels: unit;onnx

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coro_workarounds.h"
#include "core/records_json.h"
#include "support/app_harness.h"
#include "support/mail_texts.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;
using testing::distinct_raw_emails;
using testing::emails_args;
using testing::make_raw;
using json = nlohmann::json;

// One row for a call on a new state: the command, whether the embedding model is installed first,
// and the exact reply text. The two embed_emails rows differ only in with_model, so the model
// check comes before the check for deduplicated input.
struct FreshCase {
  const char* command;
  bool with_model;
  const char* reply;
};

// List getters answer "[]" on a fresh state. The deduplicated getter and every stage command
// answer with a stage error that names the step to run first.
TEST(FreshState, GettersAndStageOrder) {
  const FreshCase cases[] = {
      {"get_scrubbed_emails", false, "[]"},
      {"get_cluster_labels", false, "[]"},
      {"get_email_classifications", false, "[]"},
      {"get_deduped_emails", false, "Dedup error: No deduplicated emails available. Run deduplication first."},
      {"deduplicate_emails", false, "Dedup error: No scrubbed emails to deduplicate. Run scrubbing first."},
      {"embed_emails", false, "Embed error: Model not downloaded. Download the model first."},
      {"embed_emails", true, "Embed error: No deduplicated emails to embed. Run deduplication first."},
      {"cluster_emails", true, "Cluster error: No embeddings available. Run embedding first."},
      {"classify_emails", true, "Classify error: No embeddings available. Run embedding first."},
      {"get_cluster_emails", false, "Cluster error: No cluster labels available. Run clustering first."},
  };
  for (const auto& c : cases) {
    // A new harness for each row keeps one row's calls from leaving state behind for the next.
    AppHarness h;
    if (c.with_model) h.install_embedding_model();
    // get_cluster_emails needs clusterId. With "{}" it would answer with the missing-argument text
    // instead of the stage error the row expects.
    const std::string args = std::string(c.command) == "get_cluster_emails" ? "{\"clusterId\":0}" : "{}";
    EXPECT_EQ(h.call(c.command, args).text, c.reply) << c.command;
    // The version stays 0 after every row, so neither a getter nor a refused stage moves it.
    EXPECT_EQ(h.read(h.state().data_version), 0u) << c.command;
  }
}

// The model is installed in the constructor, so each test here can embed. The hooks count how
// often clustering actually computes.
class FullRun : public ::testing::Test {
 protected:
  // h is built with hooks(), whose lambda captures this and increments cluster_tasks.
  FullRun() : h({}, hooks()) { h.install_embedding_model(); }

  // on_task hears the stage name of each blocking task. Only "cluster" is counted, so a
  // cluster_emails answered from stored labels leaves the count where it was.
  TestHooks hooks() {
    TestHooks t;
    t.on_task = [this](std::string_view task) {
      if (task == "cluster") ++cluster_tasks;
    };
    return t;
  }

  // Distinct mails keep every message through deduplication, so embed_emails answers with the same
  // count that was ingested.
  void run_through_embedding(std::size_t mails) {
    ASSERT_EQ(h.call("set_raw_emails", emails_args(distinct_raw_emails(mails))).text, std::to_string(mails));
    ASSERT_TRUE(h.call("scrub_emails").ok);
    ASSERT_TRUE(h.call("deduplicate_emails").ok);
    ASSERT_EQ(h.call("embed_emails").text, std::to_string(mails));
  }

  // The embedder slot is read on the harness, and the result is true while a loaded Embedder is
  // held.
  bool embedder_cached() {
    return h.run(
        with_slot(h.state().embedder_cache, [](std::optional<pipeline::Embedder>& m) { return m.has_value(); }));
  }

  // It is declared before h, so it is constructed before the hook that increments it and destroyed
  // after h.
  std::atomic<int> cluster_tasks{0};
  AppHarness h;
};

TEST_F(FullRun, VersionsStoredClusteringAndANewIngest) {
  run_through_embedding(6);
  // Scrub, deduplicate and embed each add one, which gives 3. set_raw_emails does not move the
  // version, as the new ingest below shows by leaving 4.
  EXPECT_EQ(h.read(h.state().data_version), 3u);
  // Embedding leaves the loaded embedder in the cache for the next call.
  EXPECT_TRUE(embedder_cached());

  const Reply computed = h.call("cluster_emails");
  ASSERT_TRUE(computed.ok) << computed.text;
  // The first clustering on this version computes, so one cluster task has run.
  EXPECT_EQ(cluster_tasks, 1);
  const Reply classified = h.call("classify_emails", "{\"jobTitle\":\"Engineer\",\"industry\":\"Wind\"}");
  ASSERT_TRUE(classified.ok) << classified.text;
  // The classify reply is a JSON list with one entry per embedded email, 6 here.
  EXPECT_EQ(json::parse(classified.text).size(), 6u);
  // The getter hands back the stored classifications as the same text the classify call returned.
  EXPECT_EQ(h.call("get_email_classifications").text, classified.text);
  EXPECT_FALSE(h.read(h.state().cluster_classifications).empty());

  // Nothing changed: the stored clustering answers (when its highest cluster is in use).
  const auto labels = json::parse(h.call("get_cluster_labels").text).get<std::vector<std::uint64_t>>();
  ASSERT_EQ(labels.size(), 6u);
  // The version has not moved since the first clustering, so this call answers from storage and
  // starts no task.
  const Reply stored = h.call("cluster_emails");
  EXPECT_EQ(cluster_tasks, 1);
  // The computed reply is a list of clusters whose last element carries email_count. The texts are
  // compared only when that last cluster has members.
  if (json::parse(computed.text).back()["email_count"] != 0) EXPECT_EQ(stored.text, computed.text);

  // Members of one cluster, in position order; a cluster id beyond every label gives [].
  const auto members =
      json::parse(h.call("get_cluster_emails", "{\"clusterId\":" + std::to_string(labels[0]) + "}").text);
  // The member count must equal how many labels equal labels[0], counted over the stored labels.
  EXPECT_EQ(members.size(), static_cast<std::size_t>(std::count(labels.begin(), labels.end(), labels[0])));
  // This is the largest u64 value, above every label. The reply is an empty list rather than an
  // error.
  EXPECT_EQ(h.call("get_cluster_emails", "{\"clusterId\":18446744073709551615}").text, "[]");

  // A new embedding moves the version on: clustering computes although labels are stored.
  ASSERT_TRUE(h.call("embed_emails").ok);
  // Embedding again moves the version from 3 to 4, which makes the stored labels stale.
  EXPECT_EQ(h.read(h.state().data_version), 4u);
  ASSERT_TRUE(h.call("cluster_emails").ok);
  // The stale labels are recomputed, so two cluster tasks have now run.
  EXPECT_EQ(cluster_tasks, 2);

  // A new ingest: later stages gone, classifications and counters kept, embedder released.
  ASSERT_EQ(h.call("set_raw_emails", emails_args(distinct_raw_emails(2))).text, "2");
  EXPECT_EQ(h.call("get_scrubbed_emails").text, "[]");
  EXPECT_EQ(h.call("get_deduped_emails").text,
            "Dedup error: No deduplicated emails available. Run deduplication first.");
  EXPECT_EQ(h.call("embed_emails").text, "Embed error: No deduplicated emails to embed. Run deduplication first.");
  EXPECT_EQ(h.call("cluster_emails").text, "Cluster error: No embeddings available. Run embedding first.");
  EXPECT_EQ(h.call("get_cluster_emails", "{\"clusterId\":0}").text,
            "Cluster error: No cluster labels available. Run clustering first.");
  // Classifications outlive a new ingest, unlike every stage output checked above.
  EXPECT_EQ(h.call("get_email_classifications").text, classified.text);
  // The ingest left the version at 4.
  EXPECT_EQ(h.read(h.state().data_version), 4u);
  // A new ingest drops the cached embedder, so the next embedding loads it again.
  EXPECT_FALSE(embedder_cached());
  ASSERT_TRUE(h.call("scrub_emails").ok);
  // Scrubbing the new ingest is the next change, moving the version to 5.
  EXPECT_EQ(h.read(h.state().data_version), 5u);
}

// Deduplication empties embeddings and labels. Scrubbing also empties the deduplicated list and
// kept_indices. Classifications survive both.
TEST_F(FullRun, ScrubAndDeduplicationEmptyTheLaterStages) {
  run_through_embedding(4);
  ASSERT_TRUE(h.call("cluster_emails").ok);
  ASSERT_TRUE(h.call("classify_emails").ok);
  const std::string classifications = h.call("get_email_classifications").text;

  ASSERT_TRUE(h.call("deduplicate_emails").ok);
  EXPECT_EQ(h.call("cluster_emails").text, "Cluster error: No embeddings available. Run embedding first.");
  EXPECT_EQ(h.call("get_cluster_labels").text, "[]");
  // Clustering and classifying did not move the version, so the three from run_through_embedding
  // plus this deduplication give 4.
  EXPECT_EQ(h.read(h.state().data_version), 4u);

  ASSERT_TRUE(h.call("scrub_emails").ok);
  EXPECT_EQ(h.call("get_deduped_emails").text,
            "Dedup error: No deduplicated emails available. Run deduplication first.");
  EXPECT_TRUE(h.read(h.state().kept_indices).empty());
  EXPECT_EQ(h.call("get_email_classifications").text, classifications);
  // The scrub adds one more to the 4 left by deduplication.
  EXPECT_EQ(h.read(h.state().data_version), 5u);
}

// A refused call runs no body: every slot stays as it was.
TEST_F(FullRun, RefusedCallsChangeNothing) {
  run_through_embedding(3);
  ASSERT_TRUE(h.call("cluster_emails").ok);
  // Every slot is copied after clustering, so a refused call that wrote anywhere would show in the
  // comparisons below.
  AppState& s = h.state();
  const auto raw = h.read(s.raw_emails);
  const auto scrubbed = h.read(s.scrubbed_emails);
  const auto deduped = h.read(s.deduped_emails);
  const auto embeddings = h.read(s.embeddings);
  const auto labels = h.read(s.cluster_labels);
  const auto settings = h.read(s.settings);

  json bad = json::parse(emails_args(distinct_raw_emails(2)));
  // The second record loses its body field, which the raw record reader requires.
  bad["emails"][1].erase("body");
  // The rows cover a missing field, emails as an object, no emails key, a scrubbed record with
  // only an id, emails as null, nerEnabled as an integer and jobTitle as a list. Each must be
  // refused while its arguments are decoded.
  const std::pair<const char*, std::string> refused[] = {
      {"set_raw_emails", bad.dump()},
      {"set_raw_emails", "{\"emails\":{}}"},
      {"set_raw_emails", "{}"},
      {"save_reviewed_emails", "{\"emails\":[{\"id\":\"x\"}]}"},
      {"save_interrogation_results", "{\"emails\":null}"},
      {"update_settings", "{\"nerEnabled\":1}"},
      {"classify_emails", "{\"jobTitle\":[]}"},
  };
  for (const auto& [command, args] : refused) EXPECT_FALSE(h.call(command, args).ok) << command << " " << args;
  // The refusal names the missing field of the record.
  EXPECT_EQ(h.call("set_raw_emails", bad.dump()).text,
            "Invalid argument emails for command set_raw_emails: missing field `body`");

  EXPECT_EQ(h.read(s.raw_emails), raw);
  EXPECT_EQ(h.read(s.scrubbed_emails), scrubbed);
  EXPECT_EQ(h.read(s.deduped_emails), deduped);
  EXPECT_EQ(h.read(s.embeddings), embeddings);
  EXPECT_EQ(h.read(s.cluster_labels), labels);
  EXPECT_EQ(h.read(s.settings), settings);
  // The version is 3 from the run through embedding. Neither the clustering nor any refused call
  // moved it.
  EXPECT_EQ(h.read(s.data_version), 3u);
}

TEST(SetRawEmails, StoresRecordsAsGiven) {
  AppHarness h;
  // An empty list is stored and counted as 0, and scrubbing then has nothing to work on.
  EXPECT_EQ(h.call("set_raw_emails", "{\"emails\":[]}").text, "0");
  EXPECT_EQ(h.call("scrub_emails").text, "Scrub error: No raw emails to scrub. Ingest emails first.");
  const std::string record = R"({"id":"same","from":"a@example.org","to":[],"cc":[],"subject":"s","body":"b"})";
  // Two identical records with the same id are both kept, with no check for duplicates at ingest.
  EXPECT_EQ(h.call("set_raw_emails", "{\"emails\":[" + record + "," + record + "]}").text, "2");
  const auto raw = h.read(h.state().raw_emails);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], raw[1]);
  // date and message_id are absent from the record text and decode as empty strings.
  EXPECT_EQ(raw[0].date, "");
  EXPECT_EQ(raw[0].message_id, "");
}

TEST(Review, SavedReviewReplacesTheScrubResult) {
  AppHarness h;
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(distinct_raw_emails(3))).ok);
  const Reply scrubbed = h.call("scrub_emails");
  ASSERT_TRUE(scrubbed.ok);
  // The scrub reply is the JSON list of scrubbed records, read back into ScrubbedEmail values to
  // be edited.
  auto emails = read_json_list<ScrubbedEmail>(scrubbed.text).value();
  emails[1].included = false;
  emails[2].body_scrubbed = "edited by the reviewer";
  // The reply counts only included records: 2 of 3 once the second is excluded.
  EXPECT_EQ(h.call("save_reviewed_emails", emails_args(emails)).text, "2");
  // The stored list drops the excluded record and keeps the edited body as sent.
  EXPECT_EQ(read_json_list<ScrubbedEmail>(h.call("get_scrubbed_emails").text).value(),
            (std::vector<ScrubbedEmail>{emails[0], emails[2]}));
  // Scrubbing gave 1, and saving the edited list gives 2.
  EXPECT_EQ(h.read(h.state().data_version), 2u);

  // Saving an empty list still counts as a change and moves the version to 3.
  EXPECT_EQ(h.call("save_reviewed_emails", "{\"emails\":[]}").text, "0");
  EXPECT_EQ(h.call("get_scrubbed_emails").text, "[]");
  EXPECT_EQ(h.read(h.state().data_version), 3u);
  // After an empty save, deduplication finds no scrubbed emails.
  EXPECT_EQ(h.call("deduplicate_emails").text, "Dedup error: No scrubbed emails to deduplicate. Run scrubbing first.");
}

// The excluded record is not stored, so the first save answers 2.
TEST(Review, InterrogationResultsMergeById) {
  AppHarness h;
  ScrubbedEmail a, b, excluded;
  a.id = "a";
  b.id = "b";
  excluded.id = "c";
  excluded.included = false;
  EXPECT_EQ(h.call("save_interrogation_results", emails_args(std::vector{a, b, excluded})).text, "2");
  a.body_scrubbed = "changed";
  // Saving a again replaces the entry with id "a". The stored order {b, a} shows the replaced
  // record now comes after b.
  EXPECT_EQ(h.call("save_interrogation_results", emails_args(std::vector{a})).text, "1");
  EXPECT_EQ(h.read(h.state().interrogation_results), (std::vector<ScrubbedEmail>{b, a}));
  // Interrogation saves never move the data version.
  EXPECT_EQ(h.read(h.state().data_version), 0u);
}

TEST(Deduplicate, SingleEmail) {
  AppHarness h;
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(distinct_raw_emails(1))).ok);
  ASSERT_TRUE(h.call("scrub_emails").ok);
  // One email forms one group holding its own position, and nothing is removed.
  EXPECT_EQ(h.call("deduplicate_emails").text,
            R"({"original_count":1,"deduplicated_count":1,"removed_count":0,"groups":[[0]]})");
  // kept_indices holds the positions of the emails deduplication kept, here only position 0.
  EXPECT_EQ(h.read(h.state().kept_indices), std::vector<std::uint64_t>{0});
}

// Two messages whose raw texts differ only in personal data scrub to the same text. The raw
// texts decide only while the scrubbed list pairs with the raw list position by position.
TEST(Deduplicate, RawTextsOnlyWhenTheListsPair) {
  AppHarness h;
  const std::string subject = "Quarterly turbine inspection report";
  const std::vector<RawEmail> raw = {
      make_raw(0, subject, "Call alice@example.org or 555-123-4567 about bob@example.net now"),
      make_raw(1, subject, "Call carol@example.com or 555-987-6543 about dave@example.org now")};
  ASSERT_TRUE(h.call("set_raw_emails", emails_args(raw)).ok);
  const auto scrubbed = read_json_list<ScrubbedEmail>(h.call("scrub_emails").text).value();
  // Scrubbing must make both bodies equal for the later counts to tell which texts were compared.
  ASSERT_EQ(scrubbed[0].body_scrubbed, scrubbed[1].body_scrubbed);

  // Each call runs deduplication anew and reads only deduplicated_count.
  const auto kept = [&] { return json::parse(h.call("deduplicate_emails").text)["deduplicated_count"]; };
  EXPECT_EQ(kept(), 2);  // paired: raw texts, which differ
  ASSERT_TRUE(h.call("save_reviewed_emails", emails_args(std::vector{scrubbed[1], scrubbed[0]})).ok);
  EXPECT_EQ(kept(), 1);  // same length, swapped: scrubbed texts, which are equal
  // With one scrubbed record against two raw ones, the lists no longer pair, and a single record
  // is always kept.
  ASSERT_TRUE(h.call("save_reviewed_emails", emails_args(std::vector{scrubbed[0]})).ok);
  EXPECT_EQ(kept(), 1);
}

}  // namespace
}  // namespace pellucor::app
