// Feeds arbitrary bytes to the pattern rewriter as a pattern. Whatever the input, rewriting must
// end without a crash or a hang; a refusal is one of its two texts; a rewritten well-formed
// pattern stays well-formed UTF-8; and when the engine takes the rewritten pattern, a search
// over a short mixed text must end without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "pipeline/regex.h"
#include "pipeline/regex_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  const auto translated = pellucor::pipeline::translate(pattern);
  if (!translated) {
    if (translated.error() != "\\W inside a character class is not supported" &&
        translated.error() != "POSIX character classes are not supported") {
      std::abort();
    }
    return 0;
  }
  if (!pellucor::is_valid_utf8(pattern)) return 0;
  if (!pellucor::is_valid_utf8(*translated)) std::abort();
  const auto re = pellucor::pipeline::Regex::compile_interpreted(pattern);
  if (re) re->find_all("Jo\u0308rg 42 x_y \u00e9t\u00e9, call 555-0100.\nNext line");
  return 0;
}
