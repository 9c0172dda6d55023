/*
 * Scans text word by word, copying white space unchanged, then strips leading quotes and brackets
 * and trailing punctuation from each word and asks is_sensitive_code whether the remaining token
 * is a code. A token that qualifies is replaced by [REDACTED_ID] with its surrounding punctuation
 * kept, and a SENSITIVE_CODE record holding the token is appended to the caller's list.
 * is_sensitive_code first rejects short, all-letter, bracketed, link and address tokens. It then
 * classifies the rest by the traits that one pass over the token's code points gathers, exempting
 * ordinals, versions, file names, amounts and percentages.
 */
#include "pipeline/code_redaction.h"

#include "base/text_lines.h"
#include "base/unicode.h"

namespace pellucor::pipeline {
namespace {

constexpr std::string_view kRedacted = "[REDACTED_ID]";
constexpr std::string_view kLeadingStrip = "\"'(<{";
constexpr std::string_view kTrailingStrip = ".,;:!?\"')>}";
// Punctuation that ordinary prose puts inside words; it does not make a word a code.
constexpr std::string_view kPlainPunctuation = "-_.,;:!?'\"";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct TokenTraits {
  bool letters = false;
  bool digits = false;
  bool upper = false;
  bool lower = false;
  bool symbol = false;
  bool all_digit = true;
  bool digit_dash = true;
  std::size_t digit_count = 0;
};

// One pass over decoded code points. Digit means ASCII 0 to 9 only, so other numeric characters
// are neither digits nor symbols. all_digit and digit_dash start true and only turn false on a
// non-matching character.
TokenTraits traits_of(std::string_view token) {
  TokenTraits t;
  for (std::size_t pos = 0, len = 0; pos < token.size(); pos += len) {
    const char32_t c = unicode::decode(token, pos, len);
    const bool digit = c >= '0' && c <= '9';
    const bool alphabetic = unicode::is_alphabetic(c);
    if (alphabetic) t.letters = true;
    if (digit) {
      t.digits = true;
      ++t.digit_count;
    } else {
      t.all_digit = false;
      if (c != '-' && c != '_') t.digit_dash = false;
    }
    if (unicode::is_uppercase(c)) t.upper = true;
    if (unicode::is_lowercase(c)) t.lower = true;
    // Tested on the code point, so a non-ASCII character never matches the list through its low
    // byte.
    const bool plain = c < 0x80 && kPlainPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
    if (!alphabetic && !unicode::is_numeric(c) && !plain) { t.symbol = true; }
  }
  return t;
}

bool all_of_bytes(std::string_view text, bool (*pred)(char)) {
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// The two-letter suffix is compared case-insensitively and the rest must be ASCII digits, so
// "21st" and "3RD" are ordinals.
bool is_ordinal(std::string_view token) {
  if (token.size() < 2) return false;
  const std::string_view suffix = token.substr(token.size() - 2);
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); };
  const std::string s{lower(suffix[0]), lower(suffix[1])};
  if (s != "st" && s != "nd" && s != "rd" && s != "th") return false;
  return all_of_bytes(token.substr(0, token.size() - 2), is_ascii_digit);
}

bool is_version(std::string_view token) {
  return token.size() >= 2 && (token[0] == 'v' || token[0] == 'V') && is_ascii_digit(token[1]);
}

// Only the text after the last dot counts, and its length is measured in bytes: "report2.pdf"
// passes, "a1.b2" does not.
bool is_file_name(std::string_view token) {
  const std::size_t dot = token.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = token.substr(dot + 1);
  if (extension.size() < 2 || extension.size() > 4) return false;
  for (std::size_t pos = 0, len = 0; pos < extension.size(); pos += len) {
    if (!unicode::is_alphabetic(unicode::decode(extension, pos, len))) return false;
  }
  return true;
}

// The euro and pound signs are several UTF-8 bytes, so the rest is taken after the sign's full
// byte length. For example, "$1,200.50" is an amount.
bool is_amount(std::string_view token) {
  for (const std::string_view sign : {"$", "€", "£"}) {
    if (token.starts_with(sign)) {
      return all_of_bytes(token.substr(sign.size()), [](char c) { return is_ascii_digit(c) || c == ',' || c == '.'; });
    }
  }
  return false;
}

bool is_percentage(std::string_view token) {
  return token.ends_with('%') &&
         all_of_bytes(token.substr(0, token.size() - 1), [](char c) { return is_ascii_digit(c) || c == '.'; });
}

// ORing with 0x20 folds ASCII uppercase into lowercase, so one range test covers both cases.
bool is_ascii_letters(std::string_view token) {
  for (const char c : token) {
    if ((c | 0x20) < 'a' || (c | 0x20) > 'z') return false;
  }
  return true;
}

// Whether the character at `pos` is white space; `len` gets its length. ASCII is answered here.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    len = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  return is_white_space(unicode::decode(text, pos, len));
}

}  // namespace

