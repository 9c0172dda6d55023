/*
 * Defines, for each record type, a table pairing JSON key names with member pointers, built by
 * chaining required and optional calls on a FieldTable named after the type. Each table lives in a
 * function-local static. It is built once, on the first call, with thread-safe initialisation, and
 * is then returned by reference for the rest of the program. The chained calls follow the struct's
 * declaration order, which the header gives as the key order, so adding or moving a member means
 * changing its chain to match. The name passed to the FieldTable constructor is the type's plain
 * name.
 */
#include "core/records_json.h"

namespace pellucor {

const FieldTable<RawEmail>& JsonRecord<RawEmail>::fields() {
  // RawEmail is the only record with optional keys. Its date and message_id use optional, and
  // every other key, including the string lists to and cc, must be present.
  static const auto table = FieldTable<RawEmail>("RawEmail")
                                .required("id", &RawEmail::id)
                                .required("from", &RawEmail::from)
                                .required("to", &RawEmail::to)
                                .required("cc", &RawEmail::cc)
                                .required("subject", &RawEmail::subject)
                                .optional("date", &RawEmail::date)
                                .required("body", &RawEmail::body)
                                .optional("message_id", &RawEmail::message_id);
  return table;
}

const FieldTable<PiiReplacement>& JsonRecord<PiiReplacement>::fields() {
  // All five keys are required, including both unsigned 64-bit bounds.
  static const auto table = FieldTable<PiiReplacement>("PiiReplacement")
                                .required("original", &PiiReplacement::original)
                                .required("replacement", &PiiReplacement::replacement)
                                .required("category", &PiiReplacement::category)
                                .required("start", &PiiReplacement::start)
                                .required("end", &PiiReplacement::end);
  return table;
}

const FieldTable<ScrubbedEmail>& JsonRecord<ScrubbedEmail>::fields() {
  // Unlike RawEmail, date is required here. pii_replacements holds a list of the record above, and
  // included is a boolean.
  static const auto table = FieldTable<ScrubbedEmail>("ScrubbedEmail")
                                .required("id", &ScrubbedEmail::id)
                                .required("original_id", &ScrubbedEmail::original_id)
                                .required("from_scrubbed", &ScrubbedEmail::from_scrubbed)
                                .required("to_scrubbed", &ScrubbedEmail::to_scrubbed)
                                .required("cc_scrubbed", &ScrubbedEmail::cc_scrubbed)
                                .required("subject_scrubbed", &ScrubbedEmail::subject_scrubbed)
                                .required("date", &ScrubbedEmail::date)
                                .required("body_scrubbed", &ScrubbedEmail::body_scrubbed)
                                .required("pii_replacements", &ScrubbedEmail::pii_replacements)
                                .required("included", &ScrubbedEmail::included);
  return table;
}

const FieldTable<DedupResult>& JsonRecord<DedupResult>::fields() {
  // groups is a list of lists of unsigned numbers, next to three counts.
  static const auto table = FieldTable<DedupResult>("DedupResult")
                                .required("original_count", &DedupResult::original_count)
                                .required("deduplicated_count", &DedupResult::deduplicated_count)
                                .required("removed_count", &DedupResult::removed_count)
                                .required("groups", &DedupResult::groups);
  return table;
}

const FieldTable<ClusterInfo>& JsonRecord<ClusterInfo>::fields() {
  static const auto table = FieldTable<ClusterInfo>("ClusterInfo")
                                .required("cluster_id", &ClusterInfo::cluster_id)
                                .required("name", &ClusterInfo::name)
                                .required("email_count", &ClusterInfo::email_count);
  return table;
}

const FieldTable<EmailClassification>& JsonRecord<EmailClassification>::fields() {
  // The three number fields here are 32-bit floats, while label is text.
  static const auto table = FieldTable<EmailClassification>("EmailClassification")
                                .required("label", &EmailClassification::label)
                                .required("confidence", &EmailClassification::confidence)
                                .required("work_score", &EmailClassification::work_score)
                                .required("personal_score", &EmailClassification::personal_score);
  return table;
}

const FieldTable<ModelStatus>& JsonRecord<ModelStatus>::fields() {
  // The path here is the text form that model_status builds.
  static const auto table = FieldTable<ModelStatus>("ModelStatus")
                                .required("downloaded", &ModelStatus::downloaded)
                                .required("model_path", &ModelStatus::model_path);
  return table;
}

}  // namespace pellucor
