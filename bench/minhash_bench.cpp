// MinHash near-duplicate detection on generated mail: throughput (bytes of comparison text per
// second) and total time at 10,000 and 50,000 e-mails; time per e-mail should stay flat.
// The mail is the project's generated corpus (tools/mail_corpus.h, seed 42, the same messages as
// `gen_mail_corpus --seed 42`; about 9 % near-duplicates); each message also stands in for its
// scrubbed form (same subject and body), so this times the raw-text entry point.
// Run: build/bench/minhash_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mail_corpus.h"
#include "pipeline/minhash.h"

namespace {

using pellucor::RawEmail;
using pellucor::ScrubbedEmail;

struct Corpus {
  std::vector<RawEmail> raw;
  std::vector<ScrubbedEmail> scrubbed;
};

Corpus corpus(std::size_t n) {
  pellucor::corpus::MailCorpus generator(42);
  Corpus c;
  for (std::size_t i = 0; i < n; ++i) {
    RawEmail raw = generator.next().raw;
    ScrubbedEmail s;
    s.subject_scrubbed = raw.subject;
    s.body_scrubbed = raw.body;
    c.scrubbed.push_back(std::move(s));
    c.raw.push_back(std::move(raw));
  }
  return c;
}

void BM_DedupRawEmails(benchmark::State& state) {
  const auto mail = corpus(static_cast<std::size_t>(state.range(0)));
  const auto& emails = mail.raw;
  std::size_t bytes = 0;
  for (const auto& e : emails) bytes += pellucor::pipeline::raw_email_text(e).size();
  std::size_t removed = 0;
  for (auto _ : state) {
    const auto outcome = pellucor::pipeline::dedup_raw_emails(mail.scrubbed, mail.raw);
    removed = outcome.removed_count;
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["emails"] = static_cast<double>(emails.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["s_per_email"] = benchmark::Counter(
      static_cast<double>(emails.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DedupRawEmails)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
