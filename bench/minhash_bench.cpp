// MinHash near-duplicate detection on generated mail: throughput (bytes of comparison text per
// second) and total time at 10,000 and 50,000 e-mails; time per e-mail should stay flat.
// The corpus is synthetic and fixed (ChaCha12 from a constant seed): a 5,000-word vocabulary,
// subjects of 3-8 words, bodies of 40-400 words; one e-mail in ten is a near-copy of an earlier
// one (a few words changed) and one in twenty an exact resend.
// Run: build/bench/minhash_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pipeline/chacha_rng.h"
#include "pipeline/minhash.h"

namespace {

using pellucor::ScrubbedEmail;
using pellucor::pipeline::ChaChaRng;

std::vector<std::string> vocabulary(ChaChaRng& rng) {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const auto len = 2 + rng.below(9);
    for (std::uint64_t c = 0; c < len; ++c) w += static_cast<char>('a' + rng.below(26));
    words.push_back(std::move(w));
  }
  return words;
}

std::string sentence(ChaChaRng& rng, const std::vector<std::string>& words, std::uint64_t count) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) text += (rng.below(12) == 0) ? ".\n" : " ";
    text += words[rng.below(words.size())];
  }
  return text;
}

std::vector<ScrubbedEmail> corpus(std::size_t n) {
  ChaChaRng rng = ChaChaRng::from_u64(2024);
  const auto words = vocabulary(rng);
  std::vector<ScrubbedEmail> emails;
  emails.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto kind = rng.below(20);
    if (i > 0 && kind < 1) {
      emails.push_back(emails[rng.below(i)]);  // exact resend
    } else if (i > 0 && kind < 3) {
      ScrubbedEmail copy = emails[rng.below(i)];  // near-copy: a few words replaced
      for (int c = 0; c < 3; ++c) {
        const auto at = copy.body_scrubbed.find(' ', rng.below(copy.body_scrubbed.size()));
        if (at != std::string::npos) copy.body_scrubbed.insert(at + 1, words[rng.below(words.size())] + " ");
      }
      emails.push_back(std::move(copy));
    } else {
      ScrubbedEmail e;
      e.subject_scrubbed = sentence(rng, words, 3 + rng.below(6));
      e.body_scrubbed = "Hi [PERSON_0],\n\n" + sentence(rng, words, 40 + rng.below(361)) + "\n\nThanks,\n[PERSON_1]";
      emails.push_back(std::move(e));
    }
  }
  return emails;
}

void BM_DedupScrubbedEmails(benchmark::State& state) {
  const auto emails = corpus(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (const auto& e : emails) bytes += pellucor::pipeline::email_text(e).size();
  std::size_t removed = 0;
  for (auto _ : state) {
    const auto outcome = pellucor::pipeline::dedup_scrubbed_emails(emails);
    removed = outcome.removed_count;
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["emails"] = static_cast<double>(emails.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["s_per_email"] = benchmark::Counter(static_cast<double>(emails.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_DedupScrubbedEmails)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
