/*
 * Assembles the core from the configuration and routes each named call either to an immediate
 * handler or to a coroutine on the worker runtime. Members are initialized in the order they are
 * declared in App, so context_ can be built from state_ and runtime_.
 */
#include "app/app.h"
#include "base/coro_workarounds.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "app/commands/commands.h"

namespace pellucor::app {

App::App(AppConfig config, std::shared_ptr<EventSink> events, AppOptions options)
    : state_(std::move(config)),
      runtime_(options.worker_threads, options.blocking_threads),
      context_{state_,
               runtime_,
               options.environment ? std::move(*options.environment) : Environment::process(),
               events ? std::move(events) : std::make_shared<NullEventSink>(),
               std::move(options.hooks),
               std::move(options.model_hub),
               std::move(options.mail)},
      table_(command_rows()) {}

App::~App() = default;

void App::invoke_handler(std::string_view name, std::string args_json, ReplyFn reply) {
  const CommandRow* row = table_.find(name);
  if (row == nullptr) {
    reply(Reply{false, unknown_command(name)});
    return;
  }
  if (row->run_now != nullptr) {
    Reply answer;
    try {
      // The reply is sent after the try block, so an exception thrown by reply itself is not
      // turned into an internal-error answer.
      answer = row->run_now(context_, *row, args_json);
    } catch (const std::exception& e) { answer = Reply{false, internal_error(row->name, e.what())}; }
    reply(std::move(answer));
    return;
  }
  // make_strand gives each call a new strand, so calls do not queue behind one another. The
  // coroutine takes ownership of args_json, and the completion handler turns any escaping
  // exception into the internal-error answer.
  asio::co_spawn(asio::make_strand(runtime_.workers()), row->run(context_, *row, std::move(args_json)),
                 [reply = std::move(reply), command = row->name](std::exception_ptr failure, Reply answer) {
                   if (failure) answer = Reply{false, internal_error(command, describe_exception(failure))};
                   reply(std::move(answer));
                 });
}

std::unique_ptr<Dispatcher> make_app(AppConfig config, std::shared_ptr<EventSink> events) {
  return std::make_unique<App>(std::move(config), std::move(events));
}

}  // namespace pellucor::app
