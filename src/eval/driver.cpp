/*
 * Runs the whole pipeline once over an mbox file and prints an evaluation against a JSONL ground
 * truth after each step: ingest, scrub, deduplicate, embed, cluster and classify. Both models load
 * on background threads while ingest and scrubbing run, and each future is taken only where its
 * step first needs it. Every step after deduplication works on the kept e-mails in kept_indices
 * order. The embeddings, cluster labels and classifications stay aligned by position with that
 * list, which the classification reports rely on.
 */
#include "eval/driver.h"

#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/model_paths.h"
#include "eval/classification_report.h"
#include "eval/dedup_metrics.h"
#include "eval/ground_truth.h"
#include "eval/pii_check.h"
#include "eval/report_format.h"
#include "mail/mbox.h"
#include "pipeline/classifier.h"
#include "pipeline/clusterer.h"
#include "pipeline/embedder.h"
#include "pipeline/minhash.h"
#include "pipeline/ner.h"
#include "pipeline/ner_apply.h"
#include "pipeline/scrubber.h"

namespace pellucor::eval {
namespace {

constexpr std::string_view kWorkTitle = "Structural Engineer";
constexpr std::string_view kWorkIndustry = "Offshore Wind Energy";

// An I/O error is shown bare; every other failure as the AppError's debug form.
std::string debug_of(const AppError& e) {
  if (e.kind == ErrorKind::Io && e.io) return e.io->debug();
  return e.debug();
}

// Flushing first puts every report line already written ahead of the error message. The returned 1
// is the command's exit status.
int fail_with(std::ostream& out, std::ostream& err, const std::string& debug) {
  out.flush();
  err << "Error: " << debug << "\n";
  return 1;
}

// Counts over every loaded record rather than truth.kept(). Each record is either work or
// personal, so those two add up to the total, and duplicates are counted on top of them.
void print_ground_truth_summary(std::ostream& out, const std::vector<GroundTruth>& records) {
  std::size_t work = 0, personal = 0, duplicates = 0;
  for (const auto& r : records) {
    (r.is_personal ? personal : work) += 1;
    duplicates += !r.duplicate_of_message_id.empty();
  }
  out << "=== Ground Truth ===\n";
  out << "Total entries: " << records.size() << "\n";
  out << "Work: " << work << ", Personal: " << personal << ", Duplicates: " << duplicates << "\n";
  out << "\n";
}

void warn_missing_ids(std::ostream& out, const std::vector<RawEmail>& raw, const GroundTruthMap& truth) {
  std::set<std::string_view> parsed;
  for (const auto& r : raw) parsed.insert(r.message_id);
  std::size_t missing = 0;
  // Ground-truth ids are normalised before the lookup; parsed ids are used as they are.
  for (const GroundTruth* gt : truth.kept()) missing += !parsed.count(normalize_message_id(gt->message_id));
  if (missing > 0) out << "WARNING: " << missing << " ground truth IDs not found in parsed mbox\n";
  out << "\n";
}

// Prints the step's lines around the stage loops; the entity pass runs only when its model loads.
std::vector<ScrubbedEmail> scrub_step(std::ostream& out, const std::vector<RawEmail>& raw,
                                      std::future<AppResult<pipeline::NerModel>> loading) {
  out << "=== Step 2: Scrub (Regex + NER) ===\n";
  // Regex scrubbing runs while the entity model may still be loading, and get() below waits for
  // the load only after that work is done.
  auto built = pipeline::build_scrubber();
  if (!built) throw std::logic_error(built.error().display());  // fixed patterns: cannot happen
  std::vector<ScrubbedEmail> scrubbed = pipeline::scrub_all(*built, raw);

  auto model = loading.get();
  if (!model) {
    out << "WARNING: NER unavailable, using regex-only: " << model.error().display() << "\n";
    return scrubbed;
  }
  out << "NER model loaded, enhancing scrubbing on raw text...\n";
  // Per-e-mail failures are counted and reported but do not stop the run.
  const std::size_t failed = pipeline::ner_enhance_all(*model, scrubbed, raw);
  if (failed > 0) out << "NER enhancement failed for " << failed << " emails\n";
  return scrubbed;
}

}  // namespace

int run_evaluate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Exactly two arguments are accepted; anything else prints the usage line and returns 1.
  if (args.size() != 2) {
    err << "Usage: evaluate <mbox_path> <metadata_jsonl_path>\n";
    return 1;
  }
  const std::string& mbox_path = args[0];
  const std::string& truth_path = args[1];

  auto truth_records = load_ground_truth(truth_path);
  if (!truth_records) return fail_with(out, err, truth_records.error().debug());
  // All later id lookups go through this map, while the summary below reads the raw records.
  const GroundTruthMap truth(*truth_records);
  print_ground_truth_summary(out, *truth_records);

  // Step 1: ingest.
  out << "=== Step 1: Ingest ===\n";
  auto content = mail::read_mbox_text(mbox_path);
  if (!content) return fail_with(out, err, debug_of(content.error()));
  const std::vector<RawEmail> raw = mail::map_mbox_messages(*content, mail::AddressStyle::EvaluateReport);
  content = std::string();  // the parsed records are all that is needed from here on
  // The report has this line twice, once for the import and once for the driver; keep both.
  out << "Parsed " << raw.size() << " emails from mbox\n";
  out << "Parsed " << raw.size() << " emails from mbox\n";
  warn_missing_ids(out, raw, truth);

