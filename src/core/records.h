// The records that carry mail and stage results through the system. Plain values: copied, never
// shared; no I/O here (JSON forms live in records_json.h). Field order is declaration order and
// is also the key order of the JSON the system writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellucor {

// One text's sentence embedding: unit length, so a dot product of two is their cosine.
using EmbeddingVector = std::vector<float>;

struct RawEmail {
  std::string id;  // UUID v4, lower-case hyphenated
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string date;  // optional on input: empty when absent
  std::string body;
  std::string message_id;  // optional on input: empty when absent
  bool operator==(const RawEmail&) const = default;
};

struct PiiReplacement {
  std::string original;
  std::string replacement;
  std::string category;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const PiiReplacement&) const = default;
};

struct ScrubbedEmail {
  std::string id;
  std::string original_id;
  std::string from_scrubbed;
  std::vector<std::string> to_scrubbed;
  std::vector<std::string> cc_scrubbed;
  std::string subject_scrubbed;
  std::string date;
  std::string body_scrubbed;
  std::vector<PiiReplacement> pii_replacements;
  bool included = true;
  bool operator==(const ScrubbedEmail&) const = default;
};

struct DedupResult {
  std::uint64_t original_count = 0;
  std::uint64_t deduplicated_count = 0;
  std::uint64_t removed_count = 0;
  std::vector<std::vector<std::uint64_t>> groups;
  bool operator==(const DedupResult&) const = default;
};

struct ClusterInfo {
  std::uint64_t cluster_id = 0;
  std::string name;
  std::uint64_t email_count = 0;
  bool operator==(const ClusterInfo&) const = default;
};

struct EmailClassification {
  std::string label;  // "work" or "personal"
  float confidence = 0;
  float work_score = 0;
  float personal_score = 0;
  bool operator==(const EmailClassification&) const = default;
};

struct ModelStatus {
  bool downloaded = false;
  std::string model_path;
  bool operator==(const ModelStatus&) const = default;
};

}  // namespace pellucor
