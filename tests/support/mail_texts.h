// Distinct e-mail texts for command tests: bodies of twelve words drawn from a fixed word list
// by a small deterministic generator, so no two of a set are near-duplicates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/records.h"

namespace pellucor::testing {

std::string distinct_body(std::size_t index);
// `count` raw e-mails with distinct bodies (make_raw ids 0..count-1).
std::vector<RawEmail> distinct_raw_emails(std::size_t count);
// `count` scrubbed e-mails with distinct bodies, as deduplication would store them.
std::vector<ScrubbedEmail> distinct_scrubbed_emails(std::size_t count);

}  // namespace pellucor::testing
