#include "core/json_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_lexer_input.h"

namespace pellucor::json_detail {
namespace {

using Json = nlohmann::json;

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

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The error with the line and column of the position `pos` in `text`.
JsonError error_at(std::string message, std::string_view text, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  return JsonError{std::move(message), line, pos - line_start};
}

constexpr std::string_view kEndOfInput = "unexpected end of input";
constexpr std::string_view kNulByte = "unexpected NUL byte";
constexpr std::string_view kNulAfterValue =
    "syntax error while parsing value - unexpected NUL byte; expected end of input";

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
    case CodecKind::Text: return "a JSON value";
  }
  return "a value";
}

struct Slot {
  const Codec* codec = nullptr;  // null: the value is skipped
  void* target = nullptr;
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

  // `input` is the text being parsed and `feed` how far the lexer has read it; both are null when
  // events come from a tree, which has no positions. `visit` gets the members of a top-level
  // object.
  Handler(const LexerText* input, const LexerFeedState* feed, const Codec& codec, void* target,
          const JsonMemberVisitor* visit = nullptr)
      : input_(input), feed_(feed), root_{&codec, target}, visit_(visit) {
    if (input_) {
      text_ = input_->text();
      original_ = input_->original();
      unreadable_ = input_->unreadable();
    }
  }

  std::optional<JsonError>& error() { return error_; }

  bool null() {
    const std::size_t end = scalar_ended(at_token());
    if (skip_depth_ > 0) return true;
    Slot slot = next_slot();
    if (!slot.codec) return true;
    if (slot.codec->kind == CodecKind::Optional) {
      slot.codec->reset(slot.target);
      return true;
    }
    if (slot.codec->kind == CodecKind::Text) return set_text(slot, input_ ? value_text(end) : "null");
    return wrong_type("null", *slot.codec);
  }

  bool boolean(bool value) {
    const std::size_t end = scalar_ended(at_token());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    if (slot.codec->kind == CodecKind::Text) return set_text(slot, value_text(end));
    if (slot.codec->kind != CodecKind::Bool) return wrong_type("boolean", *slot.codec);
    *static_cast<bool*>(slot.target) = value;
    return true;
  }

  bool number_unsigned(number_unsigned_t value) {
    at_number();
    const std::size_t end = scalar_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    if (slot.codec->kind == CodecKind::Text) return set_text(slot, value_text(end));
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
    const std::size_t end = scalar_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    switch (slot.codec->kind) {
      case CodecKind::Text: return set_text(slot, value_text(end));
      case CodecKind::Unsigned: return negative(*slot.codec);
      case CodecKind::F32: *static_cast<float*>(slot.target) = static_cast<float>(value); return true;
      default: return wrong_type("integer", *slot.codec);
    }
  }

  // Fractions, exponent forms and integers beyond the 64-bit ranges.
  bool number_float(number_float_t value, const string_t& token) {
    at_number();
    const std::size_t end = scalar_ended(number_end());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    const bool is_integer = is_integer_token(token);
    switch (slot.codec->kind) {
      case CodecKind::Text: return set_text(slot, value_text(end));
      case CodecKind::Unsigned:
        if (!is_integer) return wrong_type("floating point", *slot.codec);
        if (token.front() == '-') return negative(*slot.codec);
        return out_of_range(*slot.codec);
      case CodecKind::F32: *static_cast<float*>(slot.target) = static_cast<float>(value); return true;
      default: return wrong_type(is_integer ? "integer" : "floating point", *slot.codec);
    }
  }

  bool string(string_t& value) {
    const std::size_t end = scalar_ended(at_token());
    if (skip_depth_ > 0) return true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return true;
    // The text as written: a lone surrogate in it is handed on, not read.
    if (slot.codec->kind == CodecKind::Text) return set_text(slot, value_text(end));
    if (const Unreadable* u = unreadable_here()) return fail_at(u->message, u->error_at);
    if (slot.codec->kind != CodecKind::String) return wrong_type("string", *slot.codec);
    *static_cast<std::string*>(slot.target) = std::move(value);
    return true;
  }

