#include "pipeline/regex_translate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/unicode.h"

namespace pellucor::pipeline {
namespace {

// PCRE2's own UCP classes differ from the Unicode definitions the rules rely on (its \s takes
// U+180E, which is not White_Space; its \w leaves out combining marks and takes No), so the
// shorthands are spelt out as property classes before the engine sees them.
constexpr std::string_view kWordChars = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kWhiteSpace = "\\p{White_Space}";
constexpr std::string_view kNotWhiteSpace = "\\P{White_Space}";
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";

std::string word_class() { return "[" + std::string(kWordChars) + "]"; }

// What the character an item matches is known to be, as far as a word boundary cares.
enum class Side : std::uint8_t { Unknown, Word, NonWord };

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_metachar(char c) {
  return c == '\\' || c == '^' || c == '$' || c == '.' || c == '[' || c == '|' || c == '(' || c == ')' || c == '?' ||
         c == '*' || c == '+' || c == '{';
}

// A bracket class made only of ASCII letters and digits and ranges within one of the kinds
// 0-9, A-Z, a-z (and \d), such as [0-9], [A-Z], [a-zA-Z], [A-Z0-9]: every member is a word
// character, under "(?i)" too. Anything else is Unknown. `end` gets the index after the ']'.
Side class_side(std::string_view p, std::size_t i, std::size_t& end) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') return Side::Unknown;
  bool any = false;
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '\\' && j + 1 < p.size() && p[j + 1] == 'd') {
      j += 2;
    } else if (is_ascii_alnum(p[j])) {
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        const char lo = p[j];
        const char hi = p[j + 2];
        const auto kind = [](char c) { return c <= '9' ? 0 : c <= 'Z' ? 1 : 2; };
        if (!is_ascii_alnum(hi) || kind(lo) != kind(hi) || lo > hi) return Side::Unknown;
        j += 3;
      } else {
        ++j;
      }
    } else {
      return Side::Unknown;
    }
    any = true;
  }
  if (j >= p.size() || !any) return Side::Unknown;
  end = j + 1;
  return Side::Word;
}

// The side of the single-character item starting at `i`, or Unknown when it is not one (a
// group, an anchor, the end); `end` gets the index after the item.
Side item_side(std::string_view p, std::size_t i, std::size_t& end) {
  if (i >= p.size()) return Side::Unknown;
  const char c = p[i];
  if (c == '[') return class_side(p, i, end);
  if (c == '\\') {
    if (i + 1 >= p.size()) return Side::Unknown;
    const char e = p[i + 1];
    end = i + 2;
    if (e == 'd' || e == 'w') return Side::Word;
    if (e == 's') return Side::NonWord;
    if (is_ascii_alnum(e)) return Side::Unknown;  // other escapes with meanings of their own
    if (static_cast<unsigned char>(e) >= 0x80) return Side::Unknown;
    return e == '_' ? Side::Word : Side::NonWord;  // an escaped ASCII punctuation character
  }
  if (is_metachar(c)) return Side::Unknown;
  std::size_t len = 0;
  const char32_t cp = unicode::decode(p, i, len);
  end = i + len;
  return unicode::is_word_char(cp) ? Side::Word : Side::NonWord;
}

// The end of the quantifier that starts at `j` (`j` itself when there is none), with a lazy or
// possessive mark; `optional` tells whether it allows zero repetitions.
std::size_t quantifier_end(std::string_view p, std::size_t j, bool& optional) {
  optional = false;
  if (j >= p.size()) return j;
  std::size_t k = j;
  if (p[k] == '?' || p[k] == '*') {
    optional = true;
    ++k;
  } else if (p[k] == '+') {
    ++k;
  } else if (p[k] == '{') {
    std::size_t m = k + 1;
    const std::size_t min_start = m;
    while (m < p.size() && p[m] >= '0' && p[m] <= '9') ++m;
    const std::string_view min_digits = p.substr(min_start, m - min_start);
    if (m < p.size() && p[m] == ',') {
      ++m;
      while (m < p.size() && p[m] >= '0' && p[m] <= '9') ++m;
    }
    if (min_digits.empty() || m >= p.size() || p[m] != '}') return j;  // a literal '{'
    optional = min_digits.find_first_not_of('0') == std::string_view::npos;
    k = m + 1;
  } else {
    return j;
  }
  if (k < p.size() && (p[k] == '?' || p[k] == '+')) ++k;
  return k;
}

Side combine(Side a, Side b) { return a == b ? a : Side::Unknown; }

