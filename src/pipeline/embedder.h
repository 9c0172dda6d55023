// The sentence embedder (a model such as all-MiniLM-L6-v2 exported to ONNX): `load_embedder`
// turns a model folder (model.onnx, tokenizer.json) into an Embedder whose tokenizer pads each
// batch to its longest text and truncates at 256 tokens; `embed_batch` returns one unit-length
// vector per text, in input order, mean-pooled over the text's tokens ([b, s, h] output) or taken
// as the model gives it ([b, h] output), so a dot product of two vectors is their cosine.
// An Embedder has one owner at a time; embed_batch needs exclusive access. Not thread-safe.
// Errors are AppError::Embed with these texts: "ONNX model not found at {}",
// "Tokenizer not found at {}", "Failed to create ONNX session builder: {}",
// "Failed to load ONNX model from {}: {}", "Failed to load tokenizer: {}",
// "Failed to set truncation: {}", "Tokenization failed: {}",
// "Tokenizer produced zero-length sequences", "Failed to create input_ids tensor: {}",
// "Failed to create attention_mask tensor: {}", "Failed to create token_type_ids tensor: {}",
// "ONNX inference failed: {}", "Failed to extract output tensor: {}",
// "Output tensor size mismatch: expected at least {} elements, got {}",
// "Tokenizer seq_len ({}) != model output seq_len ({})",
// "Unexpected output tensor shape: expected 2D or 3D, got {}D ({})".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "pipeline/onnx/session.h"
#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline {

// The most tokens of one text the embedder looks at.
inline constexpr std::size_t kEmbedMaxTokens = 256;
// Texts per inference when a whole list is embedded.
inline constexpr std::size_t kEmbedBatch = 32;

struct Embedder {
  text::Tokenizer tokenizer;  // padding: batch longest, right, id 0; truncation: 256, right
  onnx::Session session;
  bool has_token_type_ids = false;  // an input is named exactly "token_type_ids"
};

[[nodiscard]] AppResult<Embedder> load_embedder(const std::filesystem::path& folder);

// One inference for the whole batch; an empty list gives an empty result without tokenizing.
[[nodiscard]] AppResult<std::vector<EmbeddingVector>> embed_batch(Embedder& embedder,
                                                                  std::span<const std::string> texts);

// Called before each batch with its index and its number of texts. An error it returns stands
// for that batch's own failure (the desktop commands' test seam); it may also just observe.
using BeforeBatch = std::function<std::optional<AppError>(std::size_t index, std::size_t size)>;

// The whole list in consecutive batches of `batch` texts (0 counts as 1), one `embed_batch` each;
// the vectors come back in input order. The first failing batch's error is returned unchanged.
[[nodiscard]] AppResult<std::vector<EmbeddingVector>> embed_in_batches(Embedder& embedder,
                                                                       std::span<const std::string> texts,
                                                                       std::size_t batch = kEmbedBatch,
                                                                       const BeforeBatch& before_batch = {});

// For each of b rows: the mean of the h-vectors of the positions j < s whose mask value is 1 (the
// token vector of row r, position j starts at (r × s + j) × h), scaled to unit length. A row with no
// such position stays all zeros. Returns an empty list when `data` holds fewer than b × s × h
// values or `mask` fewer than b × s.
std::vector<EmbeddingVector> mean_pool_normalize(std::span<const float> data, std::span<const std::int64_t> mask,
                                                 std::size_t b, std::size_t s, std::size_t h);

// Divides by the Euclidean length; a vector of length 0 stays as it is.
void normalize_unit_length(std::span<float> vector);

}  // namespace pellucor::pipeline
