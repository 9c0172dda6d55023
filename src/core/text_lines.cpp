/*
 * Splits text into lines and trims Unicode white space. Both are done on views into the caller's
 * text, with a strict UTF-8 decoder used only to recognise white-space code points. Trimming at
 * the end walks backwards with white_space_before. A byte that does not decode stops trimming on
 * that side instead of being removed.
 */
#include "core/text_lines.h"

#include <cstdint>

namespace pellucor {
namespace {

// Decodes the well-formed UTF-8 sequence at text[i] into `c` and returns its length, or 0 when
// the bytes there are not a well-formed sequence.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& c) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t len;
  // These bounds narrow the second byte: E0 needs A0 or more and F0 needs 90 or more, which
  // rejects overlong forms. ED allows at most 9F, which rejects surrogates, and F4 allows at most
  // 8F, which rejects values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Lead bytes C0, C1 and F5 to FF, and a stray continuation byte, all land here as ill-formed.
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return len;
}

// Length of the white-space code point ending at text[end - 1], or 0. White space code points
// are at most 3 bytes long in UTF-8.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c;
    // Tries lengths 1 to 3, and the first one that decodes to exactly end decides. For "a"
    // followed by C2 A0, length 1 starts at byte A0 and fails; length 2 decodes U+00A0, which is
    // white space, so the result is 2.
    if (decode_at(text, end - len, c) == len) return is_white_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The end > start guard keeps the check inside the current line; at start 0 it also avoids
    // reading before the text. "\n" gives one empty line, and "a\r\nb\n" gives "a" and "b".
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool is_white_space(char32_t c) {
  // This is the set of code points that carry the Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
  // The trimmed suffix's length gives the first kept byte. The backward loop never passes it, so
  // an all-white text ends as empty.
  const std::size_t begin = text.size() - trim_start_white_space(text).size();
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = white_space_before(text, end);
    // Either a code point that is not white space or bytes that do not decode as a code point stop
    // the trim.
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace pellucor
