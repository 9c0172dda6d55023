// The page's save dialog, "dialog.save" {defaultPath?, filters?: [{name, extensions}], title?}:
// shows the platform's save chooser (save_chooser.h: overwrite confirmation on, set up as
// `chooser_start` says, one filter per entry) and replies the chosen absolute path as a JSON
// string, or null when the user cancels. A returned path is added to the SavedPaths that
// "fs.write_file" checks. One dialog at a time: a call while one is open rejects with "Save dialog already open".
// Argument errors: "Invalid arguments for command dialog.save: expected a JSON object",
// "Invalid argument {key} for command dialog.save: {what was expected}".
//
// Threads: main thread only (the chooser is a window of the main loop); `done` of the chooser
// must run there too.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins/fs.h"
#include "shell/save_chooser.h"

namespace pellucor::shell {

inline constexpr std::string_view kSaveDialogName = "dialog.save";
inline constexpr std::string_view kSaveDialogOpen = "Save dialog already open";

[[nodiscard]] Result<SaveDialogOptions, std::string> read_save_options(std::string_view args_json);

Facility make_save_dialog_facility(SavedPaths& saved, ShowSaveChooser chooser);

}  // namespace pellucor::shell
