#include "app/command_table.h"

#include <openssl/crypto.h>

namespace pellucor::app {
namespace {

// The argument object as the strict reader sees it: any keys, each skipped, but only an object.
struct CommandArguments {};

}  // namespace
}  // namespace pellucor::app

namespace pellucor {
template <>
struct JsonRecord<app::CommandArguments> {
  static const FieldTable<app::CommandArguments>& fields() {
    static const auto table = FieldTable<app::CommandArguments>("CommandArguments").objects_only();
    return table;
  }
};
}  // namespace pellucor

namespace pellucor::app {

std::string unknown_command(std::string_view name) { return "Unknown command: " + std::string(name); }

std::string invalid_arguments(std::string_view command, std::string_view reader_message) {
  return "Invalid arguments for command " + std::string(command) + ": " + std::string(reader_message);
}

std::string missing_argument(std::string_view key, std::string_view command) {
  return "Missing argument " + std::string(key) + " for command " + std::string(command);
}

std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reader_message) {
  return "Invalid argument " + std::string(key) + " for command " + std::string(command) + ": " +
         std::string(reader_message);
}

std::string internal_error(std::string_view command, std::string_view what) {
  return "Internal error in " + std::string(command) + ": " + std::string(what);
}

Result<nlohmann::json, std::string> parse_argument_object(std::string_view command, std::string_view text) {
  // The strict reader decides what is acceptable (and gives the message); the tree is built only
  // for a text it accepted.
  if (auto checked = read_json<CommandArguments>(text); !checked) {
    return Unexpected(invalid_arguments(command, checked.error().display()));
  }
  nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return Unexpected(invalid_arguments(command, "expected an object"));
  return object;
}

void wipe_argument_text(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  std::string().swap(text);
}

void wipe_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    OPENSSL_cleanse(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace pellucor::app
