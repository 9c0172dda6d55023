/*
 * Decodes the save dialog's three optional arguments and builds the facility that opens the
 * chooser with them. kSaveKeys fixes the key order and each key's error text for both
 * read_save_options and the facility, so both decode alike. The facility shares an open flag with
 * each chooser completion, which clears it and records the chosen path in SavedPaths before
 * replying.
 */
#include "shell/plugins/dialog.h"

#include <array>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "app/command_table.h"
#include "core/json_fields.h"
#include "core/json_writer.h"

namespace pellucor {
// Both fields are required and entries must be objects, so a filter lacking either is rejected.
template <>
struct JsonRecord<shell::FileFilter> {
  static const FieldTable<shell::FileFilter>& fields() {
    static const auto table = FieldTable<shell::FileFilter>("FileFilter")
                                  .required("name", &shell::FileFilter::name)
                                  .required("extensions", &shell::FileFilter::extensions)
                                  .objects_only();
    return table;
  }
};
}  // namespace pellucor

namespace pellucor::shell {
namespace {

constexpr std::array<app::FacilityKey, 3> kSaveKeys = {{{"defaultPath", app::kExpectedString},
                                                        {"filters", "expected a list of {name, extensions}"},
                                                        {"title", app::kExpectedString}}};

// Absent arguments become empty values, which chooser_start then treats as defaults.
SaveDialogOptions save_options(std::optional<std::string> path, std::optional<std::vector<FileFilter>> filters,
                               std::optional<std::string> title) {
  return SaveDialogOptions{std::move(path).value_or(""), std::move(filters).value_or(std::vector<FileFilter>{}),
                           std::move(title).value_or("")};
}

}  // namespace

Result<SaveDialogOptions, std::string> read_save_options(std::string_view args_json) {
  std::string text(args_json);
  auto decoded =
      app::decode_arguments<std::optional<std::string>, std::optional<std::vector<FileFilter>>,
                            std::optional<std::string>>(app::kFacilityArguments, kSaveDialogName, text, kSaveKeys);
  if (!decoded) return Unexpected(std::move(decoded).error());
  // std::apply passes the decoded tuple to save_options in key order.
  return std::apply(save_options, std::move(*decoded));
}

Facility make_save_dialog_facility(SavedPaths& saved, ShowSaveChooser chooser) {
  // Shared so each completion can clear it after the facility call has returned.
  auto is_open = std::make_shared<bool>(false);  // main thread only
  return app::facility<std::optional<std::string>, std::optional<std::vector<FileFilter>>, std::optional<std::string>>(
      kSaveDialogName, kSaveKeys,
      [&saved, chooser = std::move(chooser), is_open](app::ReplyFn reply, std::optional<std::string> path,
                                                      std::optional<std::vector<FileFilter>> filters,
                                                      std::optional<std::string> title) {
        // A call while a chooser is open rejects at once.
        if (*is_open) return reply({false, std::string(kSaveDialogOpen)});
        *is_open = true;
        chooser(save_options(std::move(path), std::move(filters), std::move(title)),
                [&saved, is_open, reply](std::optional<std::string> chosen) {
                  *is_open = false;
                  if (!chosen) return reply({true, "null"});
                  // Recorded before replying, so a write_file sent once the path arrives finds it
                  // allowed.
                  saved.add(*chosen);
                  std::string text;
                  append_json_string(text, *chosen);
                  reply({true, std::move(text)});
                });
      });
}

}  // namespace pellucor::shell
