#include "core/json_reader.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include <locale.h>

#include <nlohmann/json.hpp>

#include "base/secret_text.h"

namespace pellucor::json_detail {
namespace {

using Json = nlohmann::json;

// Feeds the parser byte by byte while recording how far it has read, so the handler can say
// where in the text each event happened (the SAX interface itself gives no positions).
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    *furthest_ = ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** furthest_;
};

constexpr std::array<std::string_view, 16> kTokenNames = {"<uninitialized>",
                                                          "true literal",
                                                          "false literal",
                                                          "null literal",
                                                          "string literal",
                                                          "number literal",
                                                          "'['",
                                                          "'{'",
                                                          "']'",
                                                          "'}'",
                                                          "':'",
                                                          "','",
                                                          "<parse error>",
                                                          "end of input",
                                                          "'[', '{', or a literal",
                                                          "unknown token"};

// The parser's own description without its prefix and without the "last read: '...'" part,
// which would quote input text (possibly a secret).
std::string syntax_message(const nlohmann::detail::exception& ex) {
  if (ex.id == 406) return "number out of range";  // a literal beyond the range of a double
  std::string_view what = ex.what();
  if (const auto column = what.find(", column "); column != std::string_view::npos) {
    if (const auto colon = what.find(": ", column); colon != std::string_view::npos) { what.remove_prefix(colon + 2); }
  }
  const auto last_read = what.find("; last read: '");
  if (last_read == std::string_view::npos) return std::string(what);
  std::string message(what.substr(0, last_read));
  for (std::string_view name : kTokenNames) {
    const std::string expected = "; expected " + std::string(name);
    if (what.size() >= expected.size() && what.substr(what.size() - expected.size()) == expected) {
      message += expected;
      break;
    }
  }
  return message;
}

bool is_integer_token(std::string_view token) {
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  if (token.empty()) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---- literals the parser cannot hold ----
//
// Two kinds of literal are valid JSON that the parser refuses outright: a number beyond the range
// of a double (1e999, a 400-digit integer) and a string holding a lone surrogate escape. Inside
// a skipped value they must not fail the read, so before parsing they are replaced by harmless
// literals of the same length (positions stay exact), and the handler fails with the parser's
// own text only when such a literal reaches a field.

struct Unreadable {
  std::size_t end;       // where the handler sees the replacement end
  std::size_t error_at;  // where the parser would have stopped on the original
  std::string message;
};

// The copy may hold a secret (a password argument), so it is wiped when dropped.
struct Neutralized {
  Neutralized() = default;
  Neutralized(Neutralized&&) = default;
  Neutralized& operator=(Neutralized&&) = delete;
  ~Neutralized() { wipe(text); }

  std::string text;
  std::vector<Unreadable> literals;  // in text order
};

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

constexpr std::string_view kHighAlone =
    "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr std::string_view kLowAlone =
    "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";

// Finds the string's end and its first lone surrogate escape (as the parser would report it),
// replacing every lone surrogate in `out` by U+FFFD.
std::size_t scan_string(std::string_view text, std::size_t open, std::string*& out, Neutralized& result) {
  std::optional<Unreadable> first;
  std::size_t j = open + 1;
  auto replace = [&](std::size_t at) {
    if (out == nullptr) {
      result.text.assign(text);
      out = &result.text;
    }
    out->replace(at + 2, 4, "fffd");
  };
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
      // The parser reads one more character, or the next escape whole, before refusing.
      std::size_t at = j + 7;
      if (next >= 0) {
        at = j + 12;
      } else if (j + 7 < text.size() && text[j + 6] == '\\') {
        at = j + 8;
      }
      if (!first) first = Unreadable{0, std::min(at, text.size()), std::string(kHighAlone)};
    } else if (!first) {
      first = Unreadable{0, j + 6, std::string(kLowAlone)};
    }
    replace(j);
    j += 6;
  }
  const std::size_t end = std::min(j + 1, text.size());
  if (first) {
    first->end = end;
    result.literals.push_back(std::move(*first));
  }
  return end;
}

// Nothing when the text holds no such literal (the common case: no copy is made).
std::optional<Neutralized> neutralize_unreadable(std::string_view text) {
  Neutralized result;
  std::string* out = nullptr;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = scan_string(text, i, out, result);
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '-' || text[j] == '+' ||
                               text[j] == '.' || text[j] == 'e' || text[j] == 'E')) {
      ++j;
    }
    if (beyond_double(text.substr(i, j - i))) {
      if (out == nullptr) {
        result.text.assign(text);
        out = &result.text;
      }
      out->replace(i, j - i, std::string(1, '0') + std::string(j - i - 1, ' '));
      result.literals.push_back(Unreadable{i + 1, j, "number out of range"});
    }
    i = j;
  }
  if (out == nullptr) return std::nullopt;
  return result;
}

