// embed_batch against the bare session run on the same tensors, on a model with the exact shape of
// all-MiniLM-L6-v2 (random weights; build it with `cmake --build build --target bench_models`).
// The difference is what the embedder adds around inference: tokenizing, building the tensors and
// pooling. Goal: at most 3 % of the run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/embedder.h"
#include "pipeline/text_model.h"

namespace {

using namespace pellucor::pipeline;

// Resolves to the bench-models/minilm_l6_shape folder under the build directory that
// PELLUCOR_BUILD_DIR names; nothing is checked here, so a missing model only shows up when
// load_embedder fails.
std::filesystem::path model_dir() {
  return std::filesystem::path(PELLUCOR_BUILD_DIR) / "bench-models" / "minilm_l6_shape";
}

// Deterministic e-mail-like texts of 60 to 250 words: common words, names and numbers.
std::vector<std::string> email_texts(std::size_t count) {
  // "the" is listed twice, so it is drawn about twice as often as any other word.
  static const char* kWords[] = {"the",        "meeting",   "about",
                                 "project",    "budget",    "please",
                                 "send",       "report",    "tomorrow",
                                 "review",     "draft",     "attached",
                                 "following",  "update",    "client",
                                 "office",     "schedule",  "deadline",
                                 "invoice",    "payment",   "we",
                                 "will",       "discuss",   "agenda",
                                 "notes",      "thanks",    "regards",
                                 "Stephanie",  "Okonkwo",   "2024-03-18",
                                 "Q3",         "forecast",  "reconciliation",
                                 "onboarding", "can",       "you",
                                 "confirm",    "by",        "Friday",
                                 "I",          "think",     "our",
                                 "team",       "should",    "prioritise",
                                 "the",        "migration", "before",
                                 "launch"};
  constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<std::string> texts;
  // A fixed seed and an xorshift step make the same texts on every run, so figures from different
  // builds compare like with like.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::size_t t = 0; t < count; ++t) {
    // next() % 191 gives 0 to 190, so each text has 60 to 250 words.
    const std::size_t n = 60 + next() % 191;
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      // ". " is chosen when a draw is divisible by 9; only otherwise is a second draw made, giving
      // ", " when it is divisible by 7, else a space.
      if (i > 0) text += (next() % 9 == 0) ? ". " : (next() % 7 == 0 ? ", " : " ");
      text += kWords[next() % kWordCount];
    }
    texts.push_back(text + ".");
  }
  return texts;
}

struct Fixture {
  Embedder embedder;
  std::vector<std::string> texts;
};

// The fixture is built once and shared by every benchmark; a load or warm-up error is kept, so
// later benchmarks skip with the same message instead of retrying.
Fixture* fixture(benchmark::State& state) {
  static std::optional<Fixture> f;
  static std::string error;
  if (!f && error.empty()) {
    auto e = load_embedder(model_dir());
    if (!e) {
      error = e.error().display() + " (build the model with: cmake --build build --target bench_models)";
    } else {
      // The warm-up run happens here, before any benchmark's timed loop starts.
      f.emplace(Fixture{std::move(e).value(), email_texts(32)});
      // The first run of a session sets up its memory arena; keep it out of every figure.
      if (auto warm = embed_batch(f->embedder, f->texts); !warm) error = warm.error().display();
    }
  }
  // A fixture whose warm-up failed is still set, so the error string must be checked as well.
  if (!f || !error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return &*f;
}

void BM_EmbedBatch(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  for (auto _ : state) {
    auto v = embed_batch(f->embedder, f->texts);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  // Items are texts: 5 iterations of 32 texts report 160.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f->texts.size()));
}

// The same inference with the tensors built once, outside the timed loop.
void BM_SessionRunOnly(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  // The tokenizer and the tensors are made once here, so the timed loop below holds nothing but
  // session.run.
  auto encodings = f->embedder.tokenizer.encode_batch(f->texts, true);
  if (!encodings) {
    state.SkipWithError(encodings.error().message.c_str());
    return;
  }
  auto tensors =
      make_text_tensors(f->embedder.session, *encodings, encodings->front().size(), f->embedder.has_token_type_ids);
  if (!tensors) {
    state.SkipWithError(tensors.error().why.c_str());
    return;
  }
  const auto inputs = tensors->named();
  state.counters["seq_len"] = static_cast<double>(encodings->front().size());
  for (auto _ : state) {
    auto out = f->embedder.session.run(inputs);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f->texts.size()));
}

// The parts around the run, each alone.
void BM_TokenizeBatch(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  for (auto _ : state) {
    auto encodings = f->embedder.tokenizer.encode_batch(f->texts, true);
    benchmark::DoNotOptimize(encodings);
  }
}

void BM_TensorsAndPooling(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (f == nullptr) return;
  auto encodings = f->embedder.tokenizer.encode_batch(f->texts, true);
  if (!encodings) {
    state.SkipWithError(encodings.error().message.c_str());
    return;
  }
  // h is 384, the hidden width of the model's shape; output has the b×s×h size the session
  // returns, filled with 0.5, so the loop times tensor building and pooling without running
  // inference.
  const std::size_t b = encodings->size(), s = encodings->front().size(), h = 384;
  std::vector<float> output(b * s * h, 0.5f);
  for (auto _ : state) {
    auto tensors = make_text_tensors(f->embedder.session, *encodings, s, f->embedder.has_token_type_ids);
    auto pooled = mean_pool_normalize(output, tensors->mask, b, s, h);
    benchmark::DoNotOptimize(pooled);
  }
}

// Five iterations of wall time: one iteration is a whole batch inference, and real time counts
// work done on the session's own threads.
BENCHMARK(BM_EmbedBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SessionRunOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// These cheap parts get no fixed count, so the library picks the iterations until timings settle.
BENCHMARK(BM_TokenizeBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TensorsAndPooling)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
