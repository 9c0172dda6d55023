/*
 * Finds named entities in text with an ONNX token-classification model. load_ner_model builds the
 * tokenizer and session through load_text_model and sets the tokenizer's truncation once, so later
 * calls change nothing shared. find_entities counts the tokens of the whole text first: a text
 * within kNerMaxTokens is run in one pass, and a longer one is cut by chunk_sentences into pieces
 * that run_ner_chunk encodes with truncation. run_encoding turns one encoding into input tensors,
 * runs the session, picks a label for each token position and decodes entity spans from the token
 * offsets. Every failure after loading is reported as a Scrub AppError.
 */
#include "pipeline/ner.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "pipeline/text_model.h"

namespace pellucor::pipeline {
namespace {

constexpr std::string_view kLogTarget = "pellucor_lib::pipeline::ner";

// ---- messages ----
std::string model_not_found(const std::string& path) {
  return "NER model not found at " + path + ". Download it first.";
}
std::string tokenizer_not_found(const std::string& path) {
  return "NER tokenizer not found at " + path + ". Download it first.";
}
std::string session_failed(const std::string& why) { return "Failed to create NER ONNX session: " + why; }
std::string model_failed(const std::string& path, const std::string& why) {
  return "Failed to load NER ONNX model from " + path + ": " + why;
}
std::string tokenizer_failed(const std::string& why) { return "Failed to load NER tokenizer: " + why; }
AppError truncation_failed(const std::string& why) { return AppError::scrub("Failed to set NER truncation: " + why); }
AppError tokenization_failed(const std::string& why) { return AppError::scrub("NER tokenization failed: " + why); }
AppError tensor_failed(std::string_view input, const std::string& why) {
  return AppError::scrub("NER " + std::string(input) + " tensor: " + why);
}
AppError inference_failed(const std::string& why) { return AppError::scrub("NER ONNX inference failed: " + why); }
AppError extraction_failed(const std::string& why) { return AppError::scrub("NER output extraction failed: " + why); }
AppError unexpected_shape(std::span<const std::int64_t> shape) {
  return AppError::scrub("NER unexpected output shape: " + onnx::format_shape(shape));
}
AppError positions_exceed_tokens(std::size_t positions, std::size_t tokens) {
  return AppError::scrub("NER output has " + std::to_string(positions) + " token positions for " +
                         std::to_string(tokens) + " tokens");
}
AppError output_too_short(std::size_t values, std::size_t needed) {
  return AppError::scrub("NER output holds " + std::to_string(values) + " values, expected at least " +
                         std::to_string(needed));
}

constexpr TextModelMessages kMessages{ErrorKind::Scrub, model_not_found, tokenizer_not_found,
                                      session_failed,   model_failed,    tokenizer_failed};

// Keeps at most kNerMaxTokens tokens and cuts from the right end. run_ner_chunk depends on this,
// because its encode call truncates.
text::TruncationParams ner_truncation() {
  return text::TruncationParams{kNerMaxTokens, text::TruncationStrategy::LongestFirst, 0,
                                text::TruncationDirection::Right};
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "é" is 0xC3
// 0xA9, which counts as 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The run and decoding of one encoded text.
AppResult<std::vector<NerEntity>> run_encoding(const NerModel& model, std::string_view text,
                                               const text::Encoding& encoding) {
  // With no tokens there is nothing to run, so no entities are returned and the session is not
  // called.
  if (encoding.empty()) return std::vector<NerEntity>{};
  const std::size_t tokens = encoding.size();
  // The batch holds just this one encoding, padded to its own token count.
  auto tensors = make_text_tensors(model.session, std::span(&encoding, 1), tokens, model.has_token_type_ids);
  if (!tensors) return fail(tensor_failed(tensors.error().input, tensors.error().why));
  const auto inputs = tensors->named();
  auto output = model.session.run(inputs);
  if (!output) return fail(inference_failed(output.error()));
  auto view = output->float_data();
  if (!view) return fail(extraction_failed(view.error()));
  const auto& shape = view->shape;
  if (shape.size() != 3) return fail(unexpected_shape(shape));

  // Only batch row 0 is read: positions × labels values from the start of the data.
  const auto positions = static_cast<std::size_t>(shape[1]);
  const auto labels = static_cast<std::size_t>(shape[2]);
  // More positions than tokens would make the offsets span below reach past the encoding.
  if (positions > tokens) return fail(positions_exceed_tokens(positions, tokens));
  // Checks positions × labels against the data size by division, so the product cannot overflow.
  // For example, with 7 values, 3 labels and 3 positions, 7 / 3 = 2 is less than 3, so the call
  // fails. With 0 labels no values are needed.
  if (labels != 0 && positions > view->data.size() / labels) {
    return fail(output_too_short(view->data.size(), positions * labels));
  }
  std::vector<std::size_t> token_labels(positions, 0);
  // Row j is the labels scores that start at j × labels, and best_label chooses the position's
  // label from that row alone.
  for (std::size_t j = 0; j < positions; ++j) { token_labels[j] = best_label(view->data.subspan(j * labels, labels)); }
  return decode_entities(text, token_labels, std::span(encoding.offsets).first(positions));
}

}  // namespace

AppResult<NerModel> load_ner_model(const std::filesystem::path& folder, std::size_t intra_op_threads) {
  auto parts = load_text_model(folder, kMessages, intra_op_threads);
  if (!parts) return fail(std::move(parts).error());
  // Setting truncation here, before the model is shared, means no later call has to change
  // tokenizer state.
  if (auto r = parts->tokenizer.set_truncation(ner_truncation()); !r) return fail(truncation_failed(r.error().message));
  return NerModel{std::move(parts->tokenizer), std::move(parts->session), parts->has_token_type_ids};
}

AppResult<std::vector<NerEntity>> run_ner_chunk(const NerModel& model, std::string_view text) {
  // An empty chunk gives no entities and is never tokenized.
  if (text.empty()) return std::vector<NerEntity>{};
  auto encoding = model.tokenizer.encode(text, true);
  if (!encoding) return fail(tokenization_failed(encoding.error().message));
  return run_encoding(model, text, *encoding);
}

AppResult<std::vector<NerEntity>> find_entities(const NerModel& model, std::string_view text) {
  // The whole text is measured without truncation while the model's own setting (512) stays in
  // force for the runs, so nothing is switched and the model can serve several threads.
  // A text within the limit is run from that one encoding. A long text is only counted: its
  // encoding (strings and offsets per token) would cost many times its size and is not needed.
  std::optional<text::Encoding> whole;
  std::size_t tokens = 0;
  // Encoding in full is done only up to kNerEncodeWholeBytes. When that encoding fits the limit,
  // it is kept so the single run does not encode the text a second time.
  if (text.size() <= kNerEncodeWholeBytes) {
    auto encoding = model.tokenizer.encode_untruncated(text, true);
    if (!encoding) return fail(tokenization_failed(encoding.error().message));
    tokens = encoding->size();
    if (tokens <= kNerMaxTokens) whole = std::move(encoding).value();
  } else {
    auto count = model.tokenizer.count_tokens(text, true);
    if (!count) return fail(tokenization_failed(count.error().message));
    tokens = *count;
  }
  log::info(kLogTarget, "NER tokenized text: " + std::to_string(char_count(text)) + " chars \u2192 " +
                            std::to_string(tokens) + " tokens (limit " + std::to_string(kNerMaxTokens) + ")");

  if (tokens <= kNerMaxTokens) {
    // An empty text is still measured and logged, but it returns before any tensor is built.
    if (text.empty()) return std::vector<NerEntity>{};  // nothing to find: the model is not run
    if (!whole) {  // a long text of few tokens (one huge word): encode it after all
      auto encoding = model.tokenizer.encode_untruncated(text, true);
      if (!encoding) return fail(tokenization_failed(encoding.error().message));
      whole = std::move(encoding).value();
    }
    return run_encoding(model, text, *whole);
  }

  log::info(kLogTarget, "NER text exceeds " + std::to_string(kNerMaxTokens) + " tokens (" + std::to_string(tokens) +
                            " tokens), splitting into chunks");
  std::vector<NerEntity> all;
  // Each chunk is encoded with truncation. Its entity spans are shifted by chunk.offset to refer
  // to the whole text, and the entity text is cut again from that text. For example, a span of
  // 3..8 in a chunk at offset 100 becomes 103..108.
  for (const TextChunk& chunk : chunk_sentences(text, kNerChunkWords)) {
    auto found = run_ner_chunk(model, chunk.text);
    // The first chunk that fails ends the whole call, and entities found in earlier chunks are
    // discarded.
    if (!found) return fail(std::move(found).error());
    for (auto& e : *found) {
      e.start += chunk.offset;
      e.end += chunk.offset;
      e.text = std::string(text.substr(e.start, e.end - e.start));
      all.push_back(std::move(e));
    }
  }
  // drop_overlapping then settles spans that overlap among entities gathered from different
  // chunks.
  return drop_overlapping(std::move(all));
}

}  // namespace pellucor::pipeline
