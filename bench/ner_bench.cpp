// find_entities on a model with the shape of distilbert-NER (random weights; build it with
// `cmake --build build --target bench_models`): one e-mail within the 512-token limit (one run) and
// one of about 1500 tokens (sentence chunks, one run each).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pipeline/ner.h"

namespace {

using namespace pellucor::pipeline;

std::string email_text(std::size_t sentences) {
  static const char* kSentences[] = {
      "Hi Stephanie, thanks for the update on the Q3 forecast. ",
      "Can you send the reconciliation report to Daniel Okafor at Northwind Traders by Friday? ",
      "We will discuss the migration plan with the client in Berlin next week. ",
      "Please review the attached draft before the meeting on Monday.\n",
      "Best regards, Maria Gonzalez, Finance Director. "};
  std::string text;
  for (std::size_t i = 0; i < sentences; ++i) text += kSentences[i % 5];
  return text;
}

NerModel* model(benchmark::State& state) {
  static std::optional<NerModel> m;
  static std::string error;
  if (!m && error.empty()) {
    auto loaded = load_ner_model(std::filesystem::path(PELLUCOR_BUILD_DIR) / "bench-models" / "distilbert_ner_shape");
    if (loaded) {
      m.emplace(std::move(loaded).value());
    } else {
      error = loaded.error().display() + " (build the model with: cmake --build build --target bench_models)";
    }
  }
  if (!m) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return &*m;
}

void BM_FindEntities(benchmark::State& state) {
  NerModel* m = model(state);
  if (m == nullptr) return;
  const std::string text = email_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto found = find_entities(*m, text);
    if (!found) state.SkipWithError(found.error().message.c_str());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_FindEntities)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
