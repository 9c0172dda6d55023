/*
 * Builds the scrubber once, on first call, into a function-local static that C++ initializes only
 * once even across threads; every later call returns that same object.
 */
#include "support/shared_scrubber.h"

#include <cstdio>
#include <cstdlib>

namespace pellucor::testing {

const pipeline::Scrubber& shared_scrubber() {
  // A failed build has no usable table to return, so the program stops here with the error's text.
  static const pipeline::Scrubber scrubber = [] {
    auto built = pipeline::build_scrubber();
    if (!built) {
      std::fprintf(stderr, "build_scrubber failed: %s\n", built.error().display().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return scrubber;
}

}  // namespace pellucor::testing