std::string unsigned_name(const Codec& codec) {
  if (codec.max == 0xFFFF) return "u16";
  if (codec.max == 0xFFFFFFFF) return "u32";
  return "u64";
}

std::string expected_text(const Codec& codec) {
  switch (codec.kind) {
    case CodecKind::String: return "a string";
    case CodecKind::Unsigned: return unsigned_name(codec);
    case CodecKind::Bool: return "a boolean";
    case CodecKind::F32: return "f32";
    case CodecKind::Optional: return expected_text(*codec.element);
    case CodecKind::List: return "a sequence";
    case CodecKind::Record: return "struct " + codec.layout().struct_name;
  }
  return "a value";
}

struct Slot {
  const Codec* codec = nullptr;  // null: the value is skipped
  void* target = nullptr;
};

// A member of the top-level object while it is read: its key, where the key ends and where its
// value ends (offsets into the text).
struct MemberExtent {
  std::string key;
  std::size_t key_end = 0;
  std::size_t value_end = 0;
};

struct Frame {
  enum class Kind : std::uint8_t { Object, RecordArray, List };
  Kind kind;
  const Codec* codec;
  void* target;
  std::uint64_t seen = 0;  // Object: one bit per field of the layout
  std::size_t count = 0;   // RecordArray: values so far
  Slot pending;            // Object: the slot named by the last key
};

