// The command table's mechanism: a row per command with its name (matched whole, exactly,
// case-sensitively), its argument keys in decoding order and how it runs; the argument decoding
// and its texts. The rows themselves come from the command files (app/commands/commands.h).
// A main-thread row runs at once on the caller's thread; every other command is a coroutine the
// dispatcher starts on a strand of its own.
//
// Arguments are decoded one way for commands and facilities alike (decode_arguments below), in
// the command's task before its body runs: the argument text must be one JSON object; the strict
// reader walks it once and the members that the keys name are kept (views into the text, nothing
// of any other member), then each key is read in key order with the strict reader from its own
// value's text, and the first failure wins:
//   "Invalid arguments for command {command}: {reader message}"        the text is not one object
//   "Missing argument {key} for command {command}"                     a required key is absent
//   "Invalid argument {key} for command {command}: {reader message}"   its value does not decode
// A key whose parameter is std::optional may be absent (none). Unknown keys are ignored, whatever
// they hold and however often they repeat: no tree of the arguments is ever built and nothing
// recurses on their nesting, so any depth is answered. Two policies tell commands and facilities
// apart:
//   kCommandArguments     a key of the table given twice fails ("Invalid arguments for command
//                         {command}: duplicate field `{key}`"); null is a value (an optional's none)
//   kFacilityArguments    the names the shell answers itself ("dialog.save", "fs.write_file"): a
//                         text that is not one object is answered "Invalid arguments for command
//                         {name}: expected a JSON object"; a key given twice counts with its last
//                         value; null counts as absent
// A facility's keys carry their own words for a value that does not decode, which replace the
// reader's message: "Invalid argument {key} for command {name}: expected a string".
// A rejected call never runs its body, so it changes nothing in AppState. The reader never
// quotes input values, so these texts carry no argument content (passwords stay out of them).
//
// A facility is built with `facility<P...>(name, {keys...}, body)`: a call whose arguments do not
// decode is answered with the failure, otherwise `body(reply, values...)` answers it, one value
// per key in key order. A parameter of type StringInPlace takes over the argument text instead
// of copying a string out of it (for a value of hundreds of megabytes).
//
// A worker row is built with `worker_command<&body>(name, {keys...})`. A body is
//   asio::awaitable<AppResult<R>> body(CommandContext&, P1, P2, ...)
// with one parameter per key, in key order; its value is written as JSON with write_json
// (R = void replies null; R = JsonText is a reply the body wrote itself, handed on as it is),
// its error as the AppError display text.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/context.h"
#include "app/dispatcher.h"
#include "core/json_fields.h"
#include "core/json_reader.h"

