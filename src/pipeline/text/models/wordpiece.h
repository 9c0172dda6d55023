// WordPiece: greedy longest-match-first segmentation of each word into vocabulary tokens, the
// pieces after the first carrying the continuing-subword prefix ("##"). A word longer than
// `max_input_chars_per_word` characters, or one with a part no token matches, becomes the single
// unknown token. Immutable after loading; thread-safe.
// tokenize() error: "WordPiece unknown token '{unk}' is not in the vocabulary".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "pipeline/text/vocab.h"

namespace pellucor::pipeline::text {

// A token the model produced: its id, its vocabulary text and its byte range in the word.
struct ModelToken {
  std::uint32_t id = 0;
  std::string_view value;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

class WordPiece {
 public:
  WordPiece(const std::vector<std::pair<std::string, std::uint32_t>>& vocab, std::string unk_token,
            std::string continuing_subword_prefix, std::size_t max_input_chars_per_word);

  // Appends the tokens of `word` (non-empty) to `out`, offsets shifted by `base`.
  [[nodiscard]] Result<void> tokenize(std::string_view word, std::uint32_t base, std::vector<ModelToken>& out) const;

  const Vocab& vocab() const { return vocab_; }

 private:
  Vocab vocab_;
  Vocab continuations_;  // tokens that start with the prefix, keyed without it
  std::string unk_token_;
  std::size_t max_input_chars_per_word_;
};

}  // namespace pellucor::pipeline::text
