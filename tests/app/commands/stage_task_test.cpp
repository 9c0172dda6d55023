// The stage commands' blocking task: the value comes back unchanged, a failure in the task or in
// the on_task seam reads as the stage's own text, what the task owns is gone (on the pool
// thread) before the command resumes, and many tasks from many strands at once each get their
// own outcome.

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/coro_workarounds.h"
#include "app/commands/stage_task.h"
#include "support/app_harness.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;

constexpr StageTask kStage{"cluster", &AppError::cluster, "Clustering task panicked: "};

// Records where and when it was destroyed.
struct Owned {
  std::atomic<bool>* destroyed;
  std::thread::id* destroyed_on;
  ~Owned() {
    *destroyed_on = std::this_thread::get_id();
    destroyed->store(true);
  }
};

struct Outcome {
  std::string text;  // the value, or the error's display text
  bool owned_gone_at_resume = false;
  bool owned_gone_on_caller = true;
};

enum class Failing { None, Task, Seam };

// Runs one stage task from a worker strand of `harness` and reports what the command saw.
Outcome run_one(AppHarness& harness, Failing failing, std::string_view value) {
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto destroyed_on = std::make_shared<std::thread::id>();
  auto op = [](CommandContext& context, Failing failing, std::string value, std::shared_ptr<std::atomic<bool>> gone,
               std::shared_ptr<std::thread::id> gone_on) -> asio::awaitable<std::optional<Outcome>> {
    // Braces, not make_unique: clang 14 (the sanitizer build) has no parenthesized aggregate init.
    auto owned = std::unique_ptr<Owned>(new Owned{gone.get(), gone_on.get()});
    auto task = run_stage_task(context, kStage, [owned = std::move(owned), failing, value]() -> std::string {
      if (failing == Failing::Task) throw std::runtime_error("index out of bounds");
      return value;
    });
    AppResult<std::string> result = co_await std::move(task);
    Outcome out;
    out.text = result ? *result : result.error().display();
    out.owned_gone_at_resume = gone->load();
    out.owned_gone_on_caller = *gone_on == std::this_thread::get_id();
    co_return out;
  };
  if (failing == Failing::Seam) {
    harness.app().context().hooks.on_task = [](std::string_view stage) {
      if (stage == "cluster") throw std::runtime_error("seam refused");
    };
  }
  auto future = asio::co_spawn(asio::make_strand(harness.app().runtime().workers()),
                               op(harness.app().context(), failing, std::string(value), destroyed, destroyed_on),
                               asio::use_future);
  Outcome out = *future.get();
  harness.app().context().hooks.on_task = nullptr;
  return out;
}

TEST(StageTask, ValueOrTheStagesTextAndTheTaskOwnsNothingAfterwards) {
  struct Case {
    const char* name;
    Failing failing;
    const char* expected;
  };
  const Case cases[] = {
      {"value", Failing::None, "7 clusters"},
      {"task_throws", Failing::Task, "Cluster error: Clustering task panicked: index out of bounds"},
      {"seam_throws", Failing::Seam, "Cluster error: Clustering task panicked: seam refused"},
  };
  AppHarness harness;
  for (const Case& c : cases) {
    const Outcome out = run_one(harness, c.failing, "7 clusters");
    EXPECT_EQ(out.text, c.expected) << c.name;
    EXPECT_TRUE(out.owned_gone_at_resume) << c.name;
    EXPECT_FALSE(out.owned_gone_on_caller) << c.name;
  }
}

TEST(StageTask, SeamHearsTheStageOnABlockingThread) {
  AppHarness harness;
  std::vector<std::string> heard;
  std::thread::id heard_on;
  harness.app().context().hooks.on_task = [&](std::string_view stage) {
    heard.emplace_back(stage);
    heard_on = std::this_thread::get_id();
  };
  auto op = [](CommandContext& context) -> asio::awaitable<std::optional<std::thread::id>> {
    auto task = run_stage_task(context, kStage, [] { return std::this_thread::get_id(); });
    AppResult<std::thread::id> ran_on = co_await std::move(task);
    co_return *ran_on;
  };
  auto future = asio::co_spawn(asio::make_strand(harness.app().runtime().workers()), op(harness.app().context()),
                               asio::use_future);
  const std::thread::id ran_on = *future.get();
  harness.app().context().hooks.on_task = nullptr;
  EXPECT_EQ(heard, std::vector<std::string>{"cluster"});
  EXPECT_EQ(heard_on, ran_on);
}

// Many tasks at once, every third failing, from strands of their own: each command gets its own
// value or text, never another's.
TEST(StageTask, ManyAtOnceEachGetsItsOwnOutcome) {
  constexpr int kTasks = 300;
  AppHarness harness;
  auto op = [](CommandContext& context, int i) -> asio::awaitable<std::optional<std::string>> {
    auto task = run_stage_task(context, kStage, [i]() -> std::string {
      if (i % 3 == 0) throw std::runtime_error("task " + std::to_string(i));
      return "value " + std::to_string(i);
    });
    AppResult<std::string> result = co_await std::move(task);
    co_return result ? *result : result.error().display();
  };
  std::vector<std::future<std::optional<std::string>>> futures;
  futures.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    futures.push_back(asio::co_spawn(asio::make_strand(harness.app().runtime().workers()),
                                     op(harness.app().context(), i), asio::use_future));
  }
  for (int i = 0; i < kTasks; ++i) {
    const std::string expected = i % 3 == 0 ? "Cluster error: Clustering task panicked: task " + std::to_string(i)
                                            : "value " + std::to_string(i);
    EXPECT_EQ(*futures[i].get(), expected);
  }
}

}  // namespace
}  // namespace pellucor::app