namespace pellucor::app {

// A reply value already written as JSON text, for a body that writes it while its records are
// at hand and then gives the records away instead of copying them.
struct JsonText {
  std::string text;
};

struct CommandRow;

// Runs a worker command: decodes `args` and runs the body; the Reply is the command's answer.
using WorkerRun = asio::awaitable<Reply> (*)(CommandContext& context, const CommandRow& row, std::string args);
// Answers a main-thread command at once.
using ImmediateRun = Reply (*)(CommandContext& context, const CommandRow& row, std::string_view args);

struct CommandRow {
  std::string_view name;
  std::vector<std::string_view> keys;  // argument keys, in decoding order
  WorkerRun run = nullptr;             // set for commands on the worker runtime
  ImmediateRun run_now = nullptr;      // set for commands answered on the caller's thread
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);
  // The row named exactly `name`, or nullptr.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

// How a table's arguments are decoded (see the top of this header).
struct ArgumentPolicy {
  bool repeated_key_fails = true;  // else the last value given counts
  bool null_is_absent = false;
  std::string_view not_an_object;  // the words for a text that is not one object; empty: the reader's
};
inline constexpr ArgumentPolicy kCommandArguments{};
inline constexpr ArgumentPolicy kFacilityArguments{false, true, "expected a JSON object"};

// The words for a key whose value must be a string.
inline constexpr std::string_view kExpectedString = "expected a string";

// One argument key of a facility and its words for a value that does not decode.
struct FacilityKey {
  std::string_view name;
  std::string_view expected;  // "expected a string"
};

// A string argument left where it stands in the argument text: `text` holds its characters at
// [offset, offset + length). The argument text moves into it when the string is written without
// escapes (the page's base64 is), so its characters are never copied; a string written with
// escapes is decoded into `text` alone. At most one per facility; commands wipe their argument
// text and take none.
struct StringInPlace {
  std::string text;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string_view view() const { return std::string_view(text).substr(offset, length); }
};

// A member of the argument text that one of the keys names: the key's index and its value's text
// (a view into the argument text).
struct ArgumentMember {
  std::size_t key = 0;
  std::string_view value;
};

// The members of the argument text that `keys` name, in text order, or the "Invalid arguments ..."
// text when the text is not one object (or, for commands, gives a key twice).
Result<std::vector<ArgumentMember>, std::string> read_argument_members(const ArgumentPolicy& policy,
                                                                       std::string_view command, std::string_view text,
                                                                       std::span<const std::string_view> keys = {});

// Overwrites the bytes of `text` (arguments may carry a password) before its storage is given
// back.
void wipe_argument_text(std::string& text);

namespace command_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename F>
struct BodyTraits;
template <typename R, typename... P>
struct BodyTraits<asio::awaitable<AppResult<R>> (*)(CommandContext&, P...)> {
  using result = R;
  using params = std::tuple<P...>;
  static constexpr std::size_t arity = sizeof...(P);
};

template <typename Tuple>
struct InPlaceCount;
template <typename... P>
struct InPlaceCount<std::tuple<P...>> {
  static constexpr std::size_t value = (std::size_t{0} + ... + std::is_same_v<P, StringInPlace>);
};

inline std::string_view key_name(std::string_view key) { return key; }
inline std::string_view key_name(const FacilityKey& key) { return key.name; }
inline std::string_view key_words(std::string_view /*key*/) { return {}; }
inline std::string_view key_words(const FacilityKey& key) { return key.expected; }

// The member that counts for the key `index`, or nullptr when it counts as absent.
const ArgumentMember* find_argument(const ArgumentPolicy& policy, const std::vector<ArgumentMember>& members,
                                    std::size_t index);

// A value read from its own text; the reader's message goes without its position, which would
// count from the start of the value, not of the argument text.
template <typename V>
Result<V, std::string> read_argument(std::string_view value, std::string_view /*text*/) {
  auto read = read_json<V>(value);
  if (!read) return Unexpected(std::move(read).error().message);
  return std::move(*read);
}
// `text` is the argument text that `value` is a view into.
template <>
Result<StringInPlace, std::string> read_argument<StringInPlace>(std::string_view value, std::string_view text);

template <typename V, typename Key>
std::optional<std::string> decode_argument(const ArgumentPolicy& policy, const std::vector<ArgumentMember>& members,
                                           std::string_view command, std::string_view text, std::size_t index,
                                           const Key& key, V& out) {
  const ArgumentMember* member = find_argument(policy, members, index);
  if (member == nullptr) {
    if constexpr (IsOptional<V>::value)
      return std::nullopt;
    else
      return missing_argument(key_name(key), command);
  }
  auto read = read_argument<V>(member->value, text);
  if (!read) {
    const std::string_view words = key_words(key);
    return invalid_argument(key_name(key), command, words.empty() ? std::string_view(read.error()) : words);
  }
  out = std::move(*read);
  return std::nullopt;
}

// A StringInPlace that was left in the argument text takes the text over.
template <typename V>
void adopt_argument_text(V& value, std::string& text) {
  if constexpr (std::is_same_v<V, StringInPlace>) {
    if (value.text.empty()) value.text = std::move(text);
  }
}

template <typename Tuple, typename Keys, std::size_t... I>
Result<Tuple, std::string> decode_arguments(const ArgumentPolicy& policy, std::string_view command, std::string& text,
                                            const Keys& keys, std::index_sequence<I...>) {
  static_assert(InPlaceCount<Tuple>::value <= 1, "one StringInPlace can take the argument text over");
  const std::array<std::string_view, sizeof...(I)> names{key_name(keys[I])...};
  auto members = read_argument_members(policy, command, text, names);
  if (!members) return Unexpected(std::move(members).error());
  Tuple values{};
  std::optional<std::string> failure;
  // Left to right, stopping at the first failure.
  static_cast<void>(
      ((failure = decode_argument(policy, *members, command, text, I, keys[I], std::get<I>(values)), !failure) && ...));
  if (failure) return Unexpected(std::move(*failure));
  (adopt_argument_text(std::get<I>(values), text), ...);
  return values;
}

template <typename R>
Reply to_reply(AppResult<R>& result) {
  if (!result) return Reply{false, result.error().display()};
  if constexpr (std::is_void_v<R>)
    return Reply{true, "null"};
  else if constexpr (std::is_same_v<R, JsonText>)
    return Reply{true, std::move(result->text)};
  else
    return Reply{true, write_json(*result)};
}

template <auto Body>
asio::awaitable<Reply> run_worker_command(CommandContext& context, const CommandRow& row, std::string args) {
  using Traits = BodyTraits<decltype(Body)>;
  using Params = typename Traits::params;
  static_assert(InPlaceCount<Params>::value == 0, "a command's argument text is wiped once decoded");
  auto decoded =
      decode_arguments<Params>(kCommandArguments, row.name, args, row.keys, std::make_index_sequence<Traits::arity>{});
  wipe_argument_text(args);  // the decoded values are all the body needs
  if (!decoded) co_return Reply{false, std::move(decoded).error()};
  if (context.hooks.on_command) context.hooks.on_command(row.name);
  asio::awaitable<AppResult<typename Traits::result>> body =
      std::apply([&context](auto&&... values) { return Body(context, std::move(values)...); }, std::move(*decoded));
  AppResult<typename Traits::result> result = co_await std::move(body);
  co_return to_reply(result);
}

}  // namespace command_detail

