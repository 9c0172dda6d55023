// The save chooser as the window offers it and the dialog facility asks for it: what the page
// passed (suggested path, filters, title), how the chooser then opens, and the call that shows
// it. Platform-free: the backend implements WebviewHost::show_save_chooser over these types, the
// dialog facility (plugins/dialog.h) decodes the page's arguments into them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Called once with the chosen path, or nullopt on cancel.
using SaveChooserDone = std::function<void(std::optional<std::string>)>;
// Shows a chooser (main thread) and calls `done` once, on the main thread.
using ShowSaveChooser = std::function<void(const SaveDialogOptions&, SaveChooserDone done)>;

}  // namespace pellucor::shell
