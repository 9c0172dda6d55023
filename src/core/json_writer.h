// JsonWriter: the one compact JSON writer of the system (no whitespace between tokens). Callers
// emit keys and values in order; commas and colons are placed by the writer. Texts get the
// standard escaping (quote, backslash, \b \f \n \r \t, other control characters as \u00XX);
// non-ASCII characters are written as they are. A text that is not valid UTF-8 is written with
// each ill-formed sequence replaced by U+FFFD, so the output is always valid JSON (given that a
// value handed over as JSON text is) and writing cannot fail. 32-bit floats use the shortest form that reads back to
// the same value; a value that is not finite is written as null. Misnesting (a key outside an object, end_array inside
// an object) is a bug and asserts. Not thread-safe; one writer per output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellucor {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void u64(std::uint64_t value);
  void boolean(bool value);
  void f32(float value);
  void null();
  // A value given as its JSON text, copied as it is: the caller vouches that it is one JSON value
  // (as a JsonValueText read by the strict reader is).
  void value_text(std::string_view json);

  // Makes room for `bytes` in all, so a text whose size is known is written without the copies
  // of a growing buffer.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The length of the text written so far, and a fresh start that keeps the buffer.
  std::size_t size() const { return out_.size(); }
  void clear();

  // The text written so far; the writer is empty afterwards.
  std::string take() &&;

 private:
  void before_value();

  std::string out_;
  // One entry per open container: true once it holds an element (so the next needs a comma).
  std::vector<bool> has_element_;
  std::vector<bool> is_object_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pellucor
