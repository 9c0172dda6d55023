/*
 * Keeps one process-wide logging state in a function-local static: the sink, a mutex guarding it,
 * and an atomic threshold. set_sink replaces both under the lock. enabled reads only the atomic,
 * so a level check takes no lock. emit copies the sink pointer under the lock and calls the sink
 * after releasing it.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace pellucor::log {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
  // -1 is below Error, which is 0, so no level is enabled until a sink is attached.
  std::atomic<int> max_level{-1};
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void set_sink(Sink sink, Level max_level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (sink) {
    s.sink = std::make_shared<const Sink>(std::move(sink));
    // Stored as the level's underlying int, so a record passes when its level is at or below this
    // value. For example, Info (2) lets Error, Warn and Info through.
    s.max_level = static_cast<int>(max_level);
  } else {
    s.sink.reset();
    s.max_level = -1;
  }
}

bool enabled(Level level) { return static_cast<int>(level) <= state().max_level.load(); }

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<const Sink> sink;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  // The call runs outside the lock, so a sink can itself log or replace the sink without deadlock.
  // The copied shared_ptr keeps this sink alive even if it is replaced during the call.
  if (sink) (*sink)(Record{level, target, message});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

void attach_stderr_sink(Level max_level) {
  set_sink(
      [](const Record& r) {
        // Uses %.*s with explicit lengths because string_views need not be null-terminated.
        std::fprintf(stderr, "%.*s %.*s: %.*s\n", static_cast<int>(level_name(r.level).size()),
                     level_name(r.level).data(), static_cast<int>(r.target.size()), r.target.data(),
                     static_cast<int>(r.message.size()), r.message.data());
      },
      max_level);
}

}  // namespace pellucor::log
