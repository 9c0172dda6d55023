/*
 * Separates numeric characters from other text. With individual_digits set, 'a12' gives 'a', '1'
 * and '2'; otherwise it gives 'a' and '12'.
 */
#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

namespace pellucor::pipeline::text {

void Digits::pre_tokenize(PreTokenizedString& s) const {
  s.split(
      [](std::string_view piece, std::vector<PatternMatch>& out) {
        find_char_matches(
            piece, [](char32_t c) { return is_numeric_char(c); }, out);
      },
      individual_digits ? SplitBehavior::Isolated : SplitBehavior::Contiguous);
}

}  // namespace pellucor::pipeline::text
