// The blocking task of a stage command (scrub, embed, cluster, anchor embed): `fn` runs on the
// runtime's blocking pool after the on_task seam was told the stage's name, and the awaiting
// command resumes on its own strand. Its value comes back as is; an exception escaping `fn` (or
// the seam) becomes the stage's error variant with "{panicked}{what}", e.g. "Scrub task
// panicked: index out of bounds". What `fn` owns is destroyed on the pool thread, before the
// command resumes, so a model handed in is lost when the task fails.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "app/context.h"
#include "app/runtime.h"
#include "core/error.h"

namespace pellucor::app {

struct StageTask {
  std::string_view name;             // given to TestHooks::on_task
  AppError (*variant)(std::string);  // the stage's error, e.g. &AppError::scrub
  std::string_view panicked;         // e.g. "Scrub task panicked: "
};

template <typename Fn, typename T = std::invoke_result_t<Fn&>>
asio::awaitable<AppResult<T>> run_stage_task(CommandContext& context, StageTask stage, Fn fn) {
  auto task = run_blocking(context.runtime, [&hooks = context.hooks, name = stage.name, fn = std::move(fn)]() mutable {
    if (hooks.on_task) hooks.on_task(name);
    return fn();
  });
  TaskOutcome<T> outcome = co_await std::move(task);
  if (!outcome) co_return fail(stage.variant(std::string(stage.panicked) + outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace pellucor::app
