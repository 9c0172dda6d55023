/*
 * Builds an App for tests whose fake environment points both XDG_DATA_HOME and HOME at a temporary
 * folder, so model folders derived from that environment land inside it. Model installs copy
 * generated files there, handler calls become futures fed by the reply callback, and the e-mail
 * helpers build raw inputs with index-based ids and wrap lists as argument JSON.
 */
#include "support/app_harness.h"
#include "base/coro_workarounds.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "core/json_writer.h"
#include "core/model_paths.h"
#include "core/records_json.h"
#include "support/fake_environment.h"
#include "support/models.h"

namespace pellucor::testing {

void RecordingEventSink::emit(std::string_view name, std::string payload_json) {
  // The lock keeps appends from concurrent worker threads whole and in emission order.
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload_json)});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  // Returns a copy taken under the lock, so callers never read a vector that is being appended to.
  std::lock_guard lock(mutex_);
  return events_;
}

AppHarness::AppHarness(AppConfig config, app::TestHooks hooks, std::function<void(app::AppOptions&)> adjust,
                       std::shared_ptr<app::EventSink> events) {
  app::AppOptions options;
  options.environment = fake_environment({{"XDG_DATA_HOME", data_.path().string()}, {"HOME", data_.path().string()}});
  options.worker_threads = 4;
  options.blocking_threads = 4;
  options.hooks = std::move(hooks);
  // Runs after every default is set, so it can override any of them, including the environment.
  if (adjust) adjust(options);
  if (!events) events = std::make_shared<app::NullEventSink>();
  app_ = std::make_unique<app::App>(std::move(config), std::move(events), std::move(options));
}

namespace {
void install(const std::string& model, const std::filesystem::path& folder) {
  // The folder may not exist yet in a fresh data directory; both files go into the same folder.
  std::filesystem::create_directories(folder);
  copy_model_file(model, "model.onnx", folder);
  copy_model_file(model, "tokenizer.json", folder);
}
}  // namespace

void AppHarness::install_embedding_model(const std::string& model) {
  install(model, embedding_model_dir(app_->context().environment));
}

void AppHarness::install_ner_model(const std::string& model) {
  install(model, ner_model_dir(app_->context().environment));
}

std::future<app::Reply> AppHarness::start(const std::string& name, std::string args) {
  // Shared ownership keeps the promise alive inside the callback, which may run after start has
  // returned.
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app_->invoke_handler(name, std::move(args), [promise](app::Reply reply) { promise->set_value(std::move(reply)); });
  return future;
}

app::Reply AppHarness::call(const std::string& name, std::string args) {
  auto future = start(name, std::move(args));
  // On time-out the test goes on with a failed marker reply instead of blocking forever.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return app::Reply{false, "<no reply>"};
  }
  return future.get();
}

RawEmail make_raw(std::size_t index, std::string subject, std::string body) {
  char id[64];
  // Zero-pads the index to twelve digits: index 7 gives "00000000-0000-4000-8000-000000000007".
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", index);
  RawEmail e;
  e.id = id;
  e.from = "sender" + std::to_string(index) + "@example.org";
  e.to = {"team@example.org"};
  e.subject = std::move(subject);
  e.date = "Mon, 1 Jan 2024 10:00:00 +0000";
  e.body = std::move(body);
  e.message_id = "<" + std::to_string(index) + "@example.org>";
  return e;
}

std::string emails_args(const std::vector<RawEmail>& emails) { return "{\"emails\":" + write_json(emails) + "}"; }
std::string emails_args(const std::vector<ScrubbedEmail>& emails) { return "{\"emails\":" + write_json(emails) + "}"; }

}  // namespace pellucor::testing
