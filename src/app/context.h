// CommandContext: what every command body receives. It borrows the process-wide AppState and
// Runtime, owns the process Environment through which commands find the model folders (tests
// give a temporary data folder here; commands never read or change the process environment
// themselves), the EventSink for progress events, and the test seams.
//
// The seams are set only by the C++ code that builds the context (tests, benchmarks); nothing
// in the configuration file, the environment or the page reaches them. Empty seams do nothing.
// They are called from worker strands and blocking-pool threads at the same time, so they must
// be thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/events.h"
#include "app/runtime.h"
#include "app/state.h"
#include "core/app_dirs.h"
#include "core/error.h"
#include "pipeline/embedder.h"

namespace pellucor::app {

struct TestHooks {
  // At the start of every worker command body, after its arguments were decoded, with the
  // command name. An exception thrown here escapes the body ("Internal error in {command}: ...").
  std::function<void(std::string_view command)> on_command;
  // On the blocking pool at the start of each stage task, with the task's stage: "scrub",
  // "embed", "cluster", "anchor embed". An exception thrown here is a failed task.
  std::function<void(std::string_view task)> on_task;
  // On the blocking pool before each embedding batch, with its index and size. An error
  // returned here stands for the batch's own failure. May block to hold an embedding running.
  pipeline::BeforeBatch on_embed_batch;
};

struct CommandContext {
  AppState& state;
  Runtime& runtime;
  Environment environment;
  std::shared_ptr<EventSink> events;
  TestHooks hooks;
};

}  // namespace pellucor::app