// The index after the item at `i` (an escape, a class, a whole group or one character), its
// quantifier not included.
std::size_t skip_item(std::string_view p, std::size_t i) {
  const std::size_t n = p.size();
  const char c = p[i];
  if (c == '\\') {
    if (i + 1 >= n) return n;
    const char e = p[i + 1];
    if (e == 'Q') {
      const std::size_t close = p.find("\\E", i + 2);
      return close == std::string_view::npos ? n : close + 2;
    }
    if (std::string_view("pPxoNgk").find(e) != std::string_view::npos && i + 2 < n && p[i + 2] == '{') {
      const std::size_t close = p.find('}', i + 2);
      return close == std::string_view::npos ? n : close + 1;
    }
    if ((e == 'p' || e == 'P' || e == 'c') && i + 2 < n) return i + 3;
    std::size_t len = 0;
    unicode::decode(p, i + 1, len);
    return i + 1 + len;
  }
  if (c == '[') {
    std::size_t j = i + 1;
    if (j < n && p[j] == '^') ++j;
    if (j < n && p[j] == ']') ++j;
    while (j < n && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
    return std::min(n, j + 1);
  }
  if (c == '(') {
    std::size_t j = i + 1;
    while (j < n && p[j] != ')') j = skip_item(p, j);
    return std::min(n, j + 1);
  }
  std::size_t len = 0;
  unicode::decode(p, i, len);
  return i + len;
}

Side alternatives_first_side(std::string_view p, std::size_t i, int depth);

// The side of the first character that the items from `i` to the end of their alternative
// must match: Unknown when it can be of either side, or when they may match nothing.
Side sequence_first_side(std::string_view p, std::size_t i, int depth) {
  bool seen = false;
  Side acc = Side::Unknown;
  while (i < p.size() && p[i] != ')' && p[i] != '|') {
    Side side = Side::Unknown;
    std::size_t end = i;
    if (p[i] == '(') {
      if (p.substr(i, 3) == "(?:") {
        side = alternatives_first_side(p, i + 3, depth + 1);
      } else if (i + 1 < p.size() && p[i + 1] != '?') {
        side = alternatives_first_side(p, i + 1, depth + 1);
      }
      end = skip_item(p, i);
    } else {
      side = item_side(p, i, end);
    }
    if (side == Side::Unknown) return Side::Unknown;
    bool optional = false;
    const std::size_t next = quantifier_end(p, end, optional);
    acc = seen ? combine(acc, side) : side;
    seen = true;
    if (acc == Side::Unknown || !optional) return acc;
    i = next;
  }
  return Side::Unknown;
}

// The same for every alternative of a group body starting at `i`; all must agree.
Side alternatives_first_side(std::string_view p, std::size_t i, int depth) {
  if (depth > 16) return Side::Unknown;  // deep nesting: give up rather than recurse on
  bool seen = false;
  Side acc = Side::Unknown;
  while (true) {
    const Side side = sequence_first_side(p, i, depth);
    acc = seen ? combine(acc, side) : side;
    seen = true;
    if (acc == Side::Unknown) return acc;
    while (i < p.size() && p[i] != ')' && p[i] != '|') i = skip_item(p, i);
    if (i < p.size() && p[i] == '|') {
      ++i;
      continue;
    }
    return acc;
  }
}

// \b spelt with the word class. When the character before or after it is known, one
// lookaround says the same and keeps the engine's first-character search working.
std::string word_boundary(Side before, Side after) {
  const std::string w = word_class();
  if (before == Side::Word) return "(?!" + w + ")";
  if (before == Side::NonWord) return "(?=" + w + ")";
  if (after == Side::Word) return "(?<!" + w + ")";
  if (after == Side::NonWord) return "(?<=" + w + ")";
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

std::string not_word_boundary() {
  const std::string w = word_class();
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

// "(?i)", "(?im)", "(?-i)" and the like, or a comment "(?#...)": a group opening at `i` that
// matches no character.
bool consumes_nothing(std::string_view p, std::size_t i) {
  if (p.substr(i, 2) != "(?") return false;
  if (p.substr(i, 3) == "(?#") return true;
  const std::string_view rest = p.substr(i + 2);
  const std::size_t close = rest.find(')');
  return close != std::string_view::npos && rest.find_first_not_of("imsxnJU-^") == close;
}

}  // namespace

Result<std::string, std::string> translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  bool in_class = false;
  Side class_kind = Side::Unknown;
  Side last = Side::Unknown;  // the character consumed just before the current position
  // Open groups: what stood before each, and the side each finished alternative ends on.
  struct Group {
    Side entry;
    std::vector<Side> ends;
    bool lookaround;
    bool opaque;
  };
  std::vector<Group> groups;
  std::size_t i = 0;
  // Copies the quantifier after an item and notes what the item leaves behind: when the item
  // may match nothing, the character before it is still the last one.
  const auto finish_item = [&](Side side, Side before) {
    bool optional = false;
    const std::size_t end = quantifier_end(p, i, optional);
    out.append(p.substr(i, end - i));
    i = end;
    last = optional ? combine(before, side) : side;
  };
  while (i < p.size()) {
    const char c = p[i];
    if (in_class) {
      if (c == '\\' && i + 1 < p.size()) {
        switch (p[i + 1]) {
          case 's': out += kWhiteSpace; break;
          case 'S': out += kNotWhiteSpace; break;
          case 'd': out += kDigit; break;
          case 'D': out += kNotDigit; break;
          case 'w': out += kWordChars; break;
          case 'W': return Unexpected(std::string("\\W inside a character class is not supported"));
          default: out.append(p.substr(i, 2)); break;
        }
        i += 2;
        continue;
      }
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        return Unexpected(std::string("POSIX character classes are not supported"));
      }
      out += c;
      ++i;
      if (c == ']') {
        in_class = false;
        finish_item(class_kind, last);
      }
      continue;
    }
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {  // quoted literal text runs to \E or the end
        const std::size_t close = p.find("\\E", i + 2);
        const std::size_t stop = close == std::string_view::npos ? p.size() : close + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        last = Side::Unknown;
        continue;
      }
      if (e == 'c' && i + 2 < p.size()) {  // \cX: X is data, even a backslash
        out.append(p.substr(i, 3));
        i += 3;
        finish_item(Side::Unknown, last);
        continue;
      }
      if (std::string_view("pPxoNgk").find(e) != std::string_view::npos) {
        // An escape with an argument: \p{..}, \x{..}, \pL and the like, copied whole.
        std::size_t stop = i + 2;
        if (stop < p.size() && p[stop] == '{') {
          const std::size_t close = p.find('}', stop);
          stop = close == std::string_view::npos ? p.size() : close + 1;
        } else if ((e == 'p' || e == 'P') && stop < p.size()) {
          ++stop;
        }
        out.append(p.substr(i, stop - i));
        i = stop;
        finish_item(Side::Unknown, last);
        continue;
      }
      if (e == 'b') {
        out += word_boundary(last, sequence_first_side(p, i + 2, 0));
        i += 2;
        continue;  // zero-width: `last` stays
      }
      if (e == 'B') {
        out += not_word_boundary();
        i += 2;
        continue;
      }
      std::size_t end = i + 2;
      const Side side = item_side(p, i, end);
      switch (e) {
        case 's': out += kWhiteSpace; break;
        case 'S': out += kNotWhiteSpace; break;
        case 'd': out += kDigit; break;
        case 'D': out += kNotDigit; break;
        case 'w': out += word_class(); break;
        case 'W': out += "[^" + std::string(kWordChars) + "]"; break;
        default: out.append(p.substr(i, 2)); break;
      }
      i += 2;
      finish_item(side, last);
      continue;
    }
    if (c == '[') {
      std::size_t end = 0;
      class_kind = class_side(p, i, end);
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ']' is a member
      continue;
    }
    if (c == '(') {
      // Option settings and comments consume nothing; other groups are tracked.
      if (consumes_nothing(p, i)) {
        const std::size_t close = p.find(')', i);
        const std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      Group g{last, {}, false, false};
      std::size_t head = 1;
      if (p.substr(i, 3) == "(?:") {
        head = 3;
      } else if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!") {
        head = 3;
        g.lookaround = true;
      } else if (p.substr(i, 4) == "(?<=" || p.substr(i, 4) == "(?<!") {
        head = 4;
        g.lookaround = true;
      } else if (i + 1 < p.size() && p[i + 1] == '?') {
        head = 2;
        g.opaque = true;  // named groups, atomic groups, recursion: not worth following
      }
      out.append(p.substr(i, head));
      i += head;
      groups.push_back(std::move(g));
      continue;
    }
    if (c == '|') {
      out += c;
      ++i;
      if (groups.empty()) {
        last = Side::Unknown;  // a new top-level alternative starts anywhere in the text
      } else {
        groups.back().ends.push_back(last);
        last = groups.back().entry;
      }
      continue;
    }
    if (c == ')') {
      out += c;
      ++i;
      if (groups.empty()) continue;  // unbalanced: the engine reports it
      Group g = std::move(groups.back());
      groups.pop_back();
      g.ends.push_back(last);
      Side side = g.ends.front();
      for (const Side end : g.ends) side = combine(side, end);
      if (g.lookaround) {
        last = g.entry;
        finish_item(g.entry, g.entry);
      } else {
        finish_item(g.opaque ? Side::Unknown : side, g.entry);
      }
      continue;
    }
    if (c == '.') {
      out += c;
      ++i;
      finish_item(Side::Unknown, last);
      continue;
    }
    if (is_metachar(c)) {  // group openings, '|', anchors, stray quantifier characters
      out += c;
      ++i;
      last = Side::Unknown;
      continue;
    }
    std::size_t end = i;
    const Side side = item_side(p, i, end);
    out.append(p.substr(i, end - i));
    i = end;
    finish_item(side, last);
  }
  return out;
}

}  // namespace pellucor::pipeline
