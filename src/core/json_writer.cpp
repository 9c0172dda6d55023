/*
 * Builds compact JSON text in one string buffer while the caller emits containers, keys and values
 * in order. Two stacks with one entry per open container, has_element_ and is_object_, are always
 * pushed and popped together. The flag after_key_ marks that a key and its colon were just
 * written. Every value method first calls before_value, which uses that state to decide whether a
 * comma goes in, so callers never write separators themselves. Containers must be closed in the
 * order they were opened before take() is called.
 */
#include "core/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace pellucor {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Checks validity first, so valid text is escaped directly without the copy that the lossy
  // conversion makes.
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, to_valid_utf8_lossy(text));
  }
  out.push_back('"');
}

// The value right after a key follows its colon with no comma. At top level, with no open
// container, nothing is placed. Inside an array, the first element gets no comma and each later
// one does: begin_array, u64(1), u64(2) gives "[1,2".
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  assert(!is_object_.back() && "a value inside an object needs a key first");
  if (has_element_.back()) out_.push_back(',');
  has_element_.back() = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // The new container starts empty, so its first element will not get a comma.
  has_element_.push_back(false);
  is_object_.push_back(true);
}

void JsonWriter::end_object() {
  // Closing right after a key would leave that key without a value, so after_key_ must be clear.
  assert(!has_element_.empty() && is_object_.back() && !after_key_);
  out_.push_back('}');
  has_element_.pop_back();
  is_object_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_element_.push_back(false);
  is_object_.push_back(false);
}

void JsonWriter::end_array() {
  assert(!has_element_.empty() && !is_object_.back());
  out_.push_back(']');
  has_element_.pop_back();
  is_object_.pop_back();
}

// Places its own comma instead of calling before_value, because before_value asserts when the open
// container is an object.
void JsonWriter::key(std::string_view name) {
  assert(!has_element_.empty() && is_object_.back() && !after_key_);
  if (has_element_.back()) out_.push_back(',');
  has_element_.back() = true;
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::u64(std::uint64_t value) {
  before_value();
  char buf[24];
  // The largest uint64 has 20 digits, so 24 bytes always fit and res.ptr marks the end of the
  // digits.
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::f32(float value) {
  if (!std::isfinite(value)) {
    // null() runs before_value itself, so returning here keeps the comma from being placed twice.
    null();
    return;
  }
  before_value();
  char buf[32];
  // Plain to_chars on a float gives the shortest text that reads back to the same value, which
  // fits easily in 32 bytes.
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value_text(std::string_view json) {
  before_value();
  // Copied without any check, so a malformed text here makes the whole output malformed.
  out_ += json;
}

void JsonWriter::clear() {
  out_.clear();
  has_element_.clear();
  is_object_.clear();
  after_key_ = false;
}

// Only callable on an rvalue, as std::move(writer).take(). It asserts that every container is
// closed and that no key is waiting for its value.
std::string JsonWriter::take() && {
  assert(has_element_.empty() && !after_key_);
  return std::move(out_);
}

}  // namespace pellucor
