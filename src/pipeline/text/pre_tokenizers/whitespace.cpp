#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

#include "base/text_lines.h"

namespace pellucor::pipeline::text {

void WhitespacePreTokenizer::pre_tokenize(PreTokenizedString& s) const {
  // The words are what the pattern matches: cut at the matches with the gaps removed.
  s.split(
      [this](std::string_view piece, std::vector<PatternMatch>& out) {
        words->find_matches(piece, out);
        for (auto& m : out) m.is_match = !m.is_match;
      },
      SplitBehavior::Removed);
}

void WhitespaceSplit::pre_tokenize(PreTokenizedString& s) const {
  s.split(
      [](std::string_view piece, std::vector<PatternMatch>& out) {
        find_char_matches(
            piece, [](char32_t c) { return is_white_space(c); }, out);
      },
      SplitBehavior::Removed);
}

}  // namespace pellucor::pipeline::text
