// The strict JSON reader shared by every record the system reads from outside (e-mail records,
// the configuration file, token replies, ground-truth lines). It runs nlohmann's SAX parser, so
// no document tree is built and nothing recurses on the input's nesting, and fills the C++ value
// field by field from the record's FieldTable (json_fields.h). Rules:
//   - exactly one JSON value, only JSON white space around it; a UTF-8 byte-order mark is refused;
//   - object keys match field names exactly; an unknown key is skipped whatever its value;
//     a field's key given twice fails ("duplicate field `to`"); repeated unknown keys do not;
//   - at the end of an object the first missing required field, in declared order, fails
//     ("missing field `subject`");
//   - a record also reads from an array of its values in declared order (unless the table says
//     objects_only()); the array may end before optional fields only:
//     "invalid length 5, expected struct RawEmail with 8 elements" (N is the values given);
//   - wrong types fail: "invalid type: null, expected a string", "invalid type: map, expected
//     struct RawEmail"; unsigned fields: "invalid value: negative integer, expected u64",
//     "invalid type: floating point, expected u64" (also 1e3),
//     "invalid value: integer out of range, expected u16"; a number beyond the range of a
//     double read into a field: "number out of range" (inside a skipped value it is skipped,
//     like a string holding a lone surrogate escape, which fails only when a field reads it);
//   - syntax errors (including invalid UTF-8 in a string) carry the parser's description; a
//     malformed number is one wherever it stands, also when it begins with a number beyond the
//     range of a double (1e999e fails as 1e99e does, 01e999 as 01); a NUL byte outside a string
//     fails at its own position, however much text follows it ("syntax error while parsing
//     value - unexpected NUL byte; expected end of input", or within an object or array the
//     parser's context and what it expected there).
// Errors are JsonError with the 1-based line and the column (bytes since the line start) where
// reading stopped. Messages name types, fields and positions; they never quote input text.
// A failed read yields no value at all. Thread-safe: each call has its own state. Time and memory
// grow with the text's length only: an error after a long run of white space costs about what
// reading the run costs, and a long string whose value nobody reads is not copied.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json_fields.h"
#include "core/result.h"

namespace pellucor {

// Called for each member of a top-level object with its key (escapes decoded; valid during the
// call only) and the exact text of its value, without the white space around it (a view into the
// text that was read).
using JsonMemberVisitor = std::function<void(std::string_view key, std::string_view value)>;

namespace json_detail {
// Reads `text` into `*target`, whose type is described by `codec`. Returns the error, if any;
// `*target` is then partly filled and must be discarded. With `visit`, also hands it the members
// of the top-level object (nothing when the top level is not an object).
std::optional<JsonError> read_into(const Codec& codec, void* target, std::string_view text,
                                   const JsonMemberVisitor* visit = nullptr);
std::optional<JsonError> read_tree_into(const Codec& codec, void* target, const nlohmann::json& value);
}  // namespace json_detail

// Reads `text` as a V (a record with a JsonRecord table, or any type json_fields.h lists).
template <typename V>
[[nodiscard]] Result<V, JsonError> read_json(std::string_view text) {
  V value{};
  if (auto error = json_detail::read_into(json_detail::codec_of<V>(), &value, text)) {
    return Unexpected(std::move(*error));
  }
  return value;
}

// Reads `text` as the record V with read_json's rules and messages, and hands each member of its
// object to `visit` as soon as the member's value ends, in text order, unknown and repeated keys
// included. A visited value can then be read on its own with read_json, which sees every byte of
// it (a key given twice inside, the exact number token), unlike a parsed tree. The reader keeps
// nothing per member, so the caller decides what millions of members cost. Members are visited
// before the read is known to succeed: on an error, drop what the visitor kept. Nothing recurses
// on the nesting, so a deeply nested value costs time in proportion to its length only. V should
// be objects_only().
template <typename V>
[[nodiscard]] Result<void, JsonError> read_json_members(std::string_view text, const JsonMemberVisitor& visit) {
  V value{};
  if (auto error = json_detail::read_into(json_detail::codec_of<V>(), &value, text, &visit)) {
    return Unexpected(std::move(*error));
  }
  return {};
}

// Reads an already parsed value with the same rules and messages. The errors carry no position
// (line 0), and since a tree holds each key once and in sorted order, duplicates cannot be seen
// and the first wrong-typed key is the first in sorted order; a tree also holds a number too large
// for 64 bits as a floating-point value. Prefer read_json on the text where the text is at hand.
template <typename V>
[[nodiscard]] Result<V, JsonError> read_json_value(const nlohmann::json& value) {
  V result{};
  if (auto error = json_detail::read_tree_into(json_detail::codec_of<V>(), &result, value)) {
    return Unexpected(std::move(*error));
  }
  return result;
}

// Reads a JSON array of records; the first bad element fails the whole list.
template <typename T>
[[nodiscard]] Result<std::vector<T>, JsonError> read_json_list(std::string_view text) {
  return read_json<std::vector<T>>(text);
}

}  // namespace pellucor
