/*
 * Reduces BertProcessing to a Layout, dispatches any post-processor to its layout, and counts the
 * ids a layout's special parts add.
 */
#include "pipeline/text/post_processors/post_processor.h"

namespace pellucor::pipeline::text {

std::size_t Layout::special_count() const {
  std::size_t n = 0;
  for (const auto& p : pieces) {
    // Counts ids, not pieces: an entry holding two tokens adds two.
    if (p.special != nullptr) n += p.special->ids.size();
  }
  return n;
}

Layout BertProcessing::layout(bool add_special_tokens) const {
  if (!add_special_tokens) return Layout{{LayoutPiece{nullptr, 0}}};
  return Layout{{LayoutPiece{&cls, 0}, LayoutPiece{nullptr, 0}, LayoutPiece{&sep, 0}}};
}

Layout layout_of(const PostProcessor& p, bool add_special_tokens) {
  return std::visit([add_special_tokens](const auto& x) { return x.layout(add_special_tokens); }, p);
}

}  // namespace pellucor::pipeline::text
