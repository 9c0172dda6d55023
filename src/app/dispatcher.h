// Dispatcher: the one entry point from a transport (the desktop bridge, tests, benchmarks) into
// the application's commands. A call is a command name and the JSON text of its argument object;
// its answer is a Reply delivered exactly once through the callback.
//
// Threads: `invoke_handler` may be called from any thread. `get_app_config` and unknown names
// are answered before `invoke_handler` returns, on the caller's thread; every other command runs
// as a task on the application's worker runtime and answers later from one of its threads. The
// callback must therefore be cheap and thread-safe (the shell queues the reply for its main
// thread).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pellucor::app {

struct Reply {
  bool ok = false;
  // ok: the reply value as JSON text ("null", "3", "[...]", "{...}").
  // not ok: the plain rejection text, e.g. "Scrub error: No raw emails to scrub. Ingest emails
  // first." or "Unknown command: Scrub_emails" (never JSON-quoted here).
  std::string text;
};

using ReplyFn = std::function<void(Reply)>;

// A shell facility callable by name beside the commands ("dialog.save", "fs.write_file"): gets
// the argument text and answers once through `reply` (app/command_table.h decodes its arguments).
using Facility = std::function<void(std::string args_json, ReplyFn reply)>;

// The dispatcher's own texts: an unknown name, the argument decoding (app/command_table.h) and an
// exception escaping a command or a facility.
std::string unknown_command(std::string_view name);
std::string invalid_arguments(std::string_view command, std::string_view reader_message);
std::string missing_argument(std::string_view key, std::string_view command);
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reader_message);
std::string internal_error(std::string_view command, std::string_view what);

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void invoke_handler(std::string_view name, std::string args_json, ReplyFn reply) = 0;
};

}  // namespace pellucor::app
