/*
 * Cuts each waiting split at every occurrence of the delimiter and drops the delimiters, so 'a,b'
 * with ',' gives 'a' and 'b'.
 */
#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

namespace pellucor::pipeline::text {

void CharDelimiterSplit::pre_tokenize(PreTokenizedString& s) const {
  s.split(
      [this](std::string_view piece, std::vector<PatternMatch>& out) {
        find_char_matches(
            piece, [this](char32_t c) { return c == delimiter; }, out);
      },
      SplitBehavior::Removed);
}

}  // namespace pellucor::pipeline::text
