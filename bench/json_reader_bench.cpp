// Throughput of the strict record reader and the writer on a realistic e-mail list (the
// `set_raw_emails` and scrub replies carry thousands of these), with nlohmann's own DOM parse
// of the same text as the yardstick.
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

BENCHMARK(BM_ReadRawEmailList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRawEmailList)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
