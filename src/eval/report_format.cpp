/*
 * Formats numbers and fields for the evaluation report: fixed-point text for doubles, padding
 * measured in UTF-8 characters, and a bracketed list of debug-quoted strings.
 */
#include "eval/report_format.h"

#include <cstdio>

#include "core/error.h"

namespace pellucor::eval {

std::string fixed(double value, int digits) {
  char buf[64];
  // snprintf returns the full length it needs; a value too long for 64 bytes, such as 1e300, is
  // printed again into a string of n+1 bytes and the trailing NUL is trimmed.
  int n = std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", digits, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

namespace {
// Field widths count characters, not bytes.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts
  // as one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t len = char_count(text);
  std::string out = len < width ? std::string(width - len, ' ') : std::string();
  out.append(text);
  return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
  const std::size_t len = char_count(text);
  std::string out(text);
  if (len < width) out.append(width - len, ' ');
  return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  out += "]";
  return out;
}

double ratio_or_zero(std::size_t numerator, std::size_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace pellucor::eval
