// Feeds arbitrary text, labels and offsets to the model-free steps of entity finding: sentence
// boundaries, word-bounded chunks, BIO decoding, the overlap filter and the e-mail application.
// Whatever the input, they must not crash, read out of bounds or hang, and their results must
// stay inside the text they describe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/ner_apply.h"
#include "pipeline/ner_spans.h"

using namespace pellucor::pipeline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max_words = data[0] % 8;
  const std::size_t tokens = data[1] % 32;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const auto bounds = sentence_boundaries(text);
  if (bounds.front() != 0 || bounds.back() != text.size()) std::abort();
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    if (bounds[i] <= bounds[i - 1]) std::abort();
  }
  std::size_t last_offset = 0;
  for (const TextChunk& chunk : chunk_sentences(text, max_words)) {
    if (chunk.offset < last_offset || chunk.offset + chunk.text.size() > text.size()) std::abort();
    if (text.substr(chunk.offset, chunk.text.size()) != chunk.text) std::abort();
    last_offset = chunk.offset;
  }

  // Labels and offsets taken from the text's own bytes, so they can be anything.
  std::vector<std::size_t> labels;
  std::vector<std::pair<std::size_t, std::size_t>> offsets;
  for (std::size_t j = 0; j < tokens && 2 * j + 1 < text.size(); ++j) {
    labels.push_back(static_cast<unsigned char>(text[2 * j]) % 12);
    const std::size_t a = static_cast<unsigned char>(text[2 * j]) % (text.size() + 2);
    const std::size_t b = static_cast<unsigned char>(text[2 * j + 1]) % (text.size() + 2);
    offsets.emplace_back(a, b);
  }
  auto entities = decode_entities(text, labels, offsets);
  for (const auto& e : entities) {
    if (e.start > e.end || e.end > text.size() || text.substr(e.start, e.end - e.start) != e.text) std::abort();
  }
  const auto kept = drop_overlapping(entities);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].start < kept[i - 1].end) std::abort();
  }
  std::string scrubbed(text);
  std::vector<pellucor::PiiReplacement> records;
  apply_entities(scrubbed, entities, records);
  return 0;
}
