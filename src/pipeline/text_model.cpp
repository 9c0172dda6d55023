/*
 * Loads a model folder into an ONNX session and a tokenizer, stopping with the caller's message at
 * the first missing file or failed step, and packs tokenizer encodings into zero-padded rows ×
 * seq_len int64 tensors. load_text_model records whether the session declares a token_type_ids
 * input. A caller passes that flag on to make_text_tensors, so the third tensor is built only for
 * models that take it, and TextTensors::named then lists two or three inputs. Tensor failures
 * carry the input's name and the runtime text, and leave the wording to the caller.
 */
#include "pipeline/text_model.h"

#include <algorithm>
#include <system_error>

namespace pellucor::pipeline {
namespace {

// The error_code overload never throws, so an unreadable parent directory counts as absent and is
// reported as not found.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// Every failure of one loader shares the caller's ErrorKind; only the text differs from step to
// step.
AppError error(const TextModelMessages& messages, std::string text) {
  return AppError::make(messages.kind, std::move(text));
}

// Tags a creation failure with the input being built, so the caller can tell, for example,
// "attention_mask" from "input_ids".
Result<onnx::Int64Tensor, TensorFailure> tensor(const onnx::Session& session, std::string_view input,
                                                std::vector<std::int64_t> data, std::vector<std::int64_t> shape) {
  auto t = session.make_tensor(std::move(data), std::move(shape));
  if (!t) return Unexpected(TensorFailure{input, std::move(t).error()});
  return std::move(t).value();
}

}  // namespace

AppResult<TextModelParts> load_text_model(const std::filesystem::path& folder, const TextModelMessages& messages,
                                          std::size_t intra_op_threads) {
  const auto model_path = folder / kModelFileName;
  const auto tokenizer_path = folder / kTokenizerFileName;
  if (!path_exists(model_path)) return fail(error(messages, messages.model_not_found(model_path.string())));
  if (!path_exists(tokenizer_path)) return fail(error(messages, messages.tokenizer_not_found(tokenizer_path.string())));

  auto options = onnx::SessionOptions::create(intra_op_threads);
  if (!options) return fail(error(messages, messages.session_builder_failed(options.error())));
  auto session = onnx::Session::create(*options, model_path);
  if (!session) return fail(error(messages, messages.model_load_failed(model_path.string(), session.error())));

  auto tokenizer = text::Tokenizer::from_file(tokenizer_path);
  if (!tokenizer) return fail(error(messages, messages.tokenizer_load_failed(tokenizer.error().message)));

  // Taken from the session's declared inputs, so the tensors built later match what this model
  // expects.
  bool has_token_type_ids = session->has_input("token_type_ids");
  return TextModelParts{std::move(session).value(), std::move(tokenizer).value(), has_token_type_ids};
}

// The pointers address this object's own members, so the list stays valid only while this
// TextTensors is neither moved nor destroyed.
std::vector<onnx::NamedInput> TextTensors::named() const& {
  std::vector<onnx::NamedInput> inputs{{"input_ids", &input_ids}, {"attention_mask", &attention_mask}};
  if (token_type_ids) inputs.push_back({"token_type_ids", &*token_type_ids});
  return inputs;
}

Result<TextTensors, TensorFailure> make_text_tensors(const onnx::Session& session,
                                                     std::span<const text::Encoding> encodings, std::size_t seq_len,
                                                     bool with_token_types) {
  const std::size_t rows = encodings.size();
  // Zero-filled up front, so every position past an encoding's end is already padding (id 0, mask
  // 0).
  std::vector<std::int64_t> ids(rows * seq_len, 0);
  std::vector<std::int64_t> mask(rows * seq_len, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto& e = encodings[r];
    // Clipped to the shortest of the three. For example, with seq_len 8, an encoding of 5 ids
    // fills positions 0–4 and leaves 5–7 at 0, and one of 12 ids is cut to 8.
    const std::size_t n = std::min({seq_len, e.ids.size(), e.attention_mask.size()});
    for (std::size_t l = 0; l < n; ++l) {
      ids[r * seq_len + l] = e.ids[l];
      mask[r * seq_len + l] = e.attention_mask[l];
    }
  }
  const std::vector<std::int64_t> shape{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(seq_len)};
  auto ids_tensor = tensor(session, "input_ids", std::move(ids), shape);
  if (!ids_tensor) return Unexpected(std::move(ids_tensor).error());
  // The mask is copied, not moved, because the same flat vector is returned in TextTensors::mask.
  auto mask_tensor = tensor(session, "attention_mask", mask, shape);
  if (!mask_tensor) return Unexpected(std::move(mask_tensor).error());
  std::optional<onnx::Int64Tensor> types;
  if (with_token_types) {
    auto t = tensor(session, "token_type_ids", std::vector<std::int64_t>(rows * seq_len, 0), shape);
    if (!t) return Unexpected(std::move(t).error());
    types = std::move(t).value();
  }
  return TextTensors{std::move(ids_tensor).value(), std::move(mask_tensor).value(), std::move(types), std::move(mask)};
}

}  // namespace pellucor::pipeline