bool is_sensitive_code(std::string_view token) {
  // Most words are plain ASCII words: no digit and no symbol, so none of the tests can fire.
  if (token.size() < 4 || is_ascii_letters(token)) return false;
  // A bracketed token such as an earlier [REDACTED_ID] is kept, so redacted text is not redacted
  // again.
  if (token.starts_with('[') && token.ends_with(']')) return false;
  if (token.find("://") != std::string_view::npos || token.find("www.") != std::string_view::npos ||
      token.find('@') != std::string_view::npos) {
    return false;
  }
  const TokenTraits t = traits_of(token);
  // All-digit tokens need 8 or more digits or a leading zero: "01234" and "12345678" qualify,
  // "20231" does not. Digit groups joined by - or _ need 6 digits: "123-456" qualifies, "12-34"
  // does not.
  if (t.all_digit) {
    if (token.size() >= 8 || token.starts_with('0')) return true;
  } else if (t.digit_dash && t.digit_count >= 6) {
    return true;
  }
  if (t.letters && t.digits) {
    if (is_ordinal(token) || is_version(token) || is_file_name(token)) return false;
    // "AB12X" qualifies through two digits, "Ab1cde" through length and lowercase. "A1B2" does
    // not, since its length is 4 and it has no symbol.
    if (t.upper) { return (token.size() != 4 && t.digit_count >= 2) || (token.size() >= 6 && t.lower) || t.symbol; }
    // Without uppercase, "abc123" is kept and "abcd1234" is redacted.
    return token.size() >= 8 || t.symbol;
  }
  // This is reached only by tokens lacking letters or lacking digits. A symbol beside either, as
  // in "abc#def", makes a code unless the token is an amount or percentage such as "12.5%".
  if (!(t.symbol && (t.letters || t.digits))) return false;
  return !is_amount(token) && !is_percentage(token);
}

std::string redact_sensitive_codes(std::string_view text, std::vector<PiiReplacement>& records) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Copy white space as it stands, then take the word that follows it.
    std::size_t word_start = pos;
    for (std::size_t len = 0; word_start < text.size(); word_start += len) {
      if (!is_space_at(text, word_start, len)) break;
    }
    out.append(text.substr(pos, word_start - pos));
    // Text that ends in white space stops here, after that white space is copied.
    if (word_start >= text.size()) break;
    std::size_t word_end = word_start;
    for (std::size_t len = 0; word_end < text.size(); word_end += len) {
      if (is_space_at(text, word_end, len)) break;
    }
    const std::string_view word = text.substr(word_start, word_end - word_start);
    pos = word_end;

    // lead is clamped, so an all-punctuation word leaves an empty token, which is_sensitive_code
    // rejects by length. For example, "(AB12X)." gives the token AB12X.
    const std::size_t lead = std::min(word.find_first_not_of(kLeadingStrip), word.size());
    std::string_view token = word.substr(lead);
    const std::size_t last = token.find_last_not_of(kTrailingStrip);
    token = token.substr(0, last == std::string_view::npos ? 0 : last + 1);
    if (!is_sensitive_code(token)) {
      out.append(word);
      continue;
    }
    // The prefix and suffix are cut from the word itself, so the stripped punctuation survives
    // exactly around the placeholder.
    out.append(word.substr(0, lead));
    out.append(kRedacted);
    out.append(word.substr(lead + token.size()));
    records.push_back(PiiReplacement{std::string(token), std::string(kRedacted), "SENSITIVE_CODE", 0, 0});
  }
  return out;
}

}  // namespace pellucor::pipeline
