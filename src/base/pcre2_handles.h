// RAII owners for PCRE2 (8-bit) handles, one CHandle alias per handle type.
// Owners move, never copy. A compiled `pcre2_code` may be shared read-only between threads once
// built; a `pcre2_match_data` belongs to one call or one thread and is never shared.
// Include only from .cpp files: headers of the pipeline do not expose PCRE2.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <string>

#include "base/c_handle.h"

namespace pellucor::pcre2 {

using CodePtr = CHandle<pcre2_code, pcre2_code_free>;
using MatchDataPtr = CHandle<pcre2_match_data, pcre2_match_data_free>;
using CompileContextPtr = CHandle<pcre2_compile_context, pcre2_compile_context_free>;

// The engine's own text for an error code.
inline std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace pellucor::pcre2
