// EventSink: how long-running commands (the model downloads) tell the page about progress.
// The desktop shell implements it by queueing events for the window's main thread; tests use a
// recording sink. `emit` is thread-safe, never blocks and never fails: an event that cannot be
// delivered (no page shown, window closed) is dropped. Events of one call are emitted in order.
#pragma once

#include <string>
#include <string_view>

namespace pellucor::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is one complete JSON value, e.g. {"downloaded":10,"total":35}.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Drops every event: for callers that have no page (benchmarks, tests that ignore progress).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace pellucor::app
