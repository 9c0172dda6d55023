// Tokenizer: turns text into the token ids, masks and byte offsets a transformer model takes, as
// described by a `tokenizer.json` file (normalizer, pre-tokenizer, WordPiece model,
// post-processor, added tokens, truncation and padding). Loading refuses, with an error naming it,
// any component, type or version this implementation does not support, so an encoding never
// silently differs from the reference library's. Offsets are byte offsets into the text passed in.
// Text that is not valid UTF-8 is read as if each byte that does not start a well-formed sequence
// were U+FFFD; the offsets of a token made from such a byte cover that byte. (BERT cleaning then
// drops it like any U+FFFD.)
// Thread safety: const members may run concurrently on one Tokenizer; the setters may not run
// while anything else uses it. Movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace pellucor::pipeline::text {

enum class TruncationStrategy { LongestFirst, OnlyFirst, OnlySecond };
enum class TruncationDirection { Left, Right };

struct TruncationParams {
  std::size_t max_length = 512;  // counts the special tokens the post-processor adds
  TruncationStrategy strategy = TruncationStrategy::LongestFirst;
  std::size_t stride = 0;                                      // only shapes overflowing pieces, which are not returned
  TruncationDirection direction = TruncationDirection::Right;  // Right drops tokens from the end
  bool operator==(const TruncationParams&) const = default;
};

enum class PaddingStrategy { BatchLongest, Fixed };
enum class PaddingDirection { Left, Right };

struct PaddingParams {
  PaddingStrategy strategy = PaddingStrategy::BatchLongest;
  std::size_t fixed_length = 0;        // used by PaddingStrategy::Fixed
  std::size_t pad_to_multiple_of = 0;  // 0: no rounding up
  PaddingDirection direction = PaddingDirection::Right;
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
  bool operator==(const PaddingParams&) const = default;
};

// (start, end) byte offsets into the encoded text; (0, 0) for added special and padding tokens.
using Offsets = std::pair<std::size_t, std::size_t>;

// One encoded text. All vectors have the same length, one entry per token.
struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::string> tokens;
  std::vector<Offsets> offsets;
  std::vector<std::uint32_t> special_tokens_mask;  // 1 for tokens the post-processor or padding added
  std::vector<std::uint32_t> attention_mask;       // 0 for padding
  std::size_t size() const { return ids.size(); }
  bool empty() const { return ids.empty(); }
  bool operator==(const Encoding&) const = default;
};

class Tokenizer {
 public:
  // Load errors name the file or component: "cannot read tokenizer file '…': …", "invalid
  // tokenizer JSON: …", "Unknown tokenizer version '…'", "unsupported normalizer type '…'" (and
  // pre-tokenizer, model, post-processor), "invalid {field}: expected …", "tokenizer.json has no
  // model", "template special token '…' is not defined" (see tokenizer_json.h).
  [[nodiscard]] static Result<Tokenizer> from_file(const std::filesystem::path& path);
  [[nodiscard]] static Result<Tokenizer> from_json(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  ~Tokenizer();

  // Encodes one text with the current truncation and padding (padding of a single text only
  // matters for PaddingStrategy::Fixed). `add_special_tokens` runs the post-processor's
  // template ([CLS] … [SEP]). Fails when a word must become the unknown token and the
  // vocabulary lacks it ("WordPiece unknown token '…' is not in the vocabulary"), when the
  // truncation strategy is OnlySecond and the text is too long ("truncation strategy OnlySecond
  // needs a second sequence, and encode takes one"), and for texts of 4 GiB or more ("text of {}
  // bytes is too long to tokenize (limit 4294967295)").
  [[nodiscard]] Result<Encoding> encode(std::string_view text, bool add_special_tokens) const;
  // As `encode`, but never truncated, whatever the truncation setting.
  [[nodiscard]] Result<Encoding> encode_untruncated(std::string_view text, bool add_special_tokens) const;
  // The length encode_untruncated gives before padding, with the same failures, without building
  // the encoding. Where no component of this tokenizer looks across a LF (BERT-style files), a
  // long text is tokenized in pieces cut after a LF, so memory follows the piece (at least 64 KiB
  // of whole lines), not the text.
  [[nodiscard]] Result<std::size_t> count_tokens(std::string_view text, bool add_special_tokens) const;
  // Encodes each text as `encode` does, then pads the batch (BatchLongest pads to the longest
  // encoding of the batch). Results are in input order.
  [[nodiscard]] Result<std::vector<Encoding>> encode_batch(std::span<const std::string> texts,
                                                           bool add_special_tokens) const;
  [[nodiscard]] Result<std::vector<Encoding>> encode_batch(std::span<const std::string_view> texts,
                                                           bool add_special_tokens) const;

  const std::optional<TruncationParams>& truncation() const;
  // std::nullopt switches truncation off. Refused when the maximum length leaves less room than
  // the stride once the special tokens are counted:
  // "truncation stride {} is above the effective maximum length {} ({} minus {} special tokens)".
  [[nodiscard]] Result<void> set_truncation(std::optional<TruncationParams> params);
  const std::optional<PaddingParams>& padding() const;
  void set_padding(std::optional<PaddingParams> params);

  // Looks in the added tokens first, then in the model's vocabulary.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(std::uint32_t id) const;
  // Number of special tokens the post-processor adds to a single text (2 for [CLS] … [SEP]).
  std::size_t num_special_tokens_to_add() const;

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellucor::pipeline::text
