// An App (app/app.h) for tests: a temporary data folder reached only through the App's
// Environment (models are placed there on request from the generated test models), calls
// through the dispatcher answered within a bound, and slot access from the test thread by
// running a coroutine on the App's own workers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "app/app.h"
#include "core/records.h"
#include "support/paths.h"

namespace pellucor::testing {

// Records every event with its payload, in emission order; thread-safe.
class RecordingEventSink final : public app::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  void emit(std::string_view name, std::string payload_json) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class AppHarness {
 public:
  // `adjust` may change the options last (seams, environment); `events` defaults to a sink that
  // drops everything.
  explicit AppHarness(AppConfig config = {}, app::TestHooks hooks = {},
                      std::function<void(app::AppOptions&)> adjust = {},
                      std::shared_ptr<app::EventSink> events = nullptr);

  app::App& app() { return *app_; }
  app::AppState& state() { return app_->state(); }
  const std::filesystem::path& data_dir() const { return data_.path(); }

  // Copies a generated model ("embed_plain", "ner_plain") into the embedding or entity model folder.
  void install_embedding_model(const std::string& model = "embed_plain");
  void install_ner_model(const std::string& model = "ner_plain");

  // Starts a call; the future holds its one reply.
  std::future<app::Reply> start(const std::string& name, std::string args = "{}");
  // Calls and waits (at most two minutes; a missing reply fails the test with a marker text).
  app::Reply call(const std::string& name, std::string args = "{}");

  // Runs `operation` on the App's workers and waits for its value.
  template <typename T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(asio::make_strand(app_->runtime().workers()), std::move(operation), asio::use_future);
    return future.get();
  }
  template <typename T>
  T read(app::Slot<T>& slot) {
    return run(app::copy_slot(slot));
  }
  template <typename T>
  void write(app::Slot<T>& slot, T value) {
    run(app::with_slot(slot, [&value](T& v) {
      v = std::move(value);
      return 0;
    }));
  }

 private:
  TempDir data_;
  std::unique_ptr<app::App> app_;
};

// A raw e-mail with a fixed id pattern ("00000000-0000-4000-8000-{index:012}").
RawEmail make_raw(std::size_t index, std::string subject, std::string body);
// The JSON argument object {"emails":[...]} of `emails`.
std::string emails_args(const std::vector<RawEmail>& emails);
std::string emails_args(const std::vector<ScrubbedEmail>& emails);

}  // namespace pellucor::testing
