// The test executable pellucor-automation: what it adds to the program's run, and nothing the
// shipped program links.
//   "--automation" on the command line lets WebKitWebDriver drive the window.
//   PELLUCOR_AUTOMATION_SAVE_ANSWER, when set, answers every save dialog in place of the chooser:
//     its value is the chosen path, an empty value is a cancel (read at each dialog).
//   PELLUCOR_AUTOMATION_MODEL_HUB points the model downloads at a loopback hub over plain http
//     (owner "test-owner").
//   "automation.emit_events" {name, payloads: [JSON values]} emits the payloads in order from the
//     blocking pool, each as the text it was written with, standing in for a command's progress
//     events, then replies null. Its arguments are decoded as every facility's are
//     (app/command_table.h): "Invalid argument payloads for command automation.emit_events:
//     expected a list of JSON values" and the like.
//   "automation.argument_text" replies its argument text, whatever it holds, as a JSON string: the
//     text exactly as the bridge handed it on.
//   "automation.answer_value" {value: a JSON value} replies with the value's text as it was
//     written, so a test chooses the exact text of a long answer.
// Threads: as RunOptions says for its hooks.
#pragma once

#include "shell/run.h"

namespace pellucor::shell {

inline constexpr std::string_view kEmitEventsName = "automation.emit_events";
inline constexpr std::string_view kArgumentTextName = "automation.argument_text";
inline constexpr std::string_view kAnswerValueName = "automation.answer_value";

[[nodiscard]] RunOptions automation_run_options(int argc, const char* const* argv);

}  // namespace pellucor::shell
