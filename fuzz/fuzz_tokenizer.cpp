// Encodes arbitrary bytes with two small tokenizers (BERT-style with added tokens that strip
// white space, and one cutting with Oniguruma patterns after NFKC). Bytes that are not valid
// UTF-8 read as U+FFFD, one per byte that starts no well-formed sequence, so every input must
// encode: the vectors agree in length and every offset lies inside the input, start <= end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/text/tokenizer.h"

namespace {

using pellucor::pipeline::text::Tokenizer;

// Shared middle of both tokenizer configurations, with no opening brace (each builder prepends it)
// and no normalizer or pre-tokenizer (each builder appends its own). [CLS] strips white space on
// its right, [SEP] on its left, and the single-word token "mail" on both sides.
constexpr const char* kCommon = R"(
  "version": "1.0", "truncation": {"max_length": 64, "strategy": "LongestFirst", "stride": 0, "direction": "Right"},
  "padding": {"strategy": {"Fixed": 16}, "direction": "Right", "pad_to_multiple_of": 8, "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"},
  "added_tokens": [
    {"id": 0, "content": "[PAD]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
    {"id": 1, "content": "[UNK]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
    {"id": 2, "content": "[CLS]", "single_word": false, "lstrip": false, "rstrip": true, "normalized": false, "special": true},
    {"id": 3, "content": "[SEP]", "single_word": false, "lstrip": true, "rstrip": false, "normalized": false, "special": true},
    {"id": 9, "content": "mail", "single_word": true, "lstrip": true, "rstrip": true, "normalized": true, "special": false}
  ],
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "pair": [], "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 20,
    "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "a": 4, "##a": 5, "b": 6, "##b": 7, "mail": 8, "é": 10, "##é": 11, "中": 12, "!": 13}}
)";

// Built once on the first call and reused for every input, so each run pays only for encoding.
const Tokenizer& bert() {
  static const Tokenizer t = Tokenizer::from_json(std::string("{") + kCommon + R"(,
    "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true},
    "pre_tokenizer": {"type": "BertPreTokenizer"}})")
                                 .value();
  return t;
}

// NFKC, then every run of white space collapsed to one space, then a split whose last alternative
// "x*" can match the empty string, then digit and punctuation splitting.
const Tokenizer& patterns() {
  static const Tokenizer t = Tokenizer::from_json(std::string("{") + kCommon + R"(,
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFKC"}, {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Split", "pattern": {"Regex": " ?\\p{L}+| ?\\p{N}+|\\s+(?!\\S)|x*"}, "behavior": "MergedWithNext", "invert": false},
      {"type": "Digits", "individual_digits": true}, {"type": "Punctuation", "behavior": "Contiguous"}]}})")
                                 .value();
  return t;
}

// Each input is encoded both with and without special tokens. Any encode failure aborts, because
// every input, including ill-formed UTF-8, must encode.
void check(const Tokenizer& t, std::string_view text) {
  for (const bool special : {true, false}) {
    const auto e = t.encode(text, special);
    if (!e) std::abort();
    const std::size_t n = e->ids.size();
    // All five per-token vectors must match ids in length; a mismatch means padding, truncation or
    // post-processing grew one vector without the others.
    if (e->type_ids.size() != n || e->tokens.size() != n || e->offsets.size() != n ||
        e->special_tokens_mask.size() != n || e->attention_mask.size() != n) {
      std::abort();
    }
    for (const auto& [start, end] : e->offsets) {
      // Offsets are checked against the raw input's byte size, so they must point into the input
      // as given, not into the NFKC-normalized or lowercased text.
      if (start > end || end > text.size()) std::abort();
    }
  }
}

}  // namespace

// Both tokenizers see the same whole input; no leading byte is taken out as a parameter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(bert(), text);
  check(patterns(), text);
  return 0;
}
