// Throughput of the strict record reader and the writer on a realistic e-mail list (the
// `set_raw_emails` and scrub replies carry thousands of these), with nlohmann's own DOM parse
// of the same text as the yardstick; and the reader on an object followed by 50,000,000 line
// feeds, read whole (argument 0) and failing at an "x" after them (argument 1): a failure found
// after a long run of white space should cost about what reading the run costs.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/records_json.h"

namespace {

std::vector<pellucor::RawEmail> sample_emails(std::size_t count) {
  std::vector<pellucor::RawEmail> emails;
  for (std::size_t i = 0; i < count; ++i) {
    std::string body;
    for (int line = 0; line < 30; ++line) {
      body += "Line " + std::to_string(line) + " of message " + std::to_string(i) +
              ": please review the \"quarterly\" figures before Friday.\n";
    }
    emails.push_back({"3f1c2a9e-0b7d-4c51-9e5a-" + std::to_string(100000000000 + i),
                      "Jane Doe <jane@example.com>",
                      {"bob@example.com", "carol@example.org"},
                      {},
                      "Re: figures " + std::to_string(i),
                      "2024-03-01T10:00:00Z",
                      body,
                      "msg-" + std::to_string(i) + "@example.com"});
  }
  return emails;
}

void BM_ReadRawEmailList(benchmark::State& state) {
  const std::string text = pellucor::write_json(sample_emails(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto emails = pellucor::read_json_list<pellucor::RawEmail>(text);
    benchmark::DoNotOptimize(emails);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDomParse(benchmark::State& state) {
  const std::string text = pellucor::write_json(sample_emails(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteRawEmailList(benchmark::State& state) {
  const auto emails = sample_emails(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = pellucor::write_json(emails);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadAfterLineFeeds(benchmark::State& state) {
  std::string text = "{}" + std::string(50'000'000, '\n');
  if (state.range(0) == 1) text += 'x';
  bool ok = false;
  for (auto _ : state) {
    auto read = pellucor::read_json<pellucor::JsonValueText>(text);
    ok = read.has_value();
    benchmark::DoNotOptimize(read);
  }
  state.counters["read"] = ok ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadRawEmailList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRawEmailList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAfterLineFeeds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
