#include "core/json_fields.h"

namespace pellucor::json_detail {

void write_record(JsonWriter& w, const RecordLayout& layout, const void* record) {
  // The accessors take a mutable pointer only because one accessor serves reading as well;
  // writing never changes the record.
  void* target = const_cast<void*>(record);
  w.begin_object();
  for (const auto& field : layout.fields) {
    w.key(field.name);
    field.codec->write(w, field.member(target));
  }
  w.end_object();
}

}  // namespace pellucor::json_detail
