#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline::text {

struct Tokenizer::Impl {
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path&) {
  return fail(AppError::parse("tokenizer not implemented yet"));
}
Result<Tokenizer> Tokenizer::from_json(std::string_view) {
  return fail(AppError::parse("tokenizer not implemented yet"));
}
Result<Encoding> Tokenizer::encode(std::string_view, bool) const {
  return fail(AppError::parse("tokenizer not implemented yet"));
}
Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string>, bool) const {
  return fail(AppError::parse("tokenizer not implemented yet"));
}
Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string_view>, bool) const {
  return fail(AppError::parse("tokenizer not implemented yet"));
}
const std::optional<TruncationParams>& Tokenizer::truncation() const { return impl_->truncation; }
Result<void> Tokenizer::set_truncation(std::optional<TruncationParams> params) {
  impl_->truncation = std::move(params);
  return {};
}
const std::optional<PaddingParams>& Tokenizer::padding() const { return impl_->padding; }
void Tokenizer::set_padding(std::optional<PaddingParams> params) { impl_->padding = std::move(params); }
std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view) const { return std::nullopt; }
std::optional<std::string> Tokenizer::id_to_token(std::uint32_t) const { return std::nullopt; }
std::size_t Tokenizer::num_special_tokens_to_add() const { return 0; }

}  // namespace pellucor::pipeline::text
