#include "shell/plugins/dialog.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"

namespace pellucor::shell {
namespace {

std::string invalid_key(std::string_view key, std::string_view detail) {
  return "Invalid argument " + std::string(key) + " for command " + std::string(kSaveDialogName) + ": " +
         std::string(detail);
}

}  // namespace

Result<SaveDialogOptions, std::string> read_save_options(const std::string& args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) {
    return Unexpected("Invalid arguments for command " + std::string(kSaveDialogName) + ": expected a JSON object");
  }
  SaveDialogOptions options;
  if (auto path = args.find("defaultPath"); path != args.end() && !path->is_null()) {
    if (!path->is_string()) return Unexpected(invalid_key("defaultPath", "expected a string"));
    options.default_path = path->get<std::string>();
  }
  if (auto title = args.find("title"); title != args.end() && !title->is_null()) {
    if (!title->is_string()) return Unexpected(invalid_key("title", "expected a string"));
    options.title = title->get<std::string>();
  }
  if (auto filters = args.find("filters"); filters != args.end() && !filters->is_null()) {
    constexpr std::string_view kFilterShape = "expected a list of {name, extensions}";
    if (!filters->is_array()) return Unexpected(invalid_key("filters", kFilterShape));
    for (const auto& entry : *filters) {
      const auto name = entry.is_object() ? entry.find("name") : entry.end();
      const auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
      if (name == entry.end() || !name->is_string() || extensions == entry.end() || !extensions->is_array()) {
        return Unexpected(invalid_key("filters", kFilterShape));
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& ext : *extensions) {
        if (!ext.is_string()) return Unexpected(invalid_key("filters", kFilterShape));
        filter.extensions.push_back(ext.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

ChooserStart chooser_start(const SaveDialogOptions& options, const std::filesystem::path& downloads) {
  const std::filesystem::path suggested(options.default_path);
  ChooserStart start;
  start.name = suggested.filename().string();
  if (!options.title.empty()) {
    start.title = options.title;
  } else {
    start.title = start.name.empty() ? "Save" : "Save " + start.name;
  }
  start.folder = suggested.is_absolute() ? suggested.parent_path() : downloads;
  return start;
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
