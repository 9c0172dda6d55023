// The page's save dialog, "dialog.save" {defaultPath?, filters?: [{name, extensions}], title?}:
// shows the platform's save chooser (overwrite confirmation on, set up as `chooser_start` says,
// one filter per entry) and replies the chosen absolute path as a JSON string, or null when the
// user cancels. A returned path is added to the SavedPaths that "fs.write_file"
// checks. One dialog at a time: a call while one is open rejects with "Save dialog already open".
// Argument errors: "Invalid arguments for command dialog.save: expected a JSON object",
// "Invalid argument {key} for command dialog.save: {what was expected}".
//
// Threads: main thread only (the chooser is a window of the main loop); `done` of the chooser
// must run there too.
#pragma once

#include <filesystem>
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
  std::string title;  // what is saved, in words; may be empty
  bool operator==(const SaveDialogOptions&) const = default;
};

// How the chooser opens: its window title, the folder it shows and the suggested file name.
struct ChooserStart {
  std::string title;
  std::filesystem::path folder;
  std::string name;
  bool operator==(const ChooserStart&) const = default;
};

// The title is the given one, else "Save {file name}", else "Save". The folder is the default
// path's own folder when that path is absolute, else `downloads` (the user's download folder, or
// home when there is none): never the program's working directory. The name is the default
// path's file name.
[[nodiscard]] ChooserStart chooser_start(const SaveDialogOptions& options, const std::filesystem::path& downloads);

inline constexpr std::string_view kSaveDialogName = "dialog.save";
inline constexpr std::string_view kSaveDialogOpen = "Save dialog already open";

// Shows a chooser and calls `done` once with the chosen path, or nullopt on cancel.
using ShowSaveChooser =
    std::function<void(const SaveDialogOptions&, std::function<void(std::optional<std::string>)> done)>;

[[nodiscard]] Result<SaveDialogOptions, std::string> read_save_options(const std::string& args_json);

Facility make_save_dialog_facility(SavedPaths& saved, ShowSaveChooser chooser);

}  // namespace pellucor::shell
