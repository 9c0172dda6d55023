// Field tables: how a record type maps to JSON, declared once per record and used both by the
// strict reader (json_reader.h) and by the writer below. A table lists the record's fields in
// declared order: the JSON key, whether the key is required on input, and the member it fills.
// The member's C++ type decides how its value is read and written:
//   std::string        a JSON string ("a string"); null is refused
//   std::uint64_t      a non-negative integer that fits in 64 bits ("u64"); likewise
//   std::uint32_t,     std::uint32_t ("u32") and std::uint16_t ("u16"), such as a port
//   std::uint16_t
//   bool               true or false ("a boolean")
//   float              any JSON number on input; written in shortest form, null when not finite
//   std::vector<E>     an array of E ("a sequence")
//   std::optional<E>   E, or null meaning absent; written as null when absent
//   JsonValueText      any JSON value, kept as the exact text it was written with (no white space
//                      around it); written as that text
//   a record R         an object (or the array form) of R's table ("struct R")
// A record type R is made known by specialising JsonRecord<R> with a `fields()` function that
// returns a function-local static table. Tables are immutable once built and thread-safe to use.
// Writing follows the table: every field, keys in declared order, compact; it cannot fail.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_writer.h"

namespace pellucor {

// Specialise for each record type:
//   template <> struct JsonRecord<TokenResponse> {
//     static const FieldTable<TokenResponse>& fields();
//   };
//   const FieldTable<TokenResponse>& JsonRecord<TokenResponse>::fields() {
//     static const auto table = FieldTable<TokenResponse>("TokenResponse")
//         .optional("access_token", &TokenResponse::access_token)   // std::optional<std::string>
//         .optional("expires_in", &TokenResponse::expires_in)       // std::optional<std::uint64_t>
//         .objects_only();
//     return table;
//   }
template <typename T>
struct JsonRecord;

// A JSON value of any kind as its text, for a value that is handed on rather than interpreted.
// Read from a text, it holds the value exactly as written (escapes, number forms and the white
// space inside it kept, none around it); nothing in it is checked beyond being one JSON value.
// Writing it copies the text, so it must hold one JSON value.
struct JsonValueText {
  std::string text;
  bool operator==(const JsonValueText&) const = default;
};

namespace json_detail {

enum class CodecKind : std::uint8_t { String, Unsigned, Bool, F32, Optional, List, Record, Text };

struct RecordLayout;

// How values of one C++ type are read and written, with the type erased so one parser serves
// every record. Scalars are set by the reader according to `kind`.
struct Codec {
  CodecKind kind;
  std::uint64_t max = 0;  // Unsigned: the largest value
  void (*set_unsigned)(void* target, std::uint64_t value) = nullptr;
  const Codec* element = nullptr;             // Optional, List
  void* (*emplace)(void* target) = nullptr;   // Optional: engage; List: append. Returns it.
  void (*reset)(void* target) = nullptr;      // Optional: make absent
  const RecordLayout& (*layout)() = nullptr;  // Record
  void (*write)(JsonWriter& w, const void* value) = nullptr;
};

struct FieldSpec {
  std::string name;
  bool required = true;
  const Codec* codec = nullptr;
  std::function<void*(void*)> member;  // record -> field
};

struct RecordLayout {
  std::string struct_name;  // "RawEmail"
  std::vector<FieldSpec> fields;
  bool accepts_array = true;
};

void write_record(JsonWriter& w, const RecordLayout& layout, const void* record);

template <typename V>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};
template <typename V>
struct IsOptional : std::false_type {};
template <typename E>
struct IsOptional<std::optional<E>> : std::true_type {};

template <typename V>
concept IsRecord = requires {
  JsonRecord<V>::fields();
};

template <typename V>
const Codec& codec_of();

template <typename V>
void write_value(JsonWriter& w, const void* p) {
  const V& v = *static_cast<const V*>(p);
  if constexpr (std::is_same_v<V, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::uint32_t> ||
                       std::is_same_v<V, std::uint16_t>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<V, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<V, JsonValueText>) {
    w.value_text(v.text);
  } else if constexpr (IsOptional<V>::value) {
    if (v) {
      write_value<typename V::value_type>(w, &*v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<V>::value) {
    w.begin_array();
    for (const auto& e : v) write_value<typename V::value_type>(w, &e);
    w.end_array();
  } else {
    write_record(w, JsonRecord<V>::fields().layout(), p);
  }
}

template <typename V>
concept IsUnsigned =
    std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::uint32_t> || std::is_same_v<V, std::uint16_t>;

template <typename V>
const Codec& codec_of() {
  if constexpr (std::is_same_v<V, std::string>) {
    static const Codec c{.kind = CodecKind::String, .write = &write_value<V>};
    return c;
  } else if constexpr (IsUnsigned<V>) {
    static const Codec c{.kind = CodecKind::Unsigned,
                         .max = std::numeric_limits<V>::max(),
                         .set_unsigned = [](void* t, std::uint64_t v) { *static_cast<V*>(t) = static_cast<V>(v); },
                         .write = &write_value<V>};
    return c;
  } else if constexpr (std::is_same_v<V, bool>) {
    static const Codec c{.kind = CodecKind::Bool, .write = &write_value<V>};
    return c;
  } else if constexpr (std::is_same_v<V, float>) {
    static const Codec c{.kind = CodecKind::F32, .write = &write_value<V>};
    return c;
  } else if constexpr (std::is_same_v<V, JsonValueText>) {
    static const Codec c{.kind = CodecKind::Text, .write = &write_value<V>};
    return c;
  } else if constexpr (IsOptional<V>::value) {
    static const Codec c{.kind = CodecKind::Optional,
                         .element = &codec_of<typename V::value_type>(),
                         .emplace = [](void* t) -> void* { return &static_cast<V*>(t)->emplace(); },
                         .reset = [](void* t) { static_cast<V*>(t)->reset(); },
                         .write = &write_value<V>};
    return c;
  } else if constexpr (IsVector<V>::value) {
    static_assert(!std::is_same_v<V, std::vector<bool>>, "std::vector<bool> has no element references");
    static const Codec c{.kind = CodecKind::List,
                         .element = &codec_of<typename V::value_type>(),
                         .emplace = [](void* t) -> void* { return &static_cast<V*>(t)->emplace_back(); },
                         .write = &write_value<V>};
    return c;
  } else {
    static_assert(IsRecord<V>, "no JSON form for this type: specialise JsonRecord<T>");
    static const Codec c{.kind = CodecKind::Record,
                         .layout = []() -> const RecordLayout& { return JsonRecord<V>::fields().layout(); },
                         .write = &write_value<V>};
    return c;
  }
}

}  // namespace json_detail

// The field table of record type T (see the top of this header). Build it once, in declared
// field order; every key must be distinct and at most 64 fields are supported.
template <typename T>
class FieldTable {
 public:
  // `struct_name` names the record in messages: "struct RawEmail".
  explicit FieldTable(std::string struct_name) { layout_.struct_name = std::move(struct_name); }

  // A key that must be present on input ("missing field `key`" otherwise).
  template <typename M>
  FieldTable& required(std::string key, M T::*member) {
    return add(std::move(key), member, true);
  }
  // A key that may be absent: the member then keeps the value of a default-constructed T
  // (an empty text, nullopt, ...). Also lets the array form end before this field.
  template <typename M>
  FieldTable& optional(std::string key, M T::*member) {
    return add(std::move(key), member, false);
  }
  // Refuses the array form: only a JSON object is this record.
  FieldTable& objects_only() {
    layout_.accepts_array = false;
    return *this;
  }

  const json_detail::RecordLayout& layout() const { return layout_; }

 private:
  template <typename M>
  FieldTable& add(std::string key, M T::*member, bool required) {
    assert(layout_.fields.size() < 64);
    for ([[maybe_unused]] const auto& field : layout_.fields) assert(field.name != key);
    layout_.fields.push_back(
        json_detail::FieldSpec{std::move(key), required, &json_detail::codec_of<M>(),
                               [member](void* record) -> void* { return &(static_cast<T*>(record)->*member); }});
    return *this;
  }

  json_detail::RecordLayout layout_;
};

// Writes `value` (any type of the list above) into `w`.
template <typename V>
void write_json(JsonWriter& w, const V& value) {
  json_detail::codec_of<V>().write(w, &value);
}

// `value` as compact JSON text: write_json(raw_email), write_json(std::vector<ClusterInfo>{...}).
template <typename V>
std::string write_json(const V& value) {
  JsonWriter w;
  write_json(w, value);
  return std::move(w).take();
}

// `values` as write_json writes the list, into a buffer of the exact size plus `spare` bytes (for
// text the caller puts around it): each element is measured first in one scratch buffer, so a
// list of hundreds of megabytes is never held twice while its buffer grows.
template <typename E>
std::string write_json_sized(const std::vector<E>& values, std::size_t spare = 0) {
  std::size_t size = 2 + (values.empty() ? 0 : values.size() - 1);  // brackets and commas
  JsonWriter scratch;
  for (const E& value : values) {
    scratch.clear();
    write_json(scratch, value);
    size += scratch.size();
  }
  JsonWriter w;
  w.reserve(size + spare);
  write_json(w, values);
  return std::move(w).take();
}

}  // namespace pellucor
