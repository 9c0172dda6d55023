/*
 * Derives the chooser's title, starting folder and suggested name from the page's options.
 */
#include "shell/save_chooser.h"

namespace pellucor::shell {

ChooserStart chooser_start(const SaveDialogOptions& options, const std::filesystem::path& downloads) {
  const std::filesystem::path suggested(options.default_path);
  ChooserStart start;
  start.name = suggested.filename().string();
  if (!options.title.empty()) {
    start.title = options.title;
  } else {
    start.title = start.name.empty() ? "Save" : "Save " + start.name;
  }
  // A relative or empty default path falls back to downloads: "report.zip" opens there, named
  // "report.zip", titled "Save report.zip".
  start.folder = suggested.is_absolute() ? suggested.parent_path() : downloads;
  return start;
}

}  // namespace pellucor::shell
