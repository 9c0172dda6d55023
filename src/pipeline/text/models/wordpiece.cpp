/*
 * Splits one pre-tokenized word into WordPiece tokens by greedy longest match. The first piece is
 * looked up in the full vocabulary and every later piece in `continuations_`, which holds only
 * entries beginning with the continuing-subword prefix and is searched with the bare text of the
 * word. A word that is too long, or one with any part that matches nothing, becomes a single
 * unknown token spanning the whole word. Offsets are byte positions in the word shifted by `base`.
 */
#include "pipeline/text/models/wordpiece.h"

#include <algorithm>

namespace pellucor::pipeline::text {
namespace {

// Copies the entries that begin with `prefix`; an empty prefix keeps them all.
std::vector<std::pair<std::string, std::uint32_t>> continuation_entries(
    const std::vector<std::pair<std::string, std::uint32_t>>& vocab, const std::string& prefix) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& [token, id] : vocab) {
    if (token.size() >= prefix.size() && token.compare(0, prefix.size(), prefix) == 0) out.emplace_back(token, id);
  }
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

WordPiece::WordPiece(const std::vector<std::pair<std::string, std::uint32_t>>& vocab, std::string unk_token,
                     std::string continuing_subword_prefix, std::size_t max_input_chars_per_word)
    : vocab_(vocab),
      continuations_(continuation_entries(vocab, continuing_subword_prefix), continuing_subword_prefix.size()),
      unk_token_(std::move(unk_token)),
      max_input_chars_per_word_(max_input_chars_per_word) {}

Result<void> WordPiece::tokenize(std::string_view word, std::uint32_t base, std::vector<ModelToken>& out) const {
  // Emits the unknown token over the whole word, or fails when the vocabulary lacks it.
  const auto unknown = [&]() -> Result<void> {
    const Vocab::Entry* unk = vocab_.find(unk_token_);
    if (unk == nullptr) {
      return fail(AppError::parse("WordPiece unknown token '" + unk_token_ + "' is not in the vocabulary"));
    }
    out.push_back({unk->id, unk->token, base, static_cast<std::uint32_t>(base + word.size())});
    return {};
  };

  // Characters beyond the limit make the word unknown; count only as far as needed.
  std::size_t chars = 0;
  for (const char c : word) {
    // Only lead bytes are counted, so a multi-byte character counts once; counting stops at the
    // first character past the limit.
    if (!is_continuation_byte(c) && ++chars > max_input_chars_per_word_) return unknown();
  }

  // Remembers where this word's tokens start so a failed match can drop them.
  const std::size_t first_token = out.size();
  std::size_t start = 0;
  while (start < word.size()) {
    const Vocab& table = start == 0 ? vocab_ : continuations_;
    // No token is longer than the table's longest key: start there, on a character boundary.
    std::size_t end = std::min(word.size(), start + table.longest());
    while (end < word.size() && end > start && is_continuation_byte(word[end])) --end;
    const Vocab::Entry* found = nullptr;
    while (end > start) {
      found = table.find(word.substr(start, end - start));
      if (found != nullptr) break;
      // Shrinks the candidate by one whole character.
      do { --end; } while (end > start && is_continuation_byte(word[end]));
    }
    if (found == nullptr) {
      // Pieces already matched for this word are discarded, leaving only the unknown token for the
      // word.
      out.resize(first_token);
      return unknown();
    }
    out.push_back(
        {found->id, found->token, static_cast<std::uint32_t>(base + start), static_cast<std::uint32_t>(base + end)});
    start = end;
  }
  return {};
}

}  // namespace pellucor::pipeline::text
