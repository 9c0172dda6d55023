// The entity model (a token-classification model such as distilbert-NER exported to ONNX) and its
// inference: `load_ner_model` turns a model folder (model.onnx, tokenizer.json) into a NerModel,
// `find_entities` returns the person/organisation/location/misc spans of a text with byte offsets,
// cutting texts over 512 tokens into overlapping chunks of whole sentences.
// A NerModel has one owner at a time and every use needs exclusive access: inference switches the
// tokenizer's truncation off and on in place. Not thread-safe.
// Errors are AppError::Scrub with these texts: "NER model not found at {}. Download it first.",
// "NER tokenizer not found at {}. Download it first.", "Failed to create NER ONNX session: {}",
// "Failed to load NER ONNX model from {}: {}", "Failed to load NER tokenizer: {}",
// "Failed to set NER truncation: {}", "NER tokenization failed: {}", "NER input_ids tensor: {}",
// "NER attention_mask tensor: {}", "NER token_type_ids tensor: {}", "NER ONNX inference failed: {}",
// "NER output extraction failed: {}", "NER unexpected output shape: {}", and for an output that
// does not fit the tokens, "NER output has {} token positions for {} tokens" or
// "NER output holds {} values, expected at least {}".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pipeline/ner_spans.h"
#include "pipeline/onnx/session.h"
#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline {

// The most tokens the entity model sees in one run.
inline constexpr std::size_t kNerMaxTokens = 512;
// The word budget of one chunk of a long text.
inline constexpr std::size_t kNerChunkWords = 400;

struct NerModel {
  text::Tokenizer tokenizer;  // truncation: 512, longest-first, stride 0, right
  onnx::Session session;
  bool has_token_type_ids = false;  // an input is named exactly "token_type_ids"
};

[[nodiscard]] AppResult<NerModel> load_ner_model(const std::filesystem::path& folder);

// All entity spans of `text`. Up to 512 tokens: one run, spans in token order. Longer: one run per
// chunk, spans sorted by start and free of overlaps, offsets into the whole text.
[[nodiscard]] AppResult<std::vector<NerEntity>> find_entities(NerModel& model, std::string_view text);

// One run over `text` (cut at 512 tokens by the tokenizer's truncation); spans in token order.
[[nodiscard]] AppResult<std::vector<NerEntity>> run_ner_chunk(NerModel& model, std::string_view text);

}  // namespace pellucor::pipeline
