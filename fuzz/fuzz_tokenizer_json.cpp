// Loads arbitrary bytes as a tokenizer.json. Whatever the input, loading ends in a tokenizer or
// an error, never a crash or a hang; a tokenizer that loads encodes a short mixed text with
// offsets inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/text/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto tokenizer = pellucor::pipeline::text::Tokenizer::from_json(json);
  if (!tokenizer) return 0;
  constexpr std::string_view kText = "Hello [CLS] wor\xc3\xa9ld 42 \xe6\x9d\xb1!";
  auto encoding = tokenizer->encode(kText, true);
  if (!encoding) return 0;
  if (encoding->ids.size() != encoding->offsets.size()) std::abort();
  for (const auto& offset : encoding->offsets) {
    if (offset.first > offset.second || offset.second > kText.size()) std::abort();
  }
  return 0;
}
