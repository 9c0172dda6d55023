/*
 * Runs the listed pre-tokenizers in order, each one cutting the splits the one before it left.
 */
#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

namespace pellucor::pipeline::text {

void PreTokenizerSequence::pre_tokenize(PreTokenizedString& s) const {
  for (const auto& p : pre_tokenizers) text::pre_tokenize(p.pre_tokenizer, s);
}

}  // namespace pellucor::pipeline::text
