// A small logging facade: records carry a level, a target (the module path, such as
// "pellucor_lib::config") and a message. Nothing is printed unless a sink is attached, so the
// library stays silent inside tests and tools that do not ask for logs. Thread-safe: emitting
// and replacing the sink may happen from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pellucor::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink (an empty function detaches it) and the most verbose level it receives.
void set_sink(Sink sink, Level max_level = Level::Info);
// True when a record of this level would reach a sink; lets callers skip building messages.
bool enabled(Level level);
void emit(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) { emit(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { emit(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { emit(Level::Info, target, m); }
inline void debug(std::string_view target, std::string_view m) { emit(Level::Debug, target, m); }

std::string_view level_name(Level level);

// Attaches a sink printing "LEVEL target: message" lines to standard error.
void attach_stderr_sink(Level max_level = Level::Info);

}  // namespace pellucor::log
