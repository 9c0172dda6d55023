/*
 * Turns a stream of IMAP bytes, fed in arbitrary chunks, into one parsed response at a time.
 * ResponseParser gathers a frame, made of a line plus any literals announced by "{n}" at line ends
 * and the lines that follow them. Line text is kept in `text_` and literal bytes in separate
 * strings, with each literal's position recorded. A literal that would exceed the byte budget is
 * read and discarded. Once a line ends without a literal, a Cursor walks the whole frame, taking
 * literals in order and dispatching to the FETCH, LIST and SEARCH readers or building a status or
 * continuation response. After any error the parser refuses all further input.
 */
#include "mail/imap/parser.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pellucor::mail::imap {
namespace {

// The parser's error texts, in one place.
AppError line_too_long(std::size_t max) {
  // The limit is shown in the message, for example "response line exceeds 16777216 bytes".
  return AppError::imap("response line exceeds " + std::to_string(max) + " bytes");
}
AppError malformed(std::string_view what) { return AppError::imap("malformed response: " + std::string(what)); }

// ASCII-only case folding; bytes at or above 0x80 must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Adding 32 maps 'A'..'Z' to 'a'..'z' in ASCII.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Status words match in any case, so "ok" and "Ok" both give Status::Ok.
std::optional<Status> status_from_word(std::string_view word) {
  if (equals_ignore_case(word, "OK")) return Status::Ok;
  if (equals_ignore_case(word, "NO")) return Status::No;
  if (equals_ignore_case(word, "BAD")) return Status::Bad;
  if (equals_ignore_case(word, "BYE")) return Status::Bye;
  if (equals_ignore_case(word, "PREAUTH")) return Status::Preauth;
  return std::nullopt;
}

// Continuation requests and status responses carry free text, where "{5}" at the end of a line
// is prose and not a literal; every other response may carry literals.
bool may_carry_literals(std::string_view first_line) {
  // A line starting with '+' is a continuation request, which never carries a literal.
  if (!first_line.empty() && first_line[0] == '+') return false;
  const auto space = first_line.find(' ');
  // A line with no space has no second word to test, so it is treated as able to carry literals.
  if (space == std::string_view::npos) return true;
  // Checks the second word. For "* OK text {5}" or "A1 NO text {3}" that word is a status, so no
  // literals; for "* 3 FETCH (...)" it is "3", so literals are allowed.
  std::string_view word = first_line.substr(space + 1);
  word = word.substr(0, word.find(' '));
  return !status_from_word(word).has_value();
}

// The announced size of a literal that ends this line ("{123}" or the non-synchronising
// "{123+}"), or nullopt when the line does not end in one.
std::optional<std::uint64_t> trailing_literal_size(std::string_view line) {
  // "{123+}" loses its '}' and then its '+', leaving the three digits of "{123"; the '{' before
  // them gives 123. "x{}" has no digits, and "12}" has no '{', so neither is a literal.
  if (line.empty() || line.back() != '}') return std::nullopt;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '+') line.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[line.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '{') return std::nullopt;
  // Up to 19 digits always fit in 64 bits. Longer counts are reported as the maximum, which every
  // budget rejects, so the bytes are dropped rather than the value overflowing.
  if (digits > 19) return std::numeric_limits<std::uint64_t>::max();  // above every limit
  std::uint64_t n = 0;
  for (char c : line.substr(line.size() - digits)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// Reads one response's text, taking literals in order where "{n}" stands at a literal's
// position. Every method either advances or fails; nothing recurses on input depth.
class Cursor {
 public:
  // Holds references to the parser's literal vectors, so a Cursor must not outlive the frame it
  // was built for.
  Cursor(std::string_view text, std::vector<std::optional<std::string>>& literals,
         const std::vector<std::size_t>& literal_positions)
      : text_(text), literals_(literals), literal_positions_(literal_positions) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // peek gives '\0' at the end; eat also tests at_end, so eat('\0') never matches past the text.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  // The min keeps substr in range even if pos_ has been pushed to the very end.
  std::string_view rest() const { return text_.substr(std::min(pos_, text_.size())); }

  Result<void> expect(char c, std::string_view what) {
    if (!eat(c)) return fail(malformed(what));
    return {};
  }

  // A run of characters up to a space, a parenthesis, a quote, a brace or the end.
  std::string_view atom() {
    // Control bytes and DEL end an atom as well; an empty result means the next byte is a
    // delimiter or the text ended.
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || static_cast<unsigned char>(c) < 0x20 ||
          c == 0x7F) {
        break;
      }
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  // Each digit is checked against the 32-bit maximum before the next one is added, so the 64-bit
  // total can never overflow. Zero and an empty run are rejected, while leading zeros are
  // accepted: "007" gives 7.
  Result<std::uint32_t> nz_number(std::string_view what) {
    const std::size_t start = pos_;
    std::uint64_t n = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      n = n * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      if (n > std::numeric_limits<std::uint32_t>::max()) return fail(malformed(std::string(what) + " out of range"));
      ++pos_;
    }
    if (pos_ == start || n == 0) return fail(malformed("expected " + std::string(what)));
    return static_cast<std::uint32_t>(n);
  }

  // string = quoted / literal; nullopt value for NIL. `dropped` reports a dropped literal.
  Result<std::optional<std::string>> nstring(std::string_view what, bool& dropped) {
    dropped = false;
    // Any other atom is consumed before the failure is reported; NIL matches in any case.
    if (peek() == '"') return quoted_string();
    if (peek() == '{') return literal(dropped);
    if (equals_ignore_case(atom(), "NIL")) return std::optional<std::string>();
    return fail(malformed("expected " + std::string(what)));
  }

  // astring: an atom, or a string as above.
  Result<std::optional<std::string>> astring(std::string_view what, bool& dropped) {
    dropped = false;
    if (peek() == '"') return quoted_string();
    if (peek() == '{') return literal(dropped);
    const std::string_view a = atom();
    // An empty atom means no value stands here at all.
    if (a.empty()) return fail(malformed("expected " + std::string(what)));
    return std::optional<std::string>(std::string(a));
  }

  // Skips one value: an atom or number, a string, or a parenthesised list of values.
  Result<void> skip_value() {
    // Nesting is tracked with a counter instead of recursion. For "(A (B C))", depth rises to 2
    // and returns when it falls back to 0. At depth 0 a single atom or string is the whole value.
    std::size_t depth = 0;
    for (;;) {
      const char c = peek();
      if (at_end()) return fail(malformed("unexpected end of a value"));
      if (c == '(') {
        ++pos_;
        ++depth;
        continue;
      }
      if (c == ')') {
        if (depth == 0) return fail(malformed("unexpected ')'"));
        ++pos_;
        if (--depth == 0) return {};
        continue;
      }
      if (c == ' ' && depth > 0) {
        ++pos_;
        continue;
      }
      if (c == '"') {
        auto q = quoted_string();
        if (!q) return fail(std::move(q).error());
      } else if (c == '{') {
        bool dropped = false;
        auto l = literal(dropped);
        if (!l) return fail(std::move(l).error());
      } else if (atom_with_brackets().empty()) {
        return fail(malformed("expected a value"));
      }
      // At the top level one non-list value is complete; inside a list the loop moves on to the
      // next element.
      if (depth == 0) return {};
    }
  }

  // A FETCH item name such as RFC822, UID or BODY[HEADER.FIELDS (FROM)]<0>.
  std::string_view item_name() {
    // A bracket section is skipped up to its ']', so the spaces and parentheses in
    // "BODY[HEADER.FIELDS (FROM)]" stay in the name. '<' and '>' are not delimiters, so a "<0>"
    // suffix is kept too. An unclosed '[' takes the rest of the text.
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == '[') {
        const auto close = text_.find(']', pos_);
        if (close == std::string_view::npos) {
          pos_ = text_.size();
          break;
        }
        pos_ = close + 1;
        continue;
      }
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{') break;
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  // Lets skip_value pass over atoms that hold a bracket section as a single value.
  std::string_view atom_with_brackets() { return item_name(); }

  // Only a quote or a backslash may follow a backslash. Unescaped runs are copied whole between
  // the stops found by find_first_of.
  Result<std::optional<std::string>> quoted_string() {
    ++pos_;  // opening quote
    std::string value;
    for (;;) {
      const auto stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) return fail(malformed("unterminated quoted string"));
      value.append(text_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (text_[stop] == '"') return std::optional<std::string>(std::move(value));
      if (at_end() || (text_[pos_] != '"' && text_[pos_] != '\\')) {
        return fail(malformed("invalid escape in quoted string"));
      }
      value += text_[pos_++];
    }
  }

  // A '{' is taken as a literal only if its '}' ends exactly where the next recorded literal
  // begins. This ties literals, in order, to the line ends where the parser actually read them.
  Result<std::optional<std::string>> literal(bool& dropped) {
    const auto close = text_.find('}', pos_);
    if (close == std::string_view::npos || next_literal_ >= literal_positions_.size() ||
        close + 1 != literal_positions_[next_literal_]) {
      return fail(malformed("'{' where no literal follows"));
    }
    pos_ = close + 1;
    auto& value = literals_[next_literal_++];
    // A dropped literal, one that was over budget, yields no value; the caller learns this through
    // `dropped`.
    dropped = !value.has_value();
    if (dropped) return std::optional<std::string>();
    // The literal's bytes are moved out, so each stored literal can be taken once.
    return std::optional<std::string>(std::move(*value));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::optional<std::string>>& literals_;
  const std::vector<std::size_t>& literal_positions_;
  // Index of the next literal to take, which advances in step with literal_positions_.
  std::size_t next_literal_ = 0;
};

// Each number follows a space, so "* SEARCH 2 5" gives [2, 5]. A trailing space ends the loop
// cleanly, and a zero or out-of-range number fails the whole response.
Result<Response> parse_search(Cursor& c) {
  SearchResponse search;
  while (!c.at_end()) {
    if (auto r = c.expect(' ', "expected a space in SEARCH"); !r) return fail(std::move(r).error());
    if (c.at_end()) break;
    if (c.peek() == '(') {  // a trailing (MODSEQ n) of CONDSTORE servers
      if (auto r = c.skip_value(); !r) return fail(std::move(r).error());
      continue;
    }
    auto n = c.nz_number("a message number in SEARCH");
    if (!n) return fail(std::move(n).error());
    search.numbers.push_back(*n);
  }
  return Response(std::move(search));
}

// Reads "(attributes) delimiter mailbox". The delimiter may be NIL or a string and is checked but
// not kept.
Result<Response> parse_list(Cursor& c) {
  ListResponse list;
  if (auto r = c.expect(' ', "expected a space after LIST"); !r) return fail(std::move(r).error());
  if (auto r = c.expect('(', "expected '(' of LIST attributes"); !r) return fail(std::move(r).error());
  while (!c.eat(')')) {
    if (!list.attributes.empty()) {
      if (auto r = c.expect(' ', "expected a space between LIST attributes"); !r) return fail(std::move(r).error());
    }
    const std::string_view attribute = c.atom();
    if (attribute.empty()) return fail(malformed("expected a LIST attribute"));
    // Attribute atoms keep their backslash, as in "\HasNoChildren".
    list.attributes.emplace_back(attribute);
  }
  if (auto r = c.expect(' ', "expected a space before the LIST delimiter"); !r) return fail(std::move(r).error());
  bool dropped = false;
  if (auto delimiter = c.nstring("the LIST delimiter", dropped); !delimiter) return fail(std::move(delimiter).error());
  if (auto r = c.expect(' ', "expected a space before the LIST mailbox"); !r) return fail(std::move(r).error());
  // astring resets `dropped`, so the flag set while reading the delimiter does not leak into the
  // name.
  auto name = c.astring("the LIST mailbox", dropped);
  if (!name) return fail(std::move(name).error());
  list.is_name_dropped = dropped;
  // When the name's literal was dropped, `name` keeps its default value and only is_name_dropped
  // tells the caller.
  if (name->has_value()) list.name = std::move(**name);
  // RFC 5258 extended data may follow; it does not matter here.
  return Response(std::move(list));
}

// Only RFC822 is kept; every other item is read past with skip_value. If RFC822 appears twice, the
// last one wins.
Result<Response> parse_fetch(Cursor& c, std::uint32_t sequence) {
  FetchResponse fetch;
  fetch.sequence = sequence;
  if (auto r = c.expect(' ', "expected a space after FETCH"); !r) return fail(std::move(r).error());
  if (auto r = c.expect('(', "expected '(' of FETCH data"); !r) return fail(std::move(r).error());
  bool is_first = true;
  while (!c.eat(')')) {
    if (!is_first) {
      if (auto r = c.expect(' ', "expected a space between FETCH items"); !r) return fail(std::move(r).error());
    }
    is_first = false;
    const std::string_view item = c.item_name();
    if (item.empty()) return fail(malformed("expected a FETCH item name"));
    if (auto r = c.expect(' ', "expected a space after a FETCH item name"); !r) return fail(std::move(r).error());
    if (equals_ignore_case(item, "RFC822")) {
      bool dropped = false;
      auto data = c.nstring("RFC822 data", dropped);
      if (!data) return fail(std::move(data).error());
      fetch.rfc822 = std::move(*data);
      fetch.is_rfc822_dropped = dropped;
    } else if (auto r = c.skip_value(); !r) {
      return fail(std::move(r).error());
    }
  }
  return Response(std::move(fetch));
}

// Numbered responses other than FETCH, such as EXISTS, come back as OtherResponse without the
// number being checked.
Result<Response> parse_untagged(Cursor& c) {
  if (auto r = c.expect(' ', "expected a space after '*'"); !r) return fail(std::move(r).error());
  if (is_digit(c.peek())) {
    const std::string_view number = c.atom();
    if (!c.eat(' ')) return fail(malformed("expected a space after a message number"));
    const std::string_view word = c.atom();
    if (!equals_ignore_case(word, "FETCH")) return Response(OtherResponse{});  // EXISTS, EXPUNGE, RECENT
    std::uint64_t n = 0;
    // The number is checked digit by digit against the 32-bit range, the same way nz_number does
    // it.
    for (char ch : number) {
      if (!is_digit(ch)) return fail(malformed("expected a message number in FETCH"));
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
      if (n > std::numeric_limits<std::uint32_t>::max())
        return fail(malformed("a message number in FETCH out of range"));
    }
    if (n == 0) return fail(malformed("expected a message number in FETCH"));
    return parse_fetch(c, static_cast<std::uint32_t>(n));
  }
  const std::string_view word = c.atom();
  if (const auto status = status_from_word(word)) {
    // The space is optional, so a bare "* OK" gives an empty text; the text keeps any bracketed
    // response code.
    c.eat(' ');
    return Response(StatusResponse{"", *status, std::string(c.rest())});
  }
  if (equals_ignore_case(word, "SEARCH")) return parse_search(c);
  if (equals_ignore_case(word, "LIST")) return parse_list(c);
  if (word.empty()) return fail(malformed("expected a response name after '*'"));
  return Response(OtherResponse{});
}

// The first byte decides the kind of response: '+' is a continuation, '*' is untagged, and
// anything else must be a tag.
Result<Response> parse_response(Cursor& c) {
  if (c.eat('+')) {
    c.eat(' ');
    return Response(ContinuationRequest{std::string(c.rest())});
  }
  if (c.eat('*')) return parse_untagged(c);
  const std::string_view tag = c.atom();
  if (tag.empty()) return fail(malformed("expected a tag, '*' or '+'"));
  if (!c.eat(' ')) return fail(malformed("expected a space after the tag"));
  const auto status = status_from_word(c.atom());
  // BYE and PREAUTH are only allowed untagged, so as a tagged status they make the response
  // malformed.
  if (!status || *status == Status::Bye || *status == Status::Preauth) {
    return fail(malformed("expected OK, NO or BAD after the tag"));
  }
  c.eat(' ');
  return Response(StatusResponse{std::string(tag), *status, std::string(c.rest())});
}

}  // namespace

// "?" covers any value outside the listed enumerators.
std::string_view status_name(Status status) {
  switch (status) {
    case Status::Ok: return "OK";
    case Status::No: return "NO";
    case Status::Bad: return "BAD";
    case Status::Bye: return "BYE";
    case Status::Preauth: return "PREAUTH";
  }
  return "?";
}

ResponseParser::ResponseParser(ParserLimits limits) : limits_(limits) {}

// Clears only the per-frame state. The limits, the failed flag and the in-literal state are not
// reset; the in-literal state is already clear whenever a frame finishes.
void ResponseParser::reset_frame() {
  text_.clear();
  segment_start_ = 0;
  literals_.clear();
  literal_positions_.clear();
  literal_bytes_ = 0;
}

// Takes bytes off the front of `input` and returns as soon as one response completes, leaving the
// rest in `input`. An empty optional means every byte was used and the response is still
// unfinished, with its state kept for the next call.
Result<std::optional<Response>> ResponseParser::next(std::string_view& input) {
  // After an error the stream position is unknown, so every later call fails.
  if (is_failed_) return fail(malformed("parser used after an error"));
  while (!input.empty()) {
    if (is_in_literal_) {
      // Literal bytes are taken raw, CR LF included. For a dropped literal the count still runs
      // down, but nothing is stored.
      const std::size_t n = std::min(literal_remaining_, input.size());
      if (literals_.back()) literals_.back()->append(input.data(), n);
      input.remove_prefix(n);
      literal_remaining_ -= n;
      if (literal_remaining_ == 0) is_in_literal_ = false;
      continue;
    }
    auto line_done = take_line_bytes(input);
    if (!line_done) {
      is_failed_ = true;
      return fail(std::move(line_done).error());
    }
    if (!*line_done) continue;
    auto response = finish_line();
    if (!response) is_failed_ = true;
    // An empty optional from finish_line means a literal starts, so the loop keeps reading.
    if (!response || response->has_value()) return response;
  }
  return std::optional<Response>();
}

// Appends input up to the end of the line; true once the line (without CR LF) is complete.
Result<bool> ResponseParser::take_line_bytes(std::string_view& input) {
  // The limit applies to all the line text of the frame, not counting literals. One extra byte is
  // allowed so a CR before the LF fits: with a limit of 10, "0123456789" followed by CR is taken
  // and the CR is then stripped.
  const auto lf = input.find('\n');
  const std::size_t take = lf == std::string_view::npos ? input.size() : lf;
  if (text_.size() + take > limits_.max_line_bytes + 1) return fail(line_too_long(limits_.max_line_bytes));
  text_.append(input.data(), take);
  if (lf == std::string_view::npos) {
    input.remove_prefix(take);
    return false;
  }
  input.remove_prefix(take + 1);
  // Only a CR inside the current line is stripped, never a byte of an earlier segment.
  if (text_.size() > segment_start_ && text_.back() == '\r') text_.pop_back();
  // A line still above the limit after the CR is gone fails here.
  if (text_.size() > limits_.max_line_bytes) return fail(line_too_long(limits_.max_line_bytes));
  return true;
}

Result<std::optional<Response>> ResponseParser::finish_line() {
  const std::string_view line = std::string_view(text_).substr(segment_start_);
  // Whether literals count is decided on the frame's first line and kept for the lines that follow
  // a literal.
  if (segment_start_ == 0) is_literal_frame_ = may_carry_literals(line);
  if (is_literal_frame_) {
    if (const auto size = trailing_literal_size(line)) {
      // Checked against the limits before anything is reserved for it.
      const bool is_kept = *size <= limits_.max_literal_bytes - literal_bytes_;
      std::optional<std::string> literal;
      if (is_kept) {
        literal.emplace();
        literal->reserve(static_cast<std::size_t>(*size));
        literal_bytes_ += static_cast<std::size_t>(*size);
      }
      literals_.push_back(std::move(literal));
      // The literal's position is just past its '}', which is exactly what Cursor::literal checks.
      literal_positions_.push_back(text_.size());
      // Clamped so the count fits size_t on targets where size_t is narrower than 64 bits.
      literal_remaining_ =
          static_cast<std::size_t>(std::min<std::uint64_t>(*size, std::numeric_limits<std::size_t>::max()));
      // "{0}" has no bytes to read, so the next line follows at once.
      is_in_literal_ = literal_remaining_ > 0;
      // Literal bytes are not put into text_, so the next line's segment starts at the current
      // end.
      segment_start_ = text_.size();
      return std::optional<Response>();
    }
  }
  Cursor cursor(text_, literals_, literal_positions_);
  auto response = parse_response(cursor);
  // The frame is cleared whether parsing succeeded or not, which the Cursor allows because it is
  // done with it by now.
  reset_frame();
  if (!response) return fail(std::move(response).error());
  return std::optional<Response>(std::move(*response));
}

// Returns nullopt for NUL, CR, LF or any byte at or above 0x80, which cannot go inside a quoted
// string. Quote and backslash get a backslash, so a"b becomes "a\"b".
std::optional<std::string> to_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b == '\r' || b == '\n' || b >= 0x80) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace pellucor::mail::imap
