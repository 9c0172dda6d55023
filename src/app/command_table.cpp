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

Result<std::vector<JsonMember>, std::string> read_argument_members(std::string_view command, std::string_view text,
                                                                   const std::vector<std::string_view>& keys) {
  auto members = read_json_members<CommandArguments>(text);
  if (!members) return Unexpected(invalid_arguments(command, members.error().display()));
  // A key of the table given twice fails as a record's field would: which of the two values was
  // meant cannot be told.
  for (auto member = members->begin(); member != members->end(); ++member) {
    if (std::find(keys.begin(), keys.end(), member->key) == keys.end()) continue;
    if (std::any_of(members->begin(), member, [&](const JsonMember& earlier) { return earlier.key == member->key; })) {
      return Unexpected(invalid_arguments(command, "duplicate field `" + member->key + "`"));
    }
  }
  return std::move(*members);
}

const JsonMember* command_detail::find_member(const std::vector<JsonMember>& members, std::string_view key) {
  const auto found = std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.key == key; });
  return found == members.end() ? nullptr : &*found;
}

void wipe_argument_text(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  std::string().swap(text);
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace pellucor::app