  bool binary(binary_t& /*value*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) {
    opened(true);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return skip_depth_ = 1, true;
    if (slot.codec->kind == CodecKind::Text) return skip_as_text(slot);
    if (slot.codec->kind != CodecKind::Record) return wrong_type("map", *slot.codec);
    stack_.push_back(Frame{Frame::Kind::Object, slot.codec, slot.target});
    return true;
  }

  bool key(string_t& name) {
    token_ended(at_token());
    after_key_ = true;
    if (visiting_members() && containers_.size() == 1) member_key_.assign(name);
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
    closed();
    if (skip_depth_ > 0) return skipped_closed();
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
    opened(false);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = next_value_slot();
    if (!slot.codec) return skip_depth_ = 1, true;
    if (slot.codec->kind == CodecKind::Text) return skip_as_text(slot);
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
    closed();
    if (skip_depth_ > 0) return skipped_closed();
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
    std::string message = syntax_message(ex);
    std::size_t at = feed_->offset(position);
    const std::size_t end_of_input = message.find(kEndOfInput);
    if (input_->nul_at() && at == *input_->nul_at() + 1 && end_of_input != std::string::npos) {
      // The lexer took the NUL byte for the end, but text follows it.
      message.replace(end_of_input, kEndOfInput.size(), kNulByte);
    } else {
      at = original_end(at);
    }
    set_error(std::move(message), std::min(at, text_.size()));
    return false;
  }

  // For a tree's events: whether the next value is read as its text (a tree has no text, so its
  // value is then handed over written out).
  bool next_is_text() const {
    if (skip_depth_ > 0) return false;
    const Codec* codec = next_codec();
    return codec && codec->kind == CodecKind::Text;
  }
  bool written_value(std::string text) { return set_text(next_value_slot(), std::move(text)); }

  // Whether the string the lexer starts to read now is a value that nobody reads decoded: not a
  // key, and skipped or read as its text.
  static bool string_unread(const void* handler) {
    const Handler& h = *static_cast<const Handler*>(handler);
    if (!h.after_key_ && !h.containers_.empty() && h.containers_.back()) return false;  // a key
    if (h.skip_depth_ > 0) return true;
    const Codec* codec = h.next_codec();
    return !codec || codec->kind == CodecKind::Text;
  }

 private:
  // Where the current token ends: the parser has read just past it.
  std::size_t at_token() {
    if (feed_) pos_ = feed_->furthest_offset();
    return pos_;
  }
  // The lexer has read one character past a number (unless the text ended), so the number's end
  // is found by scanning it again from its start.
  void at_number() {
    if (!feed_) return;
    const std::size_t begin = begin_after(last_end_);
    pos_ = number_token_end(text_, begin).value_or(begin);
  }
  // Where the number just read ends in the caller's text: a literal beyond the range of a double
  // reached the parser shortened to "0".
  std::size_t number_end() {
    const Unreadable* u = unreadable_here();
    return u ? u->token_end : pos_;
  }
  // Where a token that ends at `end` for the lexer ends in the caller's text.
  std::size_t original_end(std::size_t end) const {
    const auto u = std::lower_bound(unreadable_.begin(), unreadable_.end(), end,
                                    [](const Unreadable& r, std::size_t at) { return r.end < at; });
    return u != unreadable_.end() && u->end == end ? u->token_end : end;
  }

  // Token ends, in text order; a value's text begins after the white space and the one separator
  // that follow the token before it.
  void token_ended(std::size_t end) {
    previous_end_ = last_end_;
    last_end_ = end;
    after_key_ = false;
  }
  std::size_t begin_after(std::size_t end) const {
    while (end < original_.size() &&
           (is_white_space(original_[end]) || original_[end] == ',' || original_[end] == ':')) {
      ++end;
    }
    return end;
  }
  std::size_t value_begin() const { return begin_after(previous_end_); }
  std::string_view value_text(std::size_t end) const { return original_.substr(value_begin(), end - value_begin()); }

  bool visiting_members() const { return visit_ && root_is_object_; }
  // A scalar has just ended at `end`: at depth 1 of the top-level object it is a member's value.
  std::size_t scalar_ended(std::size_t end) {
    token_ended(end);
    if (visiting_members() && containers_.size() == 1) (*visit_)(member_key_, value_text(end));
    return end;
  }
  // Containers open and close, skipped ones included: members and unread strings need to know
  // where the lexer is.
  void opened(bool object) {
    token_ended(at_token());
    if (visiting_members() && containers_.size() == 1) member_begin_ = value_begin();
    if (containers_.empty()) root_is_object_ = object;
    containers_.push_back(object);
  }
  void closed() {
    token_ended(at_token());
    containers_.pop_back();
    if (containers_.size() == 1 && visiting_members()) {
      (*visit_)(member_key_, original_.substr(member_begin_, pos_ - member_begin_));
    }
  }

  // A container read as its text is skipped until it closes.
  bool skip_as_text(const Slot& slot) {
    text_slot_ = slot;
    text_begin_ = value_begin();
    skip_depth_ = 1;
    return true;
  }
  bool skipped_closed() {
    if (--skip_depth_ == 0 && text_slot_.codec) {
      set_text(text_slot_, original_.substr(text_begin_, pos_ - text_begin_));
      text_slot_ = Slot{};
    }
    return true;
  }
  bool set_text(const Slot& slot, std::string_view text) {
    static_cast<JsonValueText*>(slot.target)->text.assign(text);
    return true;
  }

  // The codec of the next value outside skipped containers (an optional's element), without
  // taking its slot; null when the value is skipped.
  const Codec* next_codec() const {
    const Codec* codec = root_.codec;
    if (!stack_.empty()) {
      const Frame& frame = stack_.back();
      switch (frame.kind) {
        case Frame::Kind::Object: codec = frame.pending.codec; break;
        case Frame::Kind::RecordArray: {
          const auto& fields = frame.codec->layout().fields;
          codec = frame.count < fields.size() ? fields[frame.count].codec : nullptr;
          break;
        }
        case Frame::Kind::List: codec = frame.codec->element; break;
      }
    }
    while (codec && codec->kind == CodecKind::Optional) codec = codec->element;
    return codec;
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

  bool fail_at(std::string_view message, std::size_t pos) {
    set_error(std::string(message), pos);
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
    if (!input_) {
      error_ = JsonError{std::move(message), 0, 0};
      return;
    }
    error_ = error_at(std::move(message), text_, pos);
  }

  const LexerText* input_;
  const LexerFeedState* feed_;
  std::string_view text_;      // as the lexer reads it
  std::string_view original_;  // as the caller gave it: values are views into it
  Slot root_;
  const JsonMemberVisitor* visit_;
  std::vector<Frame> stack_;
  std::span<const Unreadable> unreadable_;
  std::size_t next_unreadable_ = 0;
  std::size_t skip_depth_ = 0;    // > 0 while inside a skipped object or array
  std::vector<bool> containers_;  // the open ones, skipped ones included: true for an object
  bool after_key_ = false;        // the last token was a key
  bool root_is_object_ = false;
  std::size_t pos_ = 0;
  std::size_t last_end_ = 0;      // where the last token ended
  std::size_t previous_end_ = 0;  // where the token before it ended
  std::string member_key_;        // the key of the top-level member being read
  std::size_t member_begin_ = 0;  // where its value began, when that is a container
  Slot text_slot_;                // a container being read as its text
  std::size_t text_begin_ = 0;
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
    if (!v.is_null() && handler.next_is_text()) {
      return handler.written_value(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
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
  Handler handler(nullptr, nullptr, codec, target);
  if (replay(value, handler)) return std::nullopt;
  if (!handler.error()) return JsonError{"invalid JSON", 0, 0};
  return std::move(handler.error());
}

std::optional<JsonError> read_into(const Codec& codec, void* target, std::string_view text,
                                   const JsonMemberVisitor* visit) {
  // The parser would skip a byte-order mark; to this reader it is not white space.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) { return JsonError{"expected value", 1, 1}; }
  const LexerText input(text);
  const std::string_view lexed = input.text();
  LexerFeedState feed{.begin = lexed.data(), .end = lexed.data() + lexed.size(), .furthest = lexed.data()};
  Handler handler(&input, &feed, codec, target, visit);
  feed.string_unread = &Handler::string_unread;
  feed.context = &handler;
  const bool ok = Json::sax_parse(LexerFeed(feed.begin, &feed), LexerFeed(feed.end, &feed), &handler,
                                  Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  if (ok && input.nul_at()) {
    // The lexer took the NUL byte after the value for the end of the input.
    return error_at(std::string(kNulAfterValue), text, *input.nul_at() + 1);
  }
  if (ok) return std::nullopt;
  if (!handler.error()) return JsonError{"invalid JSON", 0, 0};
  return std::move(handler.error());
}

}  // namespace pellucor::json_detail
