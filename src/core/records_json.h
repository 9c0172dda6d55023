// JSON forms of the records in records.h. RawEmail, ScrubbedEmail and PiiReplacement are read
// with the strict reader (read_json<RawEmail>(text), read_json_list<ScrubbedEmail>(text)) and
// written with write_json; the stage results (DedupResult, ClusterInfo, EmailClassification,
// ModelStatus) are only ever written. Keys are the field names in declared order. On input
// every field is required except RawEmail's `date` and `message_id` (empty when absent); the
// messages name "struct RawEmail", "struct ScrubbedEmail", "struct PiiReplacement".
// Writing cannot fail. Thread-safe.
#pragma once

#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/records.h"

namespace pellucor {

template <>
struct JsonRecord<RawEmail> {
  static const FieldTable<RawEmail>& fields();
};
template <>
struct JsonRecord<PiiReplacement> {
  static const FieldTable<PiiReplacement>& fields();
};
template <>
struct JsonRecord<ScrubbedEmail> {
  static const FieldTable<ScrubbedEmail>& fields();
};
template <>
struct JsonRecord<DedupResult> {
  static const FieldTable<DedupResult>& fields();
};
template <>
struct JsonRecord<ClusterInfo> {
  static const FieldTable<ClusterInfo>& fields();
};
template <>
struct JsonRecord<EmailClassification> {
  static const FieldTable<EmailClassification>& fields();
};
template <>
struct JsonRecord<ModelStatus> {
  static const FieldTable<ModelStatus>& fields();
};

}  // namespace pellucor
