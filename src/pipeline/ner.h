// The entity model (a token-classification model such as distilbert-NER exported to ONNX) and its
// inference: `load_ner_model` turns a model folder (model.onnx, tokenizer.json) into a NerModel,
// `find_entities` returns the person/organisation/location/misc spans of a text with byte offsets,
// cutting texts over 512 tokens into overlapping chunks of whole sentences.
// A NerModel has one owner at a time. find_entities and run_ner_chunk only read it (the whole
// text is measured without truncation while the tokenizer keeps its 512-token setting), so
// several threads may run them on one model at once. Memory of find_entities follows one chunk,
// not the text (a long text is only counted; see Tokenizer::count_tokens).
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
// Texts up to this size are encoded whole to measure them (the encoding is reused when within
// the limit); longer ones are counted.
inline constexpr std::size_t kNerEncodeWholeBytes = 64 * 1024;

struct NerModel {
  text::Tokenizer tokenizer;  // truncation: 512, longest-first, stride 0, right
  onnx::Session session;
  bool has_token_type_ids = false;  // an input is named exactly "token_type_ids"
};

// `intra_op_threads`: threads per inference run, 0 for every physical core (SessionOptions).
[[nodiscard]] AppResult<NerModel> load_ner_model(const std::filesystem::path& folder, std::size_t intra_op_threads = 0);

// All entity spans of `text`. Up to 512 tokens: one run, spans in token order. Longer: one run per
// chunk, spans sorted by start and free of overlaps, offsets into the whole text.
[[nodiscard]] AppResult<std::vector<NerEntity>> find_entities(const NerModel& model, std::string_view text);

// One run over `text` (cut at 512 tokens by the tokenizer's truncation); spans in token order.
[[nodiscard]] AppResult<std::vector<NerEntity>> run_ner_chunk(const NerModel& model, std::string_view text);

}  // namespace pellucor::pipeline
