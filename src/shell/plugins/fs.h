// The page's one file-system operation, "fs.write_file" {path, data}: writes the bytes (`data`,
// standard base64) to a path that the save dialog returned during this run, and nowhere else.
// The path text must equal a returned one byte for byte; anything else is refused with
// "Writing to {path} is not allowed" before the file system is touched. The write goes to a new
// temp file in the same folder (".{name}.{random}.part", created exclusively), is flushed to
// disk and renamed over the target, so a reader sees the old file or the whole new one; on
// failure the temp file is removed and the call rejects with "Failed to write {path}: {os error}".
// A target that exists keeps its permission bits; a new one gets 0600 (less when the umask is
// stricter). A path that is a symlink (or a chain of them, dangling or not) is followed: the temp
// file goes beside the final target and replaces it, so the links stay links.
// Argument errors: "Invalid arguments for command fs.write_file: expected a JSON object",
// "Missing argument {key} for command fs.write_file", "Invalid argument {key} for command
// fs.write_file: expected a string" / "...: invalid base64". Replies null on success.
//
// Threads: SavedPaths is thread-safe. The facility may be called on any thread; the write runs
// through `run_blocking` (never on the main thread) and answers from there.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "shell/ipc_bridge.h"

namespace pellucor::shell {

// The paths the save dialog returned during this run.
class SavedPaths {
 public:
  void add(std::string path);
  bool contains(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

using RunBlocking = std::function<void(std::function<void()>)>;

inline constexpr std::string_view kWriteFileName = "fs.write_file";

Facility make_write_file_facility(const SavedPaths& allowed, RunBlocking run_blocking);

// Replaces the file `chosen` names (links followed) with `bytes` through a temp file in the same
// folder and a rename, keeping an existing file's permission bits.
[[nodiscard]] Result<void, IoError> replace_file(const std::filesystem::path& chosen, std::string_view bytes);

}  // namespace pellucor::shell
