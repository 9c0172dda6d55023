/*
 * Builds the shared split buffer and turns match lists into new splits. append copies a byte range
 * of a normalized piece, with its per-byte alignments, onto the end of the buffer and records it
 * as one split. apply_behavior reads the match list that split's find left in matches_, shapes it
 * by the behaviour, and appends the resulting splits to next_, which split then swaps in.
 */
#include "pipeline/text/pre_tokenized_string.h"

namespace pellucor::pipeline::text {

void PreTokenizedString::append(const NormalizedString& s, std::size_t start, std::size_t end, std::uint32_t token_id) {
  if (end <= start) return;  // empty pieces never become splits
  // at is where the new bytes land, so the split's range is in whole-buffer positions, not
  // positions within s.
  const auto at = static_cast<std::uint32_t>(normalized_.size());
  normalized_.append(s.get().substr(start, end - start));
  // Alignments grow in step with the bytes, so alignments_[i] stays the original range of buffer
  // byte i.
  alignments_.insert(alignments_.end(), s.alignments().begin() + static_cast<std::ptrdiff_t>(start),
                     s.alignments().begin() + static_cast<std::ptrdiff_t>(end));
  splits_.push_back({at, static_cast<std::uint32_t>(at + (end - start)), token_id});
}

void PreTokenizedString::apply_behavior(std::uint32_t base, SplitBehavior behavior) {
  // Match positions are relative to the piece, and base shifts them into buffer positions; empty
  // ranges are dropped here.
  const auto push = [&](std::size_t start, std::size_t end) {
    if (end > start)
      next_.push_back({static_cast<std::uint32_t>(base + start), static_cast<std::uint32_t>(base + end)});
  };
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const auto& m : matches_) {
        if (!m.is_match) push(m.start, m.end);
      }
      return;
    case SplitBehavior::Isolated:
      for (const auto& m : matches_) push(m.start, m.end);
      return;
    case SplitBehavior::Contiguous:
    case SplitBehavior::MergedWithPrevious: {
      // Pieces are gathered as ranges first: merging may extend the previous piece.
      auto& acc = ranges_;
      acc.clear();
      bool previous_match = false;
      for (const auto& m : matches_) {
        // Contiguous joins neighbours with the same match state. MergedWithPrevious joins a match
        // onto a non-match just before it, e.g. 'a' ',' 'b' gives 'a,' and 'b'.
        const bool merge =
            behavior == SplitBehavior::Contiguous ? m.is_match == previous_match : (m.is_match && !previous_match);
        if (merge && !acc.empty()) {
          acc.back().second = m.end;
        } else {
          acc.emplace_back(m.start, m.end);
        }
        previous_match = m.is_match;
      }
      for (const auto& [s, e] : acc) push(s, e);
      return;
    }
    case SplitBehavior::MergedWithNext: {
      auto& acc = ranges_;
      acc.clear();
      bool previous_match = false;
      // The matches are walked backwards so a match can take over the start of the non-match range
      // after it, e.g. 'a' ',' 'b' gives 'a' and ',b'.
      for (auto it = matches_.rbegin(); it != matches_.rend(); ++it) {
        if (it->is_match && !previous_match && !acc.empty()) {
          acc.back().first = it->start;
        } else {
          acc.emplace_back(it->start, it->end);
        }
        previous_match = it->is_match;
      }
      // acc was built back to front, so it is replayed in reverse to keep the splits in text
      // order.
      for (auto it = acc.rbegin(); it != acc.rend(); ++it) push(it->first, it->second);
      return;
    }
  }
}

}  // namespace pellucor::pipeline::text
