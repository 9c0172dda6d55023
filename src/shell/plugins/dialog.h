// The page's save dialog, "dialog.save" {defaultPath?, filters?: [{name, extensions}]}: shows
// the platform's save chooser (overwrite confirmation on, the default path's file name as the
// suggested name, one filter per entry) and replies the chosen absolute path as a JSON string, or
// null when the user cancels. A returned path is added to the SavedPaths that "fs.write_file"
// checks. One dialog at a time: a call while one is open rejects with "Save dialog already open".
// Argument errors: "Invalid arguments for command dialog.save: expected a JSON object",
// "Invalid argument {key} for command dialog.save: {what was expected}".
//
// Threads: main thread only (the chooser is a window of the main loop); `done` of the chooser
// must run there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins/fs.h"

namespace pellucor::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "zip"
  bool operator==(const FileFilter&) const = default;
};

struct SaveDialogOptions {
  std::string default_path;  // may be empty
  std::vector<FileFilter> filters;
  bool operator==(const SaveDialogOptions&) const = default;
};

inline constexpr std::string_view kSaveDialogName = "dialog.save";
inline constexpr std::string_view kSaveDialogOpen = "Save dialog already open";

// Shows a chooser and calls `done` once with the chosen path, or nullopt on cancel.
using ShowSaveChooser =
    std::function<void(const SaveDialogOptions&, std::function<void(std::optional<std::string>)> done)>;

[[nodiscard]] Result<SaveDialogOptions, std::string> read_save_options(const std::string& args_json);

Facility make_save_dialog_facility(SavedPaths& saved, ShowSaveChooser chooser);

}  // namespace pellucor::shell
