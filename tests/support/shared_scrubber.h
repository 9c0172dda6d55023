// The rule table built once per test program, for tests that only read it.
#pragma once

#include "pipeline/scrubber.h"

namespace pellucor::testing {

// Aborts the test program with the build error's text if the table cannot be built.
const pipeline::Scrubber& shared_scrubber();

}  // namespace pellucor::testing
