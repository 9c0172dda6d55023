// What nlohmann's lexer is given when the strict reader (json_reader.h) reads a text, and how its
// positions map back to that text. The lexer cannot be given every text as it stands:
//   - two kinds of valid literal make it fail outright: a number beyond the range of a double
//     (1e999, a 400-digit integer) and a string holding a lone surrogate escape. LexerText
//     replaces each by a harmless literal of the same length ("0" and spaces; U+FFFD escapes)
//     and lists where, so the reader fails only when such a literal reaches a field. A number is
//     scanned exactly as the lexer scans one, so only a whole valid token is ever replaced and a
//     malformed one (1e999e, 01e999) stays as malformed as it was;
//   - a NUL byte outside a string is the end of the input to it; LexerText notes the first;
//   - it keeps every byte it read since the last string or number token, white space included,
//     and quotes them all in an error's description (eight bytes per control character). The
//     LexerFeed iterators hand it a run of white space outside strings only up to its second
//     byte (the lexer is then skipping white space and never steps back) and count the rest;
//   - it holds each string twice while reading it (decoded, and as read). A string whose value
//     nobody reads (say so through LexerFeedState::string_unread) is handed over without its
//     characters when they need no decoding and the lexer would accept them (no escape, no
//     control character, well-formed UTF-8); the lexer then reads "" and the rest is counted.
// Scanning stops at a malformed number or a NUL byte outside a string: the lexer stops there, so
// nothing after it can matter.
// The copy may hold a secret (a password argument), so it is wiped when dropped.
// Not thread-safe: one LexerText and one LexerFeedState per read.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellucor::json_detail {

// A literal that was replaced.
struct Unreadable {
  std::size_t end;        // where the replacement ends for the lexer
  std::size_t token_end;  // where the literal ends in the caller's text
  std::size_t error_at;   // where the lexer would have stopped on the literal
  std::string_view message;
};

// The end of the number token that starts at `at`, as the lexer reads it:
//   -? (0 | [1-9][0-9]*) (\.[0-9]+)? ([eE][+-]?[0-9]+)?
// ending at the first character that does not continue it; nothing when the lexer fails inside.
std::optional<std::size_t> number_token_end(std::string_view text, std::size_t at);

class LexerText {
 public:
  explicit LexerText(std::string_view text);
  ~LexerText();
  LexerText(const LexerText&) = delete;
  LexerText& operator=(const LexerText&) = delete;

  // The caller's text, and the text the lexer reads (the same, or a copy with replacements).
  std::string_view original() const { return original_; }
  std::string_view text() const { return copied_ ? std::string_view(copy_) : original_; }
  // The replaced literals, in text order.
  std::span<const Unreadable> unreadable() const { return unreadable_; }
  // The first NUL byte outside a string, if the lexer would reach it.
  std::optional<std::size_t> nul_at() const { return nul_at_; }

 private:
  std::size_t scan_string(std::size_t open);
  void replace(std::size_t at, std::string_view with);

  std::string_view original_;
  std::string copy_;
  bool copied_ = false;
  std::vector<Unreadable> unreadable_;
  std::optional<std::size_t> nul_at_;
};

// Where the lexer has read to, shared by the two iterators of one read.
struct LexerFeedState {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* furthest = nullptr;  // past the last byte handed out and the white space skipped after it
  std::size_t skipped = 0;         // white space never handed out
  bool in_string = false;
  bool escaped = false;      // in a string, just after a backslash
  bool after_blank = false;  // the last byte handed out was white space outside a string
  // Asked at each string's opening quote: whether its value goes unread.
  bool (*string_unread)(const void* context) = nullptr;
  const void* context = nullptr;

  // The offset in the text of a position the lexer counts in bytes it was given.
  std::size_t offset(std::size_t lexer_position) const { return lexer_position + skipped; }
  std::size_t furthest_offset() const { return static_cast<std::size_t>(furthest - begin); }
};

// Feeds the lexer byte by byte (see the top of this header).
class LexerFeed {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  LexerFeed(const char* p, LexerFeedState* state) : p_(p), state_(state) {}
  reference operator*() const { return *p_; }
  // Called for every byte, so the common path stays inline.
  LexerFeed& operator++() {
    LexerFeedState& s = *state_;
    const char c = *p_++;
    if (s.in_string) {
      if (s.escaped) {
        s.escaped = false;
      } else if (c == '\\') {
        s.escaped = true;
      } else if (c == '"') {
        s.in_string = false;
      }
    } else if (c == '"') {
      s.in_string = true;
      s.after_blank = false;
      if (s.string_unread && s.string_unread(s.context)) skip_plain_characters();
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Two blanks in a row outside a string: the lexer is skipping white space, reads on to the
      // end of the run and never steps back into it.
      if (s.after_blank) skip_blanks();
      s.after_blank = true;
    } else {
      s.after_blank = false;
    }
    s.furthest = p_;
    return *this;
  }
  LexerFeed operator++(int) {
    LexerFeed old = *this;
    ++*this;
    return old;
  }
  bool operator==(const LexerFeed& other) const { return p_ == other.p_; }

 private:
  void skip_blanks();
  void skip_plain_characters();

  const char* p_;
  LexerFeedState* state_;
};

}  // namespace pellucor::json_detail
