/*
 * Builds the run options of the automation executable. The command line sets the automation flag.
 * A save chooser can be answered from the environment in place of the window's dialog. An extend
 * hook can point model downloads at a test hub and registers three test facilities. Both hooks are
 * stored as function pointers and run later by the shell, so the environment is read when they
 * run, not when the options are built.
 */
#include "shell/automation.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/command_table.h"
#include "core/json_writer.h"

namespace pellucor::shell {
namespace {

// The scripted answer: a path, a cancel (empty value), or nothing when the chooser should open.
std::optional<std::optional<std::string>> scripted_save_answer() {
  // In the nested optional, an empty outer value means unset (open the real chooser) and an empty
  // inner value means cancel.
  const char* answer = std::getenv("PELLUCOR_AUTOMATION_SAVE_ANSWER");
  if (answer == nullptr) return std::nullopt;
  if (*answer == '\0') return std::optional<std::string>();
  return std::optional<std::string>(answer);
}

ShowSaveChooser scripted_chooser(ShowSaveChooser window_chooser) {
  return [window_chooser = std::move(window_chooser)](const SaveDialogOptions& options, SaveChooserDone done) {
    // A scripted answer calls done at once, before returning, and the window's chooser is never
    // opened.
    if (auto answer = scripted_save_answer()) return done(std::move(*answer));
    window_chooser(options, std::move(done));
  };
}

constexpr std::array<app::FacilityKey, 2> kEmitKeys = {
    {{"name", app::kExpectedString}, {"payloads", "expected a list of JSON values"}}};

// The sink is captured by reference, so it must outlive the facility. Each call moves its name and
// payloads into a job on the blocking pool, and the job emits them in list order before replying.
Facility make_test_event_source(app::EventSink& sink, RunBlocking run_blocking) {
  return app::facility<std::string, std::vector<JsonValueText>>(
      kEmitEventsName, kEmitKeys,
      [&sink, run_blocking](app::ReplyFn reply, std::string name, std::vector<JsonValueText> payloads) {
        run_blocking(
            [&sink, name = std::move(name), payloads = std::move(payloads), reply = std::move(reply)]() mutable {
              for (JsonValueText& payload : payloads) sink.emit(name, std::move(payload.text));
              // "null" is the JSON text of the reply value.
              reply({true, "null"});
            });
      });
}

Facility make_argument_echo() {
  return [](std::string args_json, app::ReplyFn reply) {
    std::string text;
    // The raw argument text, never decoded, is escaped into a single JSON string literal, so even
    // malformed JSON comes back intact.
    append_json_string(text, args_json);
    reply({true, std::move(text)});
  };
}

constexpr std::array<app::FacilityKey, 1> kAnswerKeys = {{{"value", "expected a JSON value"}}};

Facility make_value_answer() {
  return app::facility<JsonValueText>(kAnswerValueName, kAnswerKeys, [](app::ReplyFn reply, JsonValueText value) {
    reply({true, std::move(value.text)});
  });
}

void extend(app::App& core, app::EventSink& events, const RunBlocking& run_blocking, FacilityTable& facilities) {
  // The hub is set only when the variable exists; allow_http is needed because the loopback hub
  // speaks plain http.
  if (const char* hub = std::getenv("PELLUCOR_AUTOMATION_MODEL_HUB")) {
    core.context().model_hub.base = hub;
    core.context().model_hub.ner_owner = "test-owner";
    core.context().model_hub.download.allow_http = true;
  }
  // emplace leaves any facility already registered under the same name in place.
  facilities.emplace(std::string(kEmitEventsName), make_test_event_source(events, run_blocking));
  facilities.emplace(std::string(kArgumentTextName), make_argument_echo());
  facilities.emplace(std::string(kAnswerValueName), make_value_answer());
}

}  // namespace

RunOptions automation_run_options(int argc, const char* const* argv) {
  RunOptions options;
  // Starts at 1 to skip the program name; the flag counts at any position.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  options.save_chooser = &scripted_chooser;
  options.extend = &extend;
  return options;
}

}  // namespace pellucor::shell
