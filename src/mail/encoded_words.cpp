/*
 * Rewrites header text so that each run of adjacent encoded words sharing a charset becomes one
 * base64 encoded word. join_encoded_words scans for "=?" and asks word_at to parse a complete word
 * there. It then extends the run past white space for as long as the next word parses and
 * same_charset matches it to the first word. A run of two or more is decoded word by word into one
 * byte string by append_decoded, then re-encoded. Text between runs, lone words and anything that
 * does not parse are copied unchanged up to the `copied` cursor.
 */
#include "mail/encoded_words.h"

#include <optional>
#include <vector>

#include "base/base64.h"

namespace pellucor::mail {
namespace {

// All views point into the scanned text and are valid only while that text lives.
struct EncodedWord {
  std::size_t begin;  // of "=?"
  std::size_t end;    // just past "?="
  std::string_view charset;
  char encoding;  // 'B' or 'Q'
  std::string_view payload;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The encoded word starting at `at` ("=?charset?B|Q?payload?="), if one does.
std::optional<EncodedWord> word_at(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "=?") return std::nullopt;
  const std::size_t charset_begin = at + 2;
  const std::size_t q1 = text.find('?', charset_begin);
  // An empty charset is refused, and q1 + 2 must lie inside the text so the encoding letter and
  // the '?' after it can be read.
  if (q1 == std::string_view::npos || q1 == charset_begin || q1 + 2 >= text.size()) return std::nullopt;
  const char encoding = upper(text[q1 + 1]);
  if ((encoding != 'B' && encoding != 'Q') || text[q1 + 2] != '?') return std::nullopt;
  const std::size_t payload_begin = q1 + 3;
  const std::size_t q3 = text.find('?', payload_begin);
  // Only the first '?' after the payload is considered: if '=' does not follow it, the word is
  // refused rather than searched further.
  if (q3 == std::string_view::npos || q3 + 1 >= text.size() || text[q3 + 1] != '=') return std::nullopt;
  const std::string_view charset = text.substr(charset_begin, q1 - charset_begin);
  const std::string_view payload = text.substr(payload_begin, q3 - payload_begin);
  // A charset or payload holding white space makes the span not count as a word.
  for (char c : charset) {
    if (is_space(c)) return std::nullopt;
  }
  for (char c : payload) {
    if (is_space(c)) return std::nullopt;
  }
  return EncodedWord{at, q3 + 2, charset, encoding, payload};
}

// Without '*', find gives npos and substr keeps the whole charset.
std::string_view charset_name(std::string_view charset) {
  return charset.substr(0, charset.find('*'));  // RFC 2231 "charset*language"
}

bool same_charset(std::string_view a, std::string_view b) {
  a = charset_name(a);
  b = charset_name(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leniently, as mail decoders are: base64 stops at its padding and skips foreign bytes; in Q an
// "=" without two hex digits stays as it is.
void append_decoded(const EncodedWord& word, std::string& out) {
  if (word.encoding == 'B') {
    unsigned bits = 0;
    int count = 0;
    for (char c : word.payload) {
      // Padding ends the payload; any bytes after it in this word are ignored.
      if (c == '=') break;
      const int v = base64_value(c);
      if (v < 0) continue;
      // Each character adds 6 bits, and once 8 are held the top 8 are emitted while `count` keeps
      // the rest. E.g. "YWI": Y=24 and W=22 make 12 bits and emit 0x61 with 4 left; I=8 makes 10
      // bits and emits 0x62 with 2 left. The & 0xFF masks off older bits.
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out.push_back(static_cast<char>((bits >> count) & 0xFF));
      }
    }
    return;
  }
  const std::string_view p = word.payload;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '_') {
      out.push_back(' ');
    } else if (p[i] == '=' && i + 2 < p.size() && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
}

}  // namespace

bool may_hold_encoded_words(std::string_view text) { return text.find("=?") != std::string_view::npos; }

std::string join_encoded_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this position is in `out`
  std::size_t at = text.find("=?");
  while (at != std::string_view::npos) {
    std::optional<EncodedWord> first = word_at(text, at);
    if (!first) {
      // Not a word here, so the search restarts one byte on; in "=?=?UTF-8?Q?x?=" the second start
      // is still found.
      at = text.find("=?", at + 1);
      continue;
    }
    std::vector<EncodedWord> run{*first};
    for (;;) {
      std::size_t next = run.back().end;
      while (next < text.size() && is_space(text[next])) ++next;
      std::optional<EncodedWord> word = word_at(text, next);
      // Only white space may separate the words; any other text, or another charset, ends the run.
      if (!word || !same_charset(word->charset, first->charset)) break;
      run.push_back(*word);
    }
    // A single word is left alone; its bytes go out later with the surrounding text.
    if (run.size() > 1) {
      std::string bytes;
      for (const EncodedWord& word : run) append_decoded(word, bytes);
      out.append(text.substr(copied, first->begin - copied));
      out += "=?";
      // The joined word is named with the first word's charset spelling, language suffix included.
      out.append(first->charset);
      out += "?B?";
      out += base64_encode(bytes);
      out += "?=";
      copied = run.back().end;
    }
    // Searching resumes after the whole run, so none of its words is looked at again.
    at = text.find("=?", run.back().end);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace pellucor::mail