class Handler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `furthest` tracks the parser's reading of `text`; null when events come from a tree, which
  // has no positions.
  // `unreadable` lists the literals of `text` that were replaced before parsing.
  Handler(std::string_view text, const char* const* furthest, const Codec& codec, void* target,
          std::span<const Unreadable> unreadable = {})
      : text_(text), furthest_(furthest), root_{&codec, target}, unreadable_(unreadable) {}

  std::optional<JsonError>& error() { return error_; }
  // Records the members of the top-level object, if it is one, into `out`.
  void capture_members(std::vector<MemberExtent>* out) { members_ = out; }

  bool null() {
    at_token();
    value_ended(pos_);
    if (skip_depth_ > 0) return true;
    Slot slot = next_slot();
    if (!slot.codec) return true;
    if (slot.codec->kind == CodecKind::Optional) {
      slot.codec->reset(slot.target);
      return true;
    }
    return wrong_type("null", *slot.codec);
  }

  bool boolean(bool value) {
    at_token();
    value_ended(pos_);
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    if (slot.codec->kind != CodecKind::Bool) return wrong_type("boolean", *slot.codec);
    *static_cast<bool*>(slot.target) = value;
    return true;
  }

  bool number_unsigned(number_unsigned_t value) {
    at_number();
    value_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    if (const Unreadable* u = unreadable_here()) return fail_at(u->message, u->error_at);
    switch (slot.codec->kind) {
      case CodecKind::Unsigned:
        if (value > slot.codec->max) return out_of_range(*slot.codec);
        slot.codec->set_unsigned(slot.target, value);
        return true;
      case CodecKind::F32: *static_cast<float*>(slot.target) = static_cast<float>(value); return true;
      default: return wrong_type("integer", *slot.codec);
    }
  }

  // Only literals with a minus sign arrive here ("-0" included).
  bool number_integer(number_integer_t value) {
    at_number();
    value_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    switch (slot.codec->kind) {
      case CodecKind::Unsigned: return negative(*slot.codec);
      case CodecKind::F32: *static_cast<float*>(slot.target) = static_cast<float>(value); return true;
      default: return wrong_type("integer", *slot.codec);
    }
  }

  // Fractions, exponent forms and integers beyond the 64-bit ranges.
  bool number_float(number_float_t value, const string_t& token) {
    at_number();
    value_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    const bool is_integer = is_integer_token(token);
    switch (slot.codec->kind) {
      case CodecKind::Unsigned:
        if (!is_integer) return wrong_type("floating point", *slot.codec);
        if (token.front() == '-') return negative(*slot.codec);
        return out_of_range(*slot.codec);
      case CodecKind::F32: *static_cast<float*>(slot.target) = static_cast<float>(value); return true;
      default: return wrong_type(is_integer ? "integer" : "floating point", *slot.codec);
    }
  }

  bool string(string_t& value) {
    at_token();
    value_ended(pos_);
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    if (const Unreadable* u = unreadable_here()) return fail_at(u->message, u->error_at);
    if (slot.codec->kind != CodecKind::String) return wrong_type("string", *slot.codec);
    *static_cast<std::string*>(slot.target) = std::move(value);
    return true;
  }

  bool binary(binary_t& /*value*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) {
    at_token();
    opened(true);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return skip_depth_ = 1, true;
    if (slot.codec->kind != CodecKind::Record) return wrong_type("map", *slot.codec);
    stack_.push_back(Frame{Frame::Kind::Object, slot.codec, slot.target});
    return true;
  }

  bool key(string_t& name) {
    at_token();
    if (members_ && root_is_object_ && depth_ == 1) members_->push_back(MemberExtent{name, pos_});
    if (skip_depth_ > 0) return true;
    Frame& frame = stack_.back();
    const auto& fields = frame.codec->layout().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (frame.seen & bit) return fail("duplicate field `" + fields[i].name + "`");
      frame.seen |= bit;
      frame.pending = Slot{fields[i].codec, fields[i].member(frame.target)};
      return true;
    }
    frame.pending = Slot{};
    return true;
  }

  bool end_object() {
    at_token();
    closed();
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& frame = stack_.back();
    const auto& fields = frame.codec->layout().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !(frame.seen & (std::uint64_t{1} << i))) {
        return fail("missing field `" + fields[i].name + "`");
      }
    }
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t /*size*/) {
    at_token();
    opened(false);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return skip_depth_ = 1, true;
    if (slot.codec->kind == CodecKind::List) {
      stack_.push_back(Frame{Frame::Kind::List, slot.codec, slot.target});
      return true;
    }
    if (slot.codec->kind == CodecKind::Record && slot.codec->layout().accepts_array) {
      stack_.push_back(Frame{Frame::Kind::RecordArray, slot.codec, slot.target});
      return true;
    }
    return wrong_type("sequence", *slot.codec);
  }

  bool end_array() {
    at_token();
    closed();
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& frame = stack_.back();
    if (frame.kind == Frame::Kind::RecordArray) {
      const auto& layout = frame.codec->layout();
      bool complete = frame.count <= layout.fields.size();
      for (std::size_t i = frame.count; complete && i < layout.fields.size(); ++i) {
        complete = !layout.fields[i].required;
      }
      if (!complete) {
        return fail("invalid length " + std::to_string(frame.count) + ", expected struct " + layout.struct_name +
                    " with " + std::to_string(layout.fields.size()) + " elements");
      }
    }
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    set_error(syntax_message(ex), std::min(position, text_.size()));
    return false;
  }

 private:
  // Where the current token ends: the parser has read just past it.
  void at_token() {
    if (furthest_) pos_ = static_cast<std::size_t>(*furthest_ - text_.data());
  }
  // A number is only known to end once the parser has read the character after it.
  void at_number() {
    at_token();
    if (pos_ > 0 && (text_[pos_ - 1] < '0' || text_[pos_ - 1] > '9')) --pos_;
  }

  // Containers open, skipped ones included; only the member capture needs this count.
  void opened(bool object) {
    if (depth_++ == 0) root_is_object_ = object;
  }
  void closed() {
    --depth_;
    value_ended(pos_);
  }
  // A value has just ended at `end`; at depth 1 of the top-level object it is a member's value.
  void value_ended(std::size_t end) {
    if (members_ && root_is_object_ && depth_ == 1) members_->back().value_end = end;
  }
  // Where the number just read ends in the caller's text: a literal beyond the range of a double
  // reached the parser shortened to "0".
  std::size_t number_end() {
    if (!members_) return pos_;
    const Unreadable* u = unreadable_here();
    return u ? u->error_at : pos_;
  }

  Slot next_slot() {
    if (stack_.empty()) return root_;
    Frame& frame = stack_.back();
    switch (frame.kind) {
      case Frame::Kind::Object: {
        const Slot slot = frame.pending;
        frame.pending = Slot{};
        return slot;
      }
      case Frame::Kind::RecordArray: {
        const auto& fields = frame.codec->layout().fields;
        const std::size_t i = frame.count++;
        if (i >= fields.size()) return Slot{};  // counted for the length error at the end
        return Slot{fields[i].codec, fields[i].member(frame.target)};
      }
      case Frame::Kind::List: return Slot{frame.codec->element, frame.codec->emplace(frame.target)};
    }
    return Slot{};
  }

  // The slot for a value that is not null: an optional is engaged and its value read.
  Slot next_value_slot() {
    Slot slot = next_slot();
    while (slot.codec && slot.codec->kind == CodecKind::Optional) {
      slot = Slot{slot.codec->element, slot.codec->emplace(slot.target)};
    }
    return slot;
  }

  bool wrong_type(std::string_view found, const Codec& expected) {
    return fail("invalid type: " + std::string(found) + ", expected " + expected_text(expected));
  }

  bool negative(const Codec& expected) {
    return fail("invalid value: negative integer, expected " + unsigned_name(expected));
  }

  bool out_of_range(const Codec& expected) {
    return fail("invalid value: integer out of range, expected " + unsigned_name(expected));
  }

  bool fail(std::string message) {
    set_error(std::move(message), pos_);
    return false;
  }

  bool fail_at(const std::string& message, std::size_t pos) {
    set_error(message, pos);
    return false;
  }

  // The replaced literal that ends where the current token ends, if any.
  const Unreadable* unreadable_here() {
    while (next_unreadable_ < unreadable_.size() && unreadable_[next_unreadable_].end < pos_) ++next_unreadable_;
    if (next_unreadable_ < unreadable_.size() && unreadable_[next_unreadable_].end == pos_) {
      return &unreadable_[next_unreadable_];
    }
    return nullptr;
  }

  void set_error(std::string message, std::size_t pos) {
    if (!furthest_) {
      error_ = JsonError{std::move(message), 0, 0};
      return;
    }
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = JsonError{std::move(message), line, pos - line_start};
  }

  std::string_view text_;
  const char* const* furthest_;
  Slot root_;
  std::vector<Frame> stack_;
  std::span<const Unreadable> unreadable_;
  std::size_t next_unreadable_ = 0;
  std::size_t skip_depth_ = 0;  // > 0 while inside a skipped object or array
  std::vector<MemberExtent>* members_ = nullptr;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::size_t pos_ = 0;
  std::optional<JsonError> error_;
};

