#include "shell/plugins/dialog.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "app/command_table.h"
#include "core/json_fields.h"
#include "core/json_writer.h"

namespace pellucor {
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

}  // namespace

Result<SaveDialogOptions, std::string> read_save_options(std::string_view args_json) {
  auto decoded = app::decode_facility_arguments<std::optional<std::string>, std::optional<std::vector<FileFilter>>,
                                                std::optional<std::string>>(kSaveDialogName, args_json, kSaveKeys);
  if (!decoded) return Unexpected(std::move(decoded).error());
  auto& [path, filters, title] = *decoded;
  return SaveDialogOptions{std::move(path).value_or(""), std::move(filters).value_or(std::vector<FileFilter>{}),
                           std::move(title).value_or("")};
}

Facility make_save_dialog_facility(SavedPaths& saved, ShowSaveChooser chooser) {
  auto is_open = std::make_shared<bool>(false);  // main thread only
  return [&saved, chooser = std::move(chooser), is_open](std::string args_json, app::ReplyFn reply) {
    auto options = read_save_options(args_json);
    if (!options) return reply({false, options.error()});
    if (*is_open) return reply({false, std::string(kSaveDialogOpen)});
    *is_open = true;
    chooser(options.value(), [&saved, is_open, reply](std::optional<std::string> path) {
      *is_open = false;
      if (!path) return reply({true, "null"});
      saved.add(*path);
      std::string text;
      append_json_string(text, *path);
      reply({true, std::move(text)});
    });
  };
}

}  // namespace pellucor::shell
