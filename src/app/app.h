// App: the assembled application core behind the Dispatcher contract: the AppState built from
// the loaded configuration, the Runtime (workers, blocking pool, credential lane), the
// CommandContext and the command table. The desktop shell calls `make_app` once at start-up
// and then only `invoke_handler`; tests and benchmarks build an App with their own options and may
// reach the state and the runtime to seed or inspect slots.
//
// invoke_handler (any thread): a name not in the table is answered at once with "Unknown command:
// {name}"; `get_app_config` is answered at once on the calling thread (it reads only the
// configuration); every other command is started on a strand of its own and answered later
// from a worker thread. Every call is answered exactly once; an exception escaping a command is
// answered with "Internal error in {command}: {what}". The reply callback must not throw.
//
// Destroying an App stops its runtime; do it only when no call is pending.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "app/context.h"
#include "app/dispatcher.h"
#include "app/events.h"
#include "app/runtime.h"
#include "app/state.h"
#include "core/app_dirs.h"
#include "core/config.h"

namespace pellucor::app {

struct AppOptions {
  std::optional<Environment> environment;  // default: Environment::process()
  std::size_t worker_threads = default_thread_count();
  std::size_t blocking_threads = default_thread_count();
  TestHooks hooks;
  ModelHub model_hub = ModelHub::from_build();
  MailSeams mail;
};

class App final : public Dispatcher {
 public:
  App(AppConfig config, std::shared_ptr<EventSink> events, AppOptions options = {});
  ~App() override;

  void invoke_handler(std::string_view name, std::string args_json, ReplyFn reply) override;

  AppState& state() { return state_; }
  Runtime& runtime() { return runtime_; }
  CommandContext& context() { return context_; }
  const CommandTable& table() const { return table_; }

 private:
  AppState state_;
  Runtime runtime_;
  CommandContext context_;
  CommandTable table_;
};

// The desktop program's application core: the process environment and default thread counts.
std::unique_ptr<Dispatcher> make_app(AppConfig config, std::shared_ptr<EventSink> events);

}  // namespace pellucor::app