// Replays a document tree as parser events, without recursion. Object keys come in the tree's
// (sorted) order and a tree cannot hold a key twice.
bool replay(const Json& root, Handler& handler) {
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> stack;
  const auto emit = [&](const Json& v) -> bool {
    switch (v.type()) {
      case Json::value_t::null: return handler.null();
      case Json::value_t::boolean: return handler.boolean(v.get<bool>());
      case Json::value_t::number_unsigned: return handler.number_unsigned(v.get<std::uint64_t>());
      case Json::value_t::number_integer: {
        // A tree built in code holds non-negative integers here too.
        const auto i = v.get<std::int64_t>();
        return i >= 0 ? handler.number_unsigned(static_cast<std::uint64_t>(i)) : handler.number_integer(i);
      }
      case Json::value_t::number_float: return handler.number_float(v.get<double>(), v.dump());
      case Json::value_t::string: {
        std::string text = v.get<std::string>();
        return handler.string(text);
      }
      case Json::value_t::object:
        if (!handler.start_object(v.size())) return false;
        stack.push_back(Open{&v, v.cbegin()});
        return true;
      case Json::value_t::array:
        if (!handler.start_array(v.size())) return false;
        stack.push_back(Open{&v, v.cbegin()});
        return true;
      case Json::value_t::binary:
      case Json::value_t::discarded: {
        Json::binary_t none;
        return handler.binary(none);
      }
    }
    return false;
  };
  if (!emit(root)) return false;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container->cend()) {
      const bool ok = top.container->is_object() ? handler.end_object() : handler.end_array();
      stack.pop_back();
      if (!ok) return false;
      continue;
    }
    const auto it = top.next++;
    if (top.container->is_object()) {
      std::string key = it.key();
      if (!handler.key(key)) return false;
    }
    if (!emit(*it)) return false;  // may grow the stack: `top` is not used after this
  }
  return true;
}

}  // namespace

std::optional<JsonError> read_tree_into(const Codec& codec, void* target, const nlohmann::json& value) {
  Handler handler({}, nullptr, codec, target);
  if (replay(value, handler)) return std::nullopt;
  if (!handler.error()) return JsonError{"invalid JSON", 0, 0};
  return std::move(handler.error());
}

std::optional<JsonError> read_into(const Codec& codec, void* target, std::string_view text,
                                   std::vector<JsonMember>* members) {
  // The parser would skip a byte-order mark; to this reader it is not white space.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) { return JsonError{"expected value", 1, 1}; }
  const std::string_view original = text;
  const std::optional<Neutralized> neutralized = neutralize_unreadable(text);
  std::span<const Unreadable> unreadable;
  if (neutralized) {
    text = neutralized->text;
    unreadable = neutralized->literals;
  }
  const char* furthest = text.data();
  Handler handler(text, &furthest, codec, target, unreadable);
  std::vector<MemberExtent> extents;
  if (members) handler.capture_members(&extents);
  const bool ok =
      Json::sax_parse(TrackingIterator(text.data(), &furthest), TrackingIterator(text.data() + text.size(), &furthest),
                      &handler, Json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false);
  if (ok) {
    if (members) {
      // Only white space and the colon lie between a key and its value. The views are taken from
      // the caller's text: a replaced literal must reach whoever reads the value.
      members->reserve(extents.size());
      for (MemberExtent& extent : extents) {
        const std::size_t begin = original.find(':', extent.key_end) + 1;
        members->push_back(JsonMember{std::move(extent.key), original.substr(begin, extent.value_end - begin)});
      }
    }
    return std::nullopt;
  }
  if (!handler.error()) return JsonError{"invalid JSON", 0, 0};
  return std::move(handler.error());
}

}  // namespace pellucor::json_detail
