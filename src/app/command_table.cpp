/*
 * Implements the table lookup, the answer texts and the non-template half of argument decoding:
 * one strict walk over the argument object that keeps only the named members, the duplicate check,
 * the choice of which member counts for a key, and the string shortcut that avoids copying. The
 * header's templates call read_argument_members once, then find_argument and read_argument for
 * each key in key order.
 */
#include "app/command_table.h"

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>

namespace pellucor::app {
namespace {

// The argument object as the strict reader sees it: any keys, each skipped, but only an object.
struct CommandArguments {};

}  // namespace
}  // namespace pellucor::app

namespace pellucor {
// Registers CommandArguments with the strict reader as objects_only, so any object is accepted and
// its members are handed to the visitor, while anything else fails the read.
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

Result<std::vector<ArgumentMember>, std::string> read_argument_members(const ArgumentPolicy& policy,
                                                                       std::string_view command, std::string_view text,
                                                                       std::span<const std::string_view> keys) {
  std::vector<ArgumentMember> members;
  // Keeps a member only when its key is one of `keys`, stored as the key's index plus a view into
  // `text`, so nothing of an unnamed member is copied.
  const JsonMemberVisitor keep = [&](std::string_view key, std::string_view value) {
    const auto named = std::find(keys.begin(), keys.end(), key);
    if (named != keys.end()) members.push_back(ArgumentMember{static_cast<std::size_t>(named - keys.begin()), value});
  };
  if (auto read = read_json_members<CommandArguments>(text, keep); !read) {
    // With kCommandArguments the policy has no words of its own, so the reader's display text is
    // used; kFacilityArguments gives "expected a JSON object" instead.
    return Unexpected(invalid_arguments(
        command, policy.not_an_object.empty() ? read.error().display() : std::string(policy.not_an_object)));
  }
  if (policy.repeated_key_fails) {
    // Refused as a record's field would be: which of the two values was meant cannot be told.
    std::vector<bool> seen(keys.size());
    // Indices in `seen` follow `keys`, so only named keys are checked; an unknown key may repeat
    // freely because it never reaches `members`.
    for (const ArgumentMember& member : members) {
      if (seen[member.key]) {
        return Unexpected(invalid_arguments(command, "duplicate field `" + std::string(keys[member.key]) + "`"));
      }
      seen[member.key] = true;
    }
  }
  return members;
}

const ArgumentMember* command_detail::find_argument(const ArgumentPolicy& policy,
                                                    const std::vector<ArgumentMember>& members, std::size_t index) {
  // Searching from the back makes the last occurrence count, which is the rule when repeated keys
  // are allowed. The null test compares the raw value text, so "null" with the null_is_absent
  // policy reads as absent.
  const auto found =
      std::find_if(members.rbegin(), members.rend(), [&](const ArgumentMember& m) { return m.key == index; });
  if (found == members.rend() || (policy.null_is_absent && found->value == "null")) return nullptr;
  return &*found;
}

template <>
Result<StringInPlace, std::string> command_detail::read_argument<StringInPlace>(std::string_view value,
                                                                                std::string_view text) {
  // The whole text has been read, so a string without a backslash is valid as it stands.
  if (value.size() >= 2 && value.front() == '"' && value.find('\\') == std::string_view::npos) {
    // For the argument text {"p":"abc"} the value view starts at 5, so offset is 6 and length is
    // 3. The empty `text` is what lets adopt_argument_text move the whole argument text in
    // afterwards.
    return StringInPlace{{}, static_cast<std::size_t>(value.data() + 1 - text.data()), value.size() - 2};
  }
  auto read = read_json<std::string>(value);
  if (!read) return Unexpected(std::move(read).error().message);
  const std::size_t length = read->size();
  return StringInPlace{std::move(*read), 0, length};
}

void wipe_argument_text(std::string& text) {
  // The bytes are overwritten before the swap with an empty string releases the buffer, so the
  // freed storage no longer holds the argument text.
  OPENSSL_cleanse(text.data(), text.size());
  std::string().swap(text);
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

// Linear scan in row order; with two rows of the same name the first one wins.
const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace pellucor::app
