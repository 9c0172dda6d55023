// Redaction of words that look like codes or identifiers (long digit runs, digit groups, mixed
// letter-and-digit codes, words with symbols): each such token becomes "[REDACTED_ID]" and gets
// a "SENSITIVE_CODE" record. Words are runs of non-white-space characters (Unicode
// White_Space); surrounding quotes, brackets and end punctuation stay in place and white space
// is never altered. Placeholders, e-mail addresses and web links are left alone.
// Pure and thread-safe; it cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pellucor::pipeline {

std::string redact_sensitive_codes(std::string_view text, std::vector<PiiReplacement>& records);

// Whether one token (a word without its surrounding punctuation) is redacted.
bool is_sensitive_code(std::string_view token);

}  // namespace pellucor::pipeline
