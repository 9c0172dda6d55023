/*
 * Loads a tokenizer and ONNX session through load_text_model, then sets the tokenizer to pad each
 * batch to its longest text and truncate at kEmbedMaxTokens. embed_batch tokenizes a batch, builds
 * the input tensors, runs the session and turns the float output into one unit-length vector per
 * text. A [b, h] output is sliced row by row, and a [b, s, h] output is mean-pooled over
 * attention-mask positions. embed_in_batches cuts a list into consecutive batches and appends each
 * batch's vectors in order, stopping at the first error. Sizes are multiplied with overflow checks
 * before any buffer is indexed.
 */
#include "pipeline/embedder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "pipeline/text_model.h"

namespace pellucor::pipeline {
namespace {

// ---- messages ----
std::string model_not_found(const std::string& path) { return "ONNX model not found at " + path; }
std::string tokenizer_not_found(const std::string& path) { return "Tokenizer not found at " + path; }
std::string builder_failed(const std::string& why) { return "Failed to create ONNX session builder: " + why; }
std::string model_failed(const std::string& path, const std::string& why) {
  return "Failed to load ONNX model from " + path + ": " + why;
}
std::string tokenizer_failed(const std::string& why) { return "Failed to load tokenizer: " + why; }
AppError truncation_failed(const std::string& why) { return AppError::embed("Failed to set truncation: " + why); }
AppError tokenization_failed(const std::string& why) { return AppError::embed("Tokenization failed: " + why); }
AppError zero_length() { return AppError::embed("Tokenizer produced zero-length sequences"); }
AppError tensor_failed(std::string_view input, const std::string& why) {
  return AppError::embed("Failed to create " + std::string(input) + " tensor: " + why);
}
AppError inference_failed(const std::string& why) { return AppError::embed("ONNX inference failed: " + why); }
AppError extraction_failed(const std::string& why) {
  return AppError::embed("Failed to extract output tensor: " + why);
}
AppError size_mismatch(const std::string& expected, std::size_t got) {
  return AppError::embed("Output tensor size mismatch: expected at least " + expected + " elements, got " +
                         std::to_string(got));
}
AppError seq_len_mismatch(std::size_t tokenizer, std::size_t model) {
  return AppError::embed("Tokenizer seq_len (" + std::to_string(tokenizer) + ") != model output seq_len (" +
                         std::to_string(model) + ")");
}
AppError unexpected_shape(std::span<const std::int64_t> shape) {
  return AppError::embed("Unexpected output tensor shape: expected 2D or 3D, got " + std::to_string(shape.size()) +
                         "D (" + onnx::format_shape(shape) + ")");
}

// Handed to load_text_model so that its load failures are reported as Embed errors using the
// message builders above.
constexpr TextModelMessages kMessages{ErrorKind::Embed, model_not_found, tokenizer_not_found,
                                      builder_failed,   model_failed,    tokenizer_failed};

// a × b × c, or nothing when it does not fit in size_t.
std::optional<std::size_t> product(std::size_t a, std::size_t b, std::size_t c = 1) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Each step compares the next factor against the maximum divided by it before multiplying, and a
  // zero factor skips the test. For example, on 64 bits, product(2^32, 2^32) gives nothing.
  if (b != 0 && a > kMax / b) return std::nullopt;
  const std::size_t ab = a * b;
  if (c != 0 && ab > kMax / c) return std::nullopt;
  return ab * c;
}

// The decimal form of a × b × c for a message, exact even past size_t.
std::string product_text(std::size_t a, std::size_t b, std::size_t c = 1) {
  if (auto p = product(a, b, c)) return std::to_string(*p);
  __extension__ using Wide = unsigned __int128;  // a product of three size_t values may need more than 64 bits
  Wide v = static_cast<Wide>(a) * b * c;
  std::string digits;
  // Digits come out least significant first, so each one is inserted at the front.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace

// The squares are summed in float. An all-zero vector is left unchanged rather than divided by
// zero.
void normalize_unit_length(std::span<float> vector) {
  float sum = 0.0f;
  for (float x : vector) sum += x * x;
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : vector) x /= norm;
  }
}

std::vector<EmbeddingVector> mean_pool_normalize(std::span<const float> data, std::span<const std::int64_t> mask,
                                                 std::size_t b, std::size_t s, std::size_t h) {
  const auto needed = product(b, s, h);
  const auto mask_needed = product(b, s);
  // Overflowing or too-short inputs give an empty list rather than an error.
  if (!needed || !mask_needed || data.size() < *needed || mask.size() < *mask_needed) return {};
  std::vector<EmbeddingVector> out(b, EmbeddingVector(h, 0.0f));
  for (std::size_t r = 0; r < b; ++r) {
    EmbeddingVector& sum = out[r];
    std::size_t count = 0;
    for (std::size_t j = 0; j < s; ++j) {
      // Only a mask value of exactly 1 counts, so padding positions add nothing. A row masked 1,
      // 1, 0 averages its first two token vectors.
      if (mask[r * s + j] != 1) continue;
      const float* token = data.data() + (r * s + j) * h;
      for (std::size_t k = 0; k < h; ++k) sum[k] += token[k];
      ++count;
    }
    // A row with no counted position skips the division and stays all zeros.
    if (count > 0) {
      for (float& x : sum) x /= static_cast<float>(count);
    }
    normalize_unit_length(sum);
  }
  return out;
}

