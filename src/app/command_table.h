// The command table's mechanism: a row per command with its name (matched whole, exactly,
// case-sensitively), its argument keys in decoding order and how it runs; the argument decoding
// and its texts. The rows themselves come from the command files (app/commands/commands.h).
// A main-thread row runs at once on the caller's thread; every other command is a coroutine the
// dispatcher starts on a strand of its own.
//
// Argument decoding happens in the command's task, before its body runs: the argument text must
// be one JSON object, giving no key of the table twice (else "Invalid arguments for command
// {command}: {reader message}"); each key is then read in table order with the strict reader
// from its own value's text, and the first failure wins:
//   "Missing argument {key} for command {command}"      a required key is absent
//   "Invalid argument {key} for command {command}: {reader message}"   its value does not decode
// A key whose parameter is std::optional may be absent or null (none). Unknown keys are ignored,
// whatever they hold: no tree of the arguments is ever built and nothing recurses on their
// nesting, so any depth is answered.
// A rejected call never runs its body, so it changes nothing in AppState. The reader never
// quotes input values, so these texts carry no argument content (passwords stay out of them).
//
// Facilities, the names the shell answers itself ("dialog.save", "fs.write_file"), decode their
// arguments with the same texts and the same reader through `facility<P...>(name, {keys...},
// body)`, with these differences: an argument text that is not one JSON object is answered
// "Invalid arguments for command {name}: expected a JSON object"; a key whose value is null
// counts as absent; a value that does not decode is answered with the key's own words
// ("Invalid argument {key} for command {name}: expected a string"), not the reader's message;
// a key given twice counts with its last value.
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

// The members of the argument text, which must be one JSON object giving no key of `keys` twice,
// or the "Invalid arguments ..." text. The values are views into `text`.
Result<std::vector<JsonMember>, std::string> read_argument_members(std::string_view command, std::string_view text,
                                                                   const std::vector<std::string_view>& keys = {});

// The words for a key whose value must be a string.
inline constexpr std::string_view kExpectedString = "expected a string";

// One argument key of a facility and its words for a value that does not decode.
struct FacilityKey {
  std::string_view name;
  std::string_view expected;  // "expected a string"
};

// The members of a facility's argument text, or "Invalid arguments for command {facility}:
// expected a JSON object". The values are views into `text`.
Result<std::vector<JsonMember>, std::string> read_facility_members(std::string_view facility, std::string_view text);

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

const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view key);
// The member a facility reads for `key`: the last one given, unless its value is null.
const JsonMember* find_facility_member(const std::vector<JsonMember>& members, std::string_view key);

// Reads the member `key` into `out`; the failure text, if any. The reader's message goes without
// its position, which would count from the start of the value, not of the argument text.
template <typename V>
std::optional<std::string> decode_argument(const std::vector<JsonMember>& members, std::string_view command,
                                           std::string_view key, V& out) {
  const JsonMember* member = find_member(members, key);
  if (member == nullptr) {
    if constexpr (IsOptional<V>::value)
      return std::nullopt;
    else
      return missing_argument(key, command);
  }
  auto read = read_json<V>(member->value);
  if (!read) return invalid_argument(key, command, read.error().message);
  out = std::move(*read);
  return std::nullopt;
}

template <typename Tuple, std::size_t... I>
Result<Tuple, std::string> decode_arguments(const CommandRow& row, std::string_view text, std::index_sequence<I...>) {
  auto members = read_argument_members(row.name, text, row.keys);
  if (!members) return Unexpected(std::move(members).error());
  Tuple values{};
  std::optional<std::string> failure;
  // Left to right, stopping at the first failure.
  static_cast<void>(
      ((failure = decode_argument(*members, row.name, row.keys[I], std::get<I>(values)), !failure) && ...));
  if (failure) return Unexpected(std::move(*failure));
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
  auto decoded = decode_arguments<Params>(row, args, std::make_index_sequence<Traits::arity>{});
  wipe_argument_text(args);  // the decoded values are all the body needs
  if (!decoded) co_return Reply{false, std::move(decoded).error()};
  if (context.hooks.on_command) context.hooks.on_command(row.name);
  asio::awaitable<AppResult<typename Traits::result>> body =
      std::apply([&context](auto&&... values) { return Body(context, std::move(values)...); }, std::move(*decoded));
  AppResult<typename Traits::result> result = co_await std::move(body);
  co_return to_reply(result);
}

template <typename V>
std::optional<std::string> decode_facility_argument(const std::vector<JsonMember>& members, std::string_view facility,
                                                    const FacilityKey& key, V& out) {
  const JsonMember* member = find_facility_member(members, key.name);
  if (member == nullptr) {
    if constexpr (IsOptional<V>::value)
      return std::nullopt;
    else
      return missing_argument(key.name, facility);
  }
  auto read = read_json<V>(member->value);
  if (!read) return invalid_argument(key.name, facility, key.expected);
  out = std::move(*read);
  return std::nullopt;
}

template <typename Tuple, std::size_t N, std::size_t... I>
Result<Tuple, std::string> decode_facility_arguments(std::string_view facility, std::string_view text,
                                                     const std::array<FacilityKey, N>& keys,
                                                     std::index_sequence<I...>) {
  auto members = read_facility_members(facility, text);
  if (!members) return Unexpected(std::move(members).error());
  Tuple values{};
  std::optional<std::string> failure;
  static_cast<void>(
      ((failure = decode_facility_argument(*members, facility, keys[I], std::get<I>(values)), !failure) && ...));
  if (failure) return Unexpected(std::move(*failure));
  return values;
}

}  // namespace command_detail

// The values of a facility's keys, one per key in key order, or the first failure's text.
template <typename... P>
Result<std::tuple<P...>, std::string> decode_facility_arguments(std::string_view facility, std::string_view text,
                                                                const std::array<FacilityKey, sizeof...(P)>& keys) {
  return command_detail::decode_facility_arguments<std::tuple<P...>>(facility, text, keys,
                                                                     std::index_sequence_for<P...>{});
}

// A facility whose arguments are one value per key (P..., in key order): a call whose arguments
// do not decode is answered with the failure; otherwise `body(reply, values...)` answers it.
// `name` and the key texts must outlive the facility (literals do).
template <typename... P, typename Body>
Facility facility(std::string_view name, std::array<FacilityKey, sizeof...(P)> keys, Body body) {
  return [name, keys, body = std::move(body)](std::string args_json, ReplyFn reply) {
    auto decoded = decode_facility_arguments<P...>(name, args_json, keys);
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
