/*
 * Applies each wrapped normalizer in list order to the same string; an empty list changes nothing.
 */
#include "pipeline/text/normalizers/normalizer.h"

namespace pellucor::pipeline::text {

void NormalizerSequence::normalize(NormalizedString& s) const {
  for (const auto& n : normalizers) text::normalize(n.normalizer, s);
}

}  // namespace pellucor::pipeline::text
