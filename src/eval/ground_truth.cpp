/*
 * Loads the labelled ground-truth file one line at a time into records and indexes them by
 * normalised message id. The JsonRecord specialisation gives read_json the fields a GroundTruth
 * must have. parse_ground_truth_line checks the line is UTF-8 and then applies that table.
 * load_ground_truth streams the file through an 8 KiB buffer and drops unusable and overlong
 * lines. GroundTruthMap then borrows the loaded vector: its keys are views into the records' own
 * strings, so the vector must outlive the map and must not change.
 */
#include "eval/ground_truth.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/files.h"
#include "core/json_reader.h"
#include "base/utf8.h"

namespace pellucor {

template <>
struct JsonRecord<eval::GroundTruth> {
  // Built once, on the first call; each of the nine fields is marked required.
  static const FieldTable<eval::GroundTruth>& fields() {
    using eval::GroundTruth;
    static const auto table = FieldTable<GroundTruth>("GroundTruth")
                                  .required("message_id", &GroundTruth::message_id)
                                  .required("subject", &GroundTruth::subject)
                                  .required("is_personal", &GroundTruth::is_personal)
                                  .required("topic", &GroundTruth::topic)
                                  .required("pii_header_fields", &GroundTruth::pii_header_fields)
                                  .required("pii_body_fields", &GroundTruth::pii_body_fields)
                                  .required("pii_total_fields", &GroundTruth::pii_total_fields)
                                  .required("has_attachment", &GroundTruth::has_attachment)
                                  .required("duplicate_of_message_id", &GroundTruth::duplicate_of_message_id);
    return table;
  }
};

}  // namespace pellucor

namespace pellucor::eval {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string_view normalize_message_id(std::string_view id) {
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return id;
}

std::optional<GroundTruth> parse_ground_truth_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto record = read_json<GroundTruth>(line);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

Result<std::vector<GroundTruth>, IoError> load_ground_truth(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return Unexpected(std::move(opened).error());
  // The descriptor passes to a stdio stream; if fdopen fails, `opened` still owns the descriptor
  // and closes it.
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(opened->get(), "rb"));
  if (!file) return Unexpected(IoError::from_errno(errno));
  // Released only after fdopen succeeds, so the descriptor is closed once, by FileCloser, not
  // twice.
  opened->release();  // the stream closes it now
  std::vector<GroundTruth> records;
  std::string line;
  bool overlong = false;  // the line passed kMaxGroundTruthLineBytes: unusable, not kept
  char buffer[8192];
  // Drops one trailing CR so CRLF lines parse like LF lines, keeps a record only if the line never
  // overflowed, then resets both state variables for the next line.
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!overlong) {
      if (auto record = parse_ground_truth_line(line)) records.push_back(std::move(*record));
    }
    line.clear();
    overlong = false;
  };
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        finish_line();
      } else if (line.size() < kMaxGroundTruthLineBytes) {
        line.push_back(buffer[i]);
      } else {
        overlong = true;
      }
    }
    // A short read means end of file or an error; a full buffer always reads again, and a file
    // ending exactly on a buffer boundary ends with a read of 0.
    if (n < sizeof buffer) {
      // A read error is not an end of file: it ends the run like a failure to open.
      if (std::ferror(file.get())) return Unexpected(IoError::from_errno(errno ? errno : EIO));
      break;
    }
  }
  // A last line with no trailing LF is still parsed; a file ending in LF leaves nothing here.
  if (!line.empty()) finish_line();
  return records;
}

GroundTruthMap::GroundTruthMap(const std::vector<GroundTruth>& records) {
  // A later record with the same normalised id overwrites the earlier pointer, so the last one
  // wins: ids "<a>" and "a" share the key "a".
  for (const auto& r : records) index_[normalize_message_id(r.message_id)] = &r;
  // File order of the records that won their key.
  for (const auto& r : records) {
    // A record is listed only if its key still points to it, which keeps the winners in file
    // order.
    if (index_[normalize_message_id(r.message_id)] == &r) kept_.push_back(&r);
  }
}

// The key is used as given, so "<a>" finds nothing when the map holds "a".
const GroundTruth* GroundTruthMap::find(std::string_view message_id) const {
  auto it = index_.find(message_id);
  return it == index_.end() ? nullptr : it->second;
}

}  // namespace pellucor::eval
