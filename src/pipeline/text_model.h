// What the entity model and the sentence embedder share: loading a model folder (model.onnx and
// tokenizer.json side by side) into a session and a tokenizer, and turning encodings into
// the rank-2 int64 input tensors a BERT-style model takes. Each caller supplies its own error
// texts, so this module builds no user-visible message itself. Values are moved, not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pipeline/onnx/session.h"
#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline {

inline constexpr const char* kModelFileName = "model.onnx";
inline constexpr const char* kTokenizerFileName = "tokenizer.json";

// The error texts of one model's loading, in the order the steps run.
struct TextModelMessages {
  ErrorKind kind;
  std::string (*model_not_found)(const std::string& model_path);
  std::string (*tokenizer_not_found)(const std::string& tokenizer_path);
  std::string (*session_builder_failed)(const std::string& why);
  std::string (*model_load_failed)(const std::string& model_path, const std::string& why);
  std::string (*tokenizer_load_failed)(const std::string& why);
};

struct TextModelParts {
  onnx::Session session;
  text::Tokenizer tokenizer;
  bool has_token_type_ids = false;
};

// Checks that both files exist (the model first) before loading anything, then builds the
// session, then loads the tokenizer. "Exists" means the file system reports metadata for the path
// (a directory of that name passes and fails later, at loading). `intra_op_threads` as in
// onnx::SessionOptions::create (0: every physical core).
[[nodiscard]] AppResult<TextModelParts> load_text_model(const std::filesystem::path& folder,
                                                        const TextModelMessages& messages,
                                                        std::size_t intra_op_threads = 0);

// The input tensors of one run: b rows of s tokens each.
struct TextTensors {
  onnx::Int64Tensor input_ids;
  onnx::Int64Tensor attention_mask;
  std::optional<onnx::Int64Tensor> token_type_ids;
  // The flat attention mask, row after row (b × s values).
  std::vector<std::int64_t> mask;
  // The inputs by name, pointing into this value; not on a temporary, whose inputs would dangle.
  std::vector<onnx::NamedInput> named() const&;
  std::vector<onnx::NamedInput> named() && = delete;
};

// Which tensor could not be created ("input_ids", "attention_mask" or "token_type_ids") and the
// runtime's text.
struct TensorFailure {
  std::string_view input;
  std::string why;
};

// Row r, position l takes encoding r's id and mask at l, or 0 past its end; token types are all
// zeros and built only when `with_token_types`.
[[nodiscard]] Result<TextTensors, TensorFailure> make_text_tensors(const onnx::Session& session,
                                                                   std::span<const text::Encoding> encodings,
                                                                   std::size_t seq_len, bool with_token_types);

}  // namespace pellucor::pipeline
