// Throughput of the rule scrubber on realistic generated mail (the corpus of
// tools/gen_mail_corpus, made in-process with the same seed). Goal: at least 10 MB/s per core
// for scrub_email, counting the bytes of sender, recipients, subject and body.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "mail_corpus.h"
#include "pipeline/scrubber.h"

namespace {

using pellucor::RawEmail;
using pellucor::pipeline::Scrubber;

const std::vector<RawEmail>& corpus() {
  static const std::vector<RawEmail> mails = [] {
    pellucor::corpus::MailCorpus gen(7);
    std::vector<RawEmail> out;
    for (int i = 0; i < 2000; ++i) out.push_back(gen.next().raw);
    return out;
  }();
  return mails;
}

std::size_t mail_bytes(const RawEmail& raw) {
  std::size_t n = raw.from.size() + raw.subject.size() + raw.body.size();
  for (const auto& t : raw.to) n += t.size();
  for (const auto& c : raw.cc) n += c.size();
  return n;
}

const Scrubber& scrubber() {
  static const Scrubber s = [] {
    auto built = pellucor::pipeline::build_scrubber();
    if (!built) throw std::runtime_error(built.error().display());
    return std::move(*built);
  }();
  return s;
}

void BM_ScrubEmail(benchmark::State& state) {
  const auto& mails = corpus();
  const Scrubber& s = scrubber();
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const RawEmail& raw = mails[i];
    benchmark::DoNotOptimize(pellucor::pipeline::scrub_email(s, raw));
    bytes += mail_bytes(raw);
    i = (i + 1) % mails.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrubEmail);

void BM_BuildScrubber(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pellucor::pipeline::build_scrubber());
}
BENCHMARK(BM_BuildScrubber)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
