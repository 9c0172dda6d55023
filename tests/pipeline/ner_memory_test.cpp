// The entity pass over one very long text keeps memory near one chunk: the whole text is counted,
// never encoded, and nothing of the count outlives it. This program replaces the global
// allocation functions to follow the bytes live in this process's own heap use (the runtime's
// allocations do not pass through them), so it lives apart from the other entity tests.
// ctest-labels: unit;onnx
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/ner.h"
#include "support/models.h"

namespace {

std::atomic<bool> tracking{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void note(long long delta) {
  const long long now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (tracking.load(std::memory_order_relaxed)) note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  if (tracking.load(std::memory_order_relaxed)) note(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace pellucor::pipeline {
namespace {

TEST(NerMemory, LongTextStaysNearOneChunk) {
  auto model = load_ner_model(pellucor::testing::test_model_dir("ner_plain"));
  ASSERT_TRUE(model) << model.error().message;
  // About 4 MB: lines of sentences, a name now and then; about 800,000 tokens.
  std::string text;
  for (std::size_t line = 0; text.size() < 4 * 1024 * 1024; ++line) {
    text += "word word word word word. word word word word word word word word word word.";
    text += line % 500 == 0 ? " John met Anna\n" : " word word\n";
  }
  live = 0;
  peak = 0;
  tracking = true;
  auto found = find_entities(*model, text);
  const std::size_t kept_after = static_cast<std::size_t>(std::max(0LL, live.load()));
  tracking = false;
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_FALSE(found->empty());
  const std::size_t found_bytes = found->capacity() * sizeof(NerEntity);
  const auto peak_bytes = static_cast<std::size_t>(peak.load());
  // An encoding of the whole text costs about 100 bytes per token (some 80 MB here, several GB
  // for a 50 MB body); what remains is the chunking's sentence list (16 bytes per sentence),
  // one counted piece and one chunk.
  constexpr std::size_t kBound = 16 * 1024 * 1024;
  EXPECT_LT(peak_bytes, found_bytes + kBound) << "peak " << peak_bytes << " bytes";
  EXPECT_LT(kept_after, found_bytes + kBound / 4) << "left allocated: " << kept_after << " bytes";
}

}  // namespace
}  // namespace pellucor::pipeline
