#include "base/text_lines.h"

#include "base/unicode.h"

namespace pellucor {
namespace {

// The white-space code point at text[pos], or 0 bytes when there is none (invalid bytes decode
// as U+FFFD, which is not white space).
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  std::size_t len;
  return is_white_space(unicode::decode(text, pos, len)) ? len : 0;
}

// Length of the white-space code point that ends at text[end - 1], or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) { --start; }
  const std::size_t len = white_space_at(text.substr(0, end), start);
  return len == end - start ? len : 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = white_space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
  const std::size_t begin = text.size() - trim_start_white_space(text).size();
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace pellucor