  // Reading and optimising a model takes seconds and needs nothing from the steps, so both
  // models load beside them; each result is taken where the step needs it, which keeps the
  // report and its order.
  auto ner_loading = std::async(
      std::launch::async, [] { return pipeline::load_ner_model(ner_model_dir(), pipeline::kEnhanceAllRunThreads); });
  // Futures from std::async wait in their destructors, so an early return below still blocks until
  // this load ends.
  auto embedder_loading = std::async(std::launch::async, [] { return pipeline::load_embedder(embedding_model_dir()); });

  // Step 2: scrub, then the personal-data evaluations.
  std::vector<ScrubbedEmail> scrubbed = scrub_step(out, raw, std::move(ner_loading));
  report_scrubbing(out, raw, scrubbed, truth);
  report_pii_recall(out, raw, scrubbed, truth);
  out << "\n";

  // Step 3: deduplicate.
  out << "=== Step 3: Deduplicate ===\n";
  // The outcome's positions index `scrubbed` and `raw` alike. Kept indices out of range are
  // dropped, so `deduped` follows kept_indices order.
  const pipeline::DedupOutcome outcome = pipeline::dedup_raw_emails(scrubbed, raw);
  std::vector<ScrubbedEmail> deduped;
  deduped.reserve(outcome.kept_indices.size());
  for (std::size_t k : outcome.kept_indices) {
    if (k < scrubbed.size()) deduped.push_back(scrubbed[k]);
  }
  // Removed is the outcome's own count, not Before minus After.
  out << "Before: " << scrubbed.size() << ", After: " << deduped.size() << ", Removed: " << outcome.removed_count
      << "\n";
  report_dedup(out, raw, scrubbed, outcome, truth);
  out << "\n";

  // Step 4: embed.
  out << "=== Step 4: Embed ===\n";
  // The file check runs before waiting on the load, so a missing model gets its own message
  // instead of a load error.
  if (!embedding_model_files()) {
    out.flush();
    err << "ERROR: Embedding model not downloaded. Run the app to download first.\n";
    return 1;
  }
  auto embedder = embedder_loading.get();
  if (!embedder) return fail_with(out, err, debug_of(embedder.error()));
  std::vector<std::string> texts;
  texts.reserve(deduped.size());
  for (const auto& e : deduped) texts.push_back(pipeline::email_text(e));
  auto embeddings = pipeline::embed_in_batches(*embedder, texts);
  if (!embeddings) return fail_with(out, err, debug_of(embeddings.error()));
  out << "Generated " << embeddings->size() << " embeddings\n";
  out << "\n";

  // Step 5: cluster.
  out << "=== Step 5: Cluster ===\n";
  // The texts travel with the embeddings, and both are in `deduped` order.
  auto clusters = pipeline::cluster_embeddings(*embeddings, texts);
  if (!clusters) return fail_with(out, err, debug_of(clusters.error()));
  const std::size_t k = clusters->cluster_count;
  out << "K = " << k << ", clusters:\n";
  // Labels at or above K are not counted, and a name past K prints 0 e-mails.
  std::vector<std::size_t> counts(k, 0);
  for (std::size_t label : clusters->labels) {
    if (label < k) ++counts[label];
  }
  for (std::size_t c = 0; c < clusters->names.size(); ++c) {
    out << "  Cluster " << c << ": \"" << clusters->names[c] << "\" (" << (c < k ? counts[c] : 0) << " emails)\n";
  }
  out << "\n";

  // Step 6: classify.
  out << "=== Step 6: Classify (per-email with domain-specific anchors) ===\n";
  out << "  Work anchor: \"" << kWorkTitle << " " << kWorkIndustry << "\"\n";
  const std::vector<std::string> personal_texts = pipeline::personal_anchor_texts();
  auto personal = pipeline::embed_batch(*embedder, personal_texts);
  if (!personal) return fail_with(out, err, debug_of(personal.error()));
  // The work anchor is a single text, the title and industry joined by one space, the same string
  // printed above.
  const std::vector<std::string> work_texts = {std::string(kWorkTitle) + " " + std::string(kWorkIndustry)};
  auto work = pipeline::embed_batch(*embedder, work_texts);
  if (!work) return fail_with(out, err, debug_of(work.error()));

  const std::vector<EmailClassification> per_email = pipeline::anchor_scores(*embeddings, *work, *personal);
  std::size_t n_work = 0, n_personal = 0;
  // Only the labels "work" and "personal" are counted, so the two totals need not add up to the
  // number of e-mails.
  for (const auto& c : per_email) {
    n_work += c.label == "work";
    n_personal += c.label == "personal";
  }
  out << "  Per-email: " << n_work << " work, " << n_personal << " personal\n";

  // classify_by_anchors takes only the first vector of each anchor set, personal before work. An
  // empty batch is replaced by an empty vector that is static, so the reference stays valid.
  static const std::vector<float> kNoVector;
  const auto& first_personal = personal->empty() ? kNoVector : personal->front();
  const auto& first_work = work->empty() ? kNoVector : work->front();
  const std::vector<pipeline::ClusterClassification> per_cluster =
      pipeline::classify_by_anchors(*embeddings, clusters->labels, k, first_personal, first_work);
  for (const auto& c : per_cluster) {
    out << "  Cluster " << c.cluster_index << ": " << c.label << " (confidence: " << fixed(c.confidence, 3)
        << ", work: " << fixed(c.work_score, 3) << ", personal: " << fixed(c.personal_score, 3) << ")\n";
  }
  out << "\n";

  // Both reports get the same `deduped` and `raw`, so the per-email and per-cluster matrices cover
  // the same e-mails and can be compared line for line.
  report_email_classification(out, deduped, raw, per_email, truth);
  out << "\n--- Cluster-level classification (for comparison) ---\n";
  report_cluster_classification(out, deduped, raw, clusters->labels, per_cluster, truth);
  // Success only once every step has printed.
  return 0;
}

}  // namespace pellucor::eval
