#include "pipeline/text/post_processors/post_processor.h"

namespace pellucor::pipeline::text {

Layout TemplateProcessing::layout(bool add_special_tokens) const {
  Layout out;
  for (const TemplatePiece& piece : single) {
    if (piece.is_sequence) {
      // A single sequence fills $A; a $B part has nothing to show.
      if (piece.sequence == 'A') out.pieces.push_back({nullptr, piece.type_id});
    } else if (add_special_tokens) {
      out.pieces.push_back({&special_tokens.at(piece.special_id), piece.type_id});
    }
  }
  return out;
}

}  // namespace pellucor::pipeline::text