// The values of the keys (one per key, in key order) from the argument text, or the first
// failure's text. `text` is taken over by a StringInPlace value, if there is one.
template <typename... P, typename Key, std::size_t N>
Result<std::tuple<P...>, std::string> decode_arguments(const ArgumentPolicy& policy, std::string_view command,
                                                       std::string& text, const std::array<Key, N>& keys) {
  static_assert(N == sizeof...(P), "one key per value");
  return command_detail::decode_arguments<std::tuple<P...>>(policy, command, text, keys,
                                                            std::index_sequence_for<P...>{});
}

// A facility whose arguments are one value per key (P..., in key order): a call whose arguments
// do not decode is answered with the failure; otherwise `body(reply, values...)` answers it.
// `name` and the key texts must outlive the facility (literals do).
template <typename... P, typename Body>
Facility facility(std::string_view name, std::array<FacilityKey, sizeof...(P)> keys, Body body) {
  return [name, keys, body = std::move(body)](std::string args_json, ReplyFn reply) {
    auto decoded = decode_arguments<P...>(kFacilityArguments, name, args_json, keys);
    if (!decoded) return reply(Reply{false, std::move(decoded).error()});
    std::apply([&](auto&&... values) { body(std::move(reply), std::move(values)...); }, std::move(*decoded));
  };
}

// A row for a worker command whose body is `Body`, with one key per body parameter.
template <auto Body>
CommandRow worker_command(std::string_view name,
                          std::array<std::string_view, command_detail::BodyTraits<decltype(Body)>::arity> keys = {}) {
  return CommandRow{name, std::vector<std::string_view>(keys.begin(), keys.end()),
                    &command_detail::run_worker_command<Body>, nullptr};
}

}  // namespace pellucor::app
