// The pattern rewriter in front of the regex engine. The scrubbing rules are written for
// Unicode meanings of the shorthand classes that PCRE2's own UCP classes do not have (its \s
// takes U+180E, its \w leaves out combining marks), so `translate` spells them out before the
// engine sees the pattern: \s = \p{White_Space}, \d = \p{Nd}, \w = word characters (Alphabetic,
// M, Nd, Pc), their negations, the same inside bracket classes, and \b / \B as lookarounds over
// word characters (one-sided where the pattern fixes the character on one side). Everything
// else is copied unchanged; syntax errors are left for the engine to report.
// Pure and thread-safe. The only refusals, as the error text: "\W inside a character class is
// not supported", "POSIX character classes are not supported".
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace pellucor::pipeline {

[[nodiscard]] Result<std::string, std::string> translate(std::string_view pattern);

}  // namespace pellucor::pipeline
