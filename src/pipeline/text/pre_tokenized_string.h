// PreTokenizedString: the normalized text of one encode in a single buffer, with per-byte
// alignments to the original text, cut into splits (byte ranges of that buffer). A split either
// holds an added token already (matched before or after normalization) or waits for the
// pre-tokenizers and then the model.
// `split` is the one way pre-tokenizers cut text. Its contract: for each waiting split, `find`
// cuts the piece into consecutive ranges marked match / no match which, joined, give back the
// piece; the behaviour then decides what becomes of the matches, and empty pieces are dropped.
// Not thread-safe; each encode uses its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/text/normalized_string.h"
#include "pipeline/text/onig_regex.h"

namespace pellucor::pipeline::text {

inline constexpr std::uint32_t kNoToken = UINT32_MAX;

struct Split {
  std::uint32_t start = 0;  // byte range of the buffer
  std::uint32_t end = 0;
  std::uint32_t token_id = kNoToken;  // set for added tokens
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

class PreTokenizedString {
 public:
  void clear() {
    normalized_.clear();
    alignments_.clear();
    splits_.clear();
  }
  // Appends normalized bytes [start, end) of `s` as a new split.
  void append(const NormalizedString& s, std::size_t start, std::size_t end, std::uint32_t token_id);

  std::string_view normalized() const { return normalized_; }
  const std::vector<Alignment>& alignments() const { return alignments_; }
  const std::vector<Split>& splits() const { return splits_; }
  // Original byte range of buffer bytes [start, end), end > start.
  std::pair<std::size_t, std::size_t> original_range(std::size_t start, std::size_t end) const {
    return {alignments_[start].start, alignments_[end - 1].end};
  }

  template <typename Find>
  void split(Find&& find, SplitBehavior behavior) {
    next_.clear();
    for (const Split& s : splits_) {
      if (s.token_id != kNoToken) {
        next_.push_back(s);
        continue;
      }
      find(std::string_view(normalized_).substr(s.start, s.end - s.start), matches_);
      apply_behavior(s.start, behavior);
    }
    splits_.swap(next_);
  }

  // Hands each waiting split to `fn(piece, start)` (for the model).
  template <typename Fn>
  void for_each_waiting(Fn&& fn) const {
    for (const Split& s : splits_) {
      if (s.token_id == kNoToken) fn(std::string_view(normalized_).substr(s.start, s.end - s.start), s.start);
    }
  }

  // Appends to `next_` the pieces of `matches_` (relative to `base`) under `behavior`.
  void apply_behavior(std::uint32_t base, SplitBehavior behavior);
  // For pre-tokenizers that cut a piece themselves (BERT's fast path): `cut(piece, start, out)`
  // appends the new splits of each waiting split to `out`, which must cover no byte twice.
  template <typename Cut>
  void cut(Cut&& cut_piece) {
    next_.clear();
    for (const Split& s : splits_) {
      if (s.token_id != kNoToken) {
        next_.push_back(s);
        continue;
      }
      cut_piece(std::string_view(normalized_).substr(s.start, s.end - s.start), s.start, next_);
    }
    splits_.swap(next_);
  }

 private:
  std::string normalized_;
  std::vector<Alignment> alignments_;
  std::vector<Split> splits_;
  std::vector<Split> next_;
  std::vector<PatternMatch> matches_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

// Match lists for pre-tokenizers.
// Each character satisfying `pred` is a match of its own; the runs between are non-matches.
template <typename Pred>
void find_char_matches(std::string_view piece, Pred&& pred, std::vector<PatternMatch>& out) {
  out.clear();
  if (piece.empty()) {
    out.push_back({0, 0, false});
    return;
  }
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    std::size_t len;
    const char32_t c = decode_at(piece, pos, len);
    if (pred(c)) {
      if (last < pos) out.push_back({last, pos, false});
      out.push_back({pos, pos + len, true});
      last = pos + len;
    }
    pos += len;
  }
  if (pos > last) out.push_back({last, pos, false});
}

}  // namespace pellucor::pipeline::text
