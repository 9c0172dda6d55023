// The command table: the 25 commands the page may call, each a row with its name (matched
// whole, exactly, case-sensitively), its argument keys in decoding order and how it runs.
// `get_app_config` runs at once on the caller's thread; every other command is a coroutine the
// dispatcher starts on a strand of its own.
//
// Argument decoding happens in the command's task, before its body runs: the argument text must
// be one JSON object (else "Invalid arguments for command {command}: {reader message}"); each key
// is then read in table order with the strict reader, and the first failure wins:
//   "Missing argument {key} for command {command}"      a required key is absent
//   "Invalid argument {key} for command {command}: {reader message}"   its value does not decode
// A key whose parameter is std::optional may be absent or null (none). Unknown keys are ignored.
// A rejected call never runs its body, so it changes nothing in AppState. The reader never
// quotes input values, so these texts carry no argument content (passwords stay out of them).
//
// Adding commands: a commands/*.cpp file returns its rows from a function declared in
// commands/commands.h (built with `worker_command<&body>(name, {keys...})`), and
// `command_rows()` concatenates them. A body is
//   asio::awaitable<AppResult<R>> body(CommandContext&, P1, P2, ...)
// with one parameter per key, in key order; its value is written as JSON with write_json
// (R = void replies null; R = JsonText is a reply the body wrote itself, handed on as it is),
// its error as the AppError display text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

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

// The 25 command names, in the order of the page's table.
extern const std::array<std::string_view, 25> kCommandNames;

// Every command's row: the rows of the command files, plus, for a name of kCommandNames that no
// file provides yet, a row rejecting the call with "Command {name} is not available yet".
std::vector<CommandRow> command_rows();

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);
  // The row named exactly `name`, or nullptr.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

// The texts of argument decoding.
std::string unknown_command(std::string_view name);
std::string invalid_arguments(std::string_view command, std::string_view reader_message);
std::string missing_argument(std::string_view key, std::string_view command);
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reader_message);
std::string internal_error(std::string_view command, std::string_view what);

// The argument text as a JSON object, or the "Invalid arguments ..." text.
Result<nlohmann::json, std::string> parse_argument_object(std::string_view command, std::string_view text);

// Overwrites the bytes of `text` and of every string inside `value` (arguments may carry a
// password) before their storage is given back.
void wipe_argument_text(std::string& text);
void wipe_json_strings(nlohmann::json& value);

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

// Reads `object[key]` into `out`; the failure text, if any.
template <typename V>
std::optional<std::string> decode_argument(const nlohmann::json& object, std::string_view command,
                                           std::string_view key, V& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if constexpr (IsOptional<V>::value) return std::nullopt;
    else return missing_argument(key, command);
  }
  auto read = read_json_value<V>(*it);
  if (!read) return invalid_argument(key, command, read.error().display());
  out = std::move(*read);
  return std::nullopt;
}

template <typename Tuple, std::size_t... I>
Result<Tuple, std::string> decode_arguments(const CommandRow& row, std::string_view text,
                                            std::index_sequence<I...>) {
  auto object = parse_argument_object(row.name, text);
  if (!object) return Unexpected(std::move(object).error());
  Tuple values{};
  std::optional<std::string> failure;
  // Left to right, stopping at the first failure.
  static_cast<void>(((failure = decode_argument(*object, row.name, row.keys[I], std::get<I>(values)), !failure) && ...));
  wipe_json_strings(*object);
  if (failure) return Unexpected(std::move(*failure));
  return values;
}

template <typename R>
Reply to_reply(AppResult<R>& result) {
  if (!result) return Reply{false, result.error().display()};
  if constexpr (std::is_void_v<R>) return Reply{true, "null"};
  else if constexpr (std::is_same_v<R, JsonText>) return Reply{true, std::move(result->text)};
  else return Reply{true, write_json(*result)};
}

template <auto Body>
asio::awaitable<Reply> run_worker_command(CommandContext& context, const CommandRow& row, std::string args) {
  using Traits = BodyTraits<decltype(Body)>;
  using Params = typename Traits::params;
  auto decoded = decode_arguments<Params>(row, args, std::make_index_sequence<Traits::arity>{});
  wipe_argument_text(args);  // the decoded values are all the body needs
  if (!decoded) co_return Reply{false, std::move(decoded).error()};
  if (context.hooks.on_command) context.hooks.on_command(row.name);
  asio::awaitable<AppResult<typename Traits::result>> body = std::apply(
      [&context](auto&&... values) { return Body(context, std::move(values)...); }, std::move(*decoded));
  AppResult<typename Traits::result> result = co_await std::move(body);
  co_return to_reply(result);
}

}  // namespace command_detail

// A row for a worker command whose body is `Body`, with one key per body parameter.
template <auto Body>
CommandRow worker_command(std::string_view name,
                          std::array<std::string_view, command_detail::BodyTraits<decltype(Body)>::arity> keys = {}) {
  return CommandRow{name, std::vector<std::string_view>(keys.begin(), keys.end()),
                    &command_detail::run_worker_command<Body>, nullptr};
}

}  // namespace pellucor::app
