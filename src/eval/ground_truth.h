// The labelled ground truth of `evaluate`: one JSON record per line. Unusable lines (invalid
// UTF-8, invalid JSON, a missing, duplicated or ill-typed field) are skipped silently; only a
// failure to open or read the file is an error. The map keeps, per normalised message id, the
// last record of the file with that id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace pellucor::eval {

struct GroundTruth {
  std::string message_id;
  std::string subject;
  bool is_personal = false;
  std::string topic;
  std::uint64_t pii_header_fields = 0;
  std::uint64_t pii_body_fields = 0;
  std::uint64_t pii_total_fields = 0;
  bool has_attachment = false;
  std::string duplicate_of_message_id;
  bool operator==(const GroundTruth&) const = default;
};

// Strips every leading '<' and every trailing '>'; nothing else changes.
std::string_view normalize_message_id(std::string_view id);

// Reads one line as a record; nothing when the line is unusable.
std::optional<GroundTruth> parse_ground_truth_line(std::string_view line);

// A line longer than this (a CR before its LF counted) is unusable: skipped without being held
// whole.
inline constexpr std::size_t kMaxGroundTruthLineBytes = 1u << 20;

// Reads the whole file (8 KiB buffered, LF or CRLF lines). Fails only with the I/O error of
// opening or reading it; what is not a regular file is refused as core/files.h describes.
[[nodiscard]] Result<std::vector<GroundTruth>, IoError> load_ground_truth(const std::filesystem::path& path);

// Normalised id -> the last record with that id. Iteration in `kept()` follows file order, so
// every listing built from the map is reproducible.
class GroundTruthMap {
 public:
  explicit GroundTruthMap(const std::vector<GroundTruth>& records);
  GroundTruthMap(std::vector<GroundTruth>&&) = delete;  // would dangle

  // The record matched by a parsed e-mail's message id (looked up unchanged).
  const GroundTruth* find(std::string_view message_id) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  // The kept records in file order.
  const std::vector<const GroundTruth*>& kept() const { return kept_; }

 private:
  std::unordered_map<std::string_view, const GroundTruth*> index_;
  std::vector<const GroundTruth*> kept_;
};

}  // namespace pellucor::eval
