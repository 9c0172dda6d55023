#include "core/json_lexer_input.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <locale.h>

#include "base/secret_text.h"
#include "base/utf8.h"

namespace pellucor::json_detail {
namespace {

constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kHighAlone =
    "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr std::string_view kLowAlone =
    "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at `at` (pointing at the backslash), or -1.
long escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int v = hex_value(text[k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool beyond_double(std::string_view token) {
  // Only long mantissas and exponents can leave the range; most numbers are never converted.
  if (token.size() <= 15 && token.find_first_of("eE") == std::string_view::npos) return false;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(token);
  return std::isinf(strtod_l(copy.c_str(), nullptr, c_locale));
}

}  // namespace

std::optional<std::size_t> number_token_end(std::string_view text, std::size_t at) {
  std::size_t j = at;
  const auto digits = [&] {
    const std::size_t first = j;
    while (j < text.size() && is_digit(text[j])) ++j;
    return j > first;
  };
  if (j < text.size() && text[j] == '-') ++j;
  if (j < text.size() && text[j] == '0') {
    ++j;
  } else if (!digits()) {
    return std::nullopt;
  }
  if (j < text.size() && text[j] == '.') {
    ++j;
    if (!digits()) return std::nullopt;
  }
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (!digits()) return std::nullopt;
  }
  return j;
}

LexerText::LexerText(std::string_view text) : original_(text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = scan_string(i);
    } else if (c == '-' || is_digit(c)) {
      const std::optional<std::size_t> end = number_token_end(text, i);
      if (!end) return;  // the lexer fails here
      if (beyond_double(text.substr(i, *end - i))) {
        replace(i, "0" + std::string(*end - i - 1, ' '));
        unreadable_.push_back(Unreadable{i + 1, *end, *end, kOutOfRange});
      }
      i = *end;
    } else if (c == '\0') {
      nul_at_ = i;  // the lexer ends here
      return;
    } else {
      ++i;
    }
  }
}

LexerText::~LexerText() { wipe(copy_); }

void LexerText::replace(std::size_t at, std::string_view with) {
  if (!copied_) {
    copy_.assign(original_);
    copied_ = true;
  }
  copy_.replace(at, with.size(), with);
}

// Finds the string's end and its first lone surrogate escape (as the lexer would report it),
// replacing every lone surrogate by U+FFFD.
std::size_t LexerText::scan_string(std::size_t open) {
  const std::string_view text = original_;
  std::optional<Unreadable> first;
  std::size_t j = open + 1;
  while (j < text.size() && text[j] != '"') {
    if (text[j] != '\\') {
      ++j;
      continue;
    }
    const long unit = escape_unit(text, j);
    if (unit < 0xD800 || unit > 0xDFFF) {
      j += unit < 0 ? 2 : 6;
      continue;
    }
    if (unit <= 0xDBFF) {
      const long next = escape_unit(text, j + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        j += 12;
        continue;
      }
      // The lexer reads one more character, or the next escape whole, before refusing.
      std::size_t at = j + 7;
      if (next >= 0) {
        at = j + 12;
      } else if (j + 7 < text.size() && text[j + 6] == '\\') {
        at = j + 8;
      }
      if (!first) first = Unreadable{0, 0, std::min(at, text.size()), kHighAlone};
    } else if (!first) {
      first = Unreadable{0, 0, j + 6, kLowAlone};
    }
    replace(j + 2, "fffd");
    j += 6;
  }
  const std::size_t end = std::min(j + 1, text.size());
  if (first) {
    first->end = first->token_end = end;
    unreadable_.push_back(*first);
  }
  return end;
}

void LexerFeed::skip_blanks() {
  const char* q = p_;
  while (q != state_->end && is_white_space(*q)) ++q;
  state_->skipped += static_cast<std::size_t>(q - p_);
  p_ = q;
}

// Moves to the closing quote of the string whose characters start here, when they can be passed
// over (see the header).
void LexerFeed::skip_plain_characters() {
  const char* q = p_;
  while (q != state_->end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
  if (q == state_->end || *q != '"' || !is_valid_utf8(std::string_view(p_, static_cast<std::size_t>(q - p_)))) return;
  state_->skipped += static_cast<std::size_t>(q - p_);
  p_ = q;
}

}  // namespace pellucor::json_detail
