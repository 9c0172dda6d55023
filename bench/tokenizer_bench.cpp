// Tokenizer throughput on generated e-mail-like texts, to compare with the Rust tokenizers
// library on the same file and texts (tools/tokenizer_oracle.js bench; see bench/README.md).
// Inputs: PELLUCOR_TOKENIZER_TEXTS (a JSON array of texts written by
// `node tools/tokenizer_oracle.js texts FILE`, default build/bench/tokenizer_texts.json) and
// PELLUCOR_TOKENIZER_JSON (default tests/fixtures/text/bert_uncased.json). Truncation and
// padding are switched off so the whole text is tokenized, as the oracle's `--truncation none
// --padding none` does.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/text/tokenizer.h"

namespace {

using pellucor::pipeline::text::Tokenizer;

std::string env_or(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : fallback.string();
}

struct Inputs {
  std::optional<Tokenizer> tokenizer;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  std::string problem;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    const std::string texts_path = env_or("PELLUCOR_TOKENIZER_TEXTS",
                                          std::filesystem::path(PELLUCOR_BUILD_DIR) / "bench" / "tokenizer_texts.json");
    std::ifstream file(texts_path);
    if (!file) {
      r.problem = "no texts at " + texts_path + " (node tools/tokenizer_oracle.js texts " + texts_path + ")";
      return r;
    }
    r.texts = nlohmann::json::parse(file).get<std::vector<std::string>>();
    for (const auto& t : r.texts) r.bytes += t.size();
    auto tok = Tokenizer::from_file(env_or("PELLUCOR_TOKENIZER_JSON", std::filesystem::path(PELLUCOR_SOURCE_DIR) /
                                                                          "tests/fixtures/text/bert_uncased.json"));
    if (!tok) {
      r.problem = tok.error().message;
      return r;
    }
    (void)tok->set_truncation(std::nullopt);
    tok->set_padding(std::nullopt);
    r.tokenizer.emplace(std::move(tok).value());
    return r;
  }();
  return in;
}

void report(benchmark::State& state, const Inputs& in) {
  state.counters["texts/s"] = benchmark::Counter(
      static_cast<double>(in.texts.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(in.bytes) * state.iterations());
}

// Every text on its own, one thread.
void BM_EncodeOneByOne(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.problem.empty()) {
    state.SkipWithError(in.problem.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& t : in.texts) benchmark::DoNotOptimize(in.tokenizer->encode(t, true));
  }
  report(state, in);
}
BENCHMARK(BM_EncodeOneByOne)->Unit(benchmark::kMillisecond);

// Batches of 32, as the embedder sends them (large batches may use several threads).
void BM_EncodeBatch32(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.problem.empty()) {
    state.SkipWithError(in.problem.c_str());
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.texts.size(); i += 32) {
      const std::size_t n = std::min<std::size_t>(32, in.texts.size() - i);
      benchmark::DoNotOptimize(in.tokenizer->encode_batch(std::span(in.texts).subspan(i, n), true));
    }
  }
  report(state, in);
}
BENCHMARK(BM_EncodeBatch32)->Unit(benchmark::kMillisecond);

// All texts in one batch: the batch is spread over every core. Goal: faster than one thread
// (BM_EncodeOneByOne).
void BM_EncodeBatchAll(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.problem.empty()) {
    state.SkipWithError(in.problem.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(in.tokenizer->encode_batch(in.texts, true));
  report(state, in);
}
BENCHMARK(BM_EncodeBatchAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
