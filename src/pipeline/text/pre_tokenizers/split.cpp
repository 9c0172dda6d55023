/*
 * Cuts waiting splits at the matches of the pattern under the configured behaviour. When invert is
 * set, the text between matches becomes the match.
 */
#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

namespace pellucor::pipeline::text {

void SplitPreTokenizer::pre_tokenize(PreTokenizedString& s) const {
  s.split(
      [this](std::string_view piece, std::vector<PatternMatch>& out) {
        pattern->find_matches(piece, out);
        if (invert) {
          for (auto& m : out) m.is_match = !m.is_match;
        }
      },
      behavior);
}

}  // namespace pellucor::pipeline::text