AppResult<Embedder> load_embedder(const std::filesystem::path& folder) {
  auto parts = load_text_model(folder, kMessages);
  if (!parts) return fail(std::move(parts).error());
  // These replace whatever the file configures.
  parts->tokenizer.set_padding(
      text::PaddingParams{text::PaddingStrategy::BatchLongest, 0, 0, text::PaddingDirection::Right, 0, 0, "[PAD]"});
  // Truncation can fail, and that failure is reported as an Embed error. It keeps at most
  // kEmbedMaxTokens tokens, cutting from the right.
  if (auto r = parts->tokenizer.set_truncation(text::TruncationParams{
          kEmbedMaxTokens, text::TruncationStrategy::LongestFirst, 0, text::TruncationDirection::Right});
      !r) {
    return fail(truncation_failed(r.error().message));
  }
  return Embedder{std::move(parts->tokenizer), std::move(parts->session), parts->has_token_type_ids};
}

AppResult<std::vector<EmbeddingVector>> embed_batch(Embedder& embedder, std::span<const std::string> texts) {
  if (texts.empty()) return std::vector<EmbeddingVector>{};
  auto encodings = embedder.tokenizer.encode_batch(texts, true);
  if (!encodings) return fail(tokenization_failed(encodings.error().message));
  // s is read from the first encoding, which relies on batch-longest padding giving every encoding
  // the same length. A length of 0 would leave nothing to pool.
  if (encodings->empty() || encodings->front().size() == 0) return fail(zero_length());
  const std::size_t b = encodings->size();
  const std::size_t s = encodings->front().size();

  auto tensors = make_text_tensors(embedder.session, *encodings, s, embedder.has_token_type_ids);
  if (!tensors) return fail(tensor_failed(tensors.error().input, tensors.error().why));
  const auto inputs = tensors->named();
  auto output = embedder.session.run(inputs);
  if (!output) return fail(inference_failed(output.error()));
  auto view = output->float_data();
  if (!view) return fail(extraction_failed(view.error()));
  const auto& shape = view->shape;
  const std::size_t values = view->data.size();

  // The output's own batch dimension is not read: the batch size is the number of encodings.
  if (shape.size() == 2) {
    // The model has already pooled here, so row r is values r×h to (r+1)×h and is only normalized.
    // With b=2 and h=384, at least 768 values are needed, and any extra values are ignored.
    const auto h = static_cast<std::size_t>(shape[1]);
    const auto needed = product(b, h);
    if (!needed || values < *needed) return fail(size_mismatch(product_text(b, h), values));
    std::vector<EmbeddingVector> out;
    out.reserve(b);
    for (std::size_t r = 0; r < b; ++r) {
      out.emplace_back(view->data.begin() + static_cast<std::ptrdiff_t>(r * h),
                       view->data.begin() + static_cast<std::ptrdiff_t>((r + 1) * h));
      normalize_unit_length(out.back());
    }
    return out;
  }
  if (shape.size() == 3) {
    const auto model_s = static_cast<std::size_t>(shape[1]);
    const auto h = static_cast<std::size_t>(shape[2]);
    const auto needed = product(b, model_s, h);
    if (!needed || values < *needed) return fail(size_mismatch(product_text(b, model_s, h), values));
    // The size is checked first, so a short buffer is reported as a size mismatch even when the
    // lengths differ too.
    if (model_s != s) return fail(seq_len_mismatch(s, model_s));
    // Pools with the same attention mask that was given to the model.
    return mean_pool_normalize(view->data, tensors->mask, b, s, h);
  }
  // Any other rank, such as a 1-D or 4-D output, fails.
  return fail(unexpected_shape(shape));
}

AppResult<std::vector<EmbeddingVector>> embed_in_batches(Embedder& embedder, std::span<const std::string> texts,
                                                         std::size_t batch, const BeforeBatch& before_batch) {
  // A batch of 0 is raised to 1 so that the loop always advances.
  batch = std::max<std::size_t>(batch, 1);
  std::vector<EmbeddingVector> vectors;
  vectors.reserve(texts.size());
  for (std::size_t start = 0; start < texts.size(); start += batch) {
    // The last part may be shorter: 70 texts with a batch of 32 give parts of 32, 32 and 6, with
    // indices 0, 1 and 2.
    const auto part = texts.subspan(start, std::min(batch, texts.size() - start));
    if (before_batch) {
      // An error from the hook ends the run before that batch is embedded, and the vectors of
      // earlier batches are dropped with it.
      if (auto injected = before_batch(start / batch, part.size())) return fail(std::move(*injected));
    }
    auto got = embed_batch(embedder, part);
    if (!got) return fail(std::move(got).error());
    // Vectors are moved in one batch after another, which keeps the input order across batches.
    for (auto& v : *got) vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace pellucor::pipeline
