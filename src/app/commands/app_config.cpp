// get_app_config: the backend and organisation view of the configuration, answered on the
// caller's thread (the shell's main thread) without a lock: the configuration never changes
// after start. Cannot fail; only an argument text that is not an object is refused.
#include "app/commands/commands.h"
#include "core/config_view.h"

namespace pellucor::app {
namespace {

Reply get_app_config(CommandContext& context, const CommandRow& row, std::string_view args) {
  auto members = read_argument_members(kCommandArguments, row.name, args);
  if (!members) return Reply{false, std::move(members).error()};
  return Reply{true, write_json(app_config_view(context.state.config))};
}

}  // namespace

std::vector<CommandRow> app_config_commands() { return {CommandRow{"get_app_config", {}, nullptr, &get_app_config}}; }

}  // namespace pellucor::app
