// run: the desktop program from start to end. In order, on the main thread: load the
// configuration, name the program for the desktop and connect to the display, register the save
// dialog and the guarded file write, build the application core (AppState, runtime, command
// table), install the bridge, build the application context (window settings, app origins, the
// embedded asset index) on a joined thread "gen-context" with an 8 MiB stack, create the window
// "main" ("Pellucor", 1200x800) loading the embedded index page, and run the event loop. Closing
// the window ends the process with status 0; nothing is saved at exit.
//
// Fatal stops write one line to standard error and exit with status 101:
//   "unable to create thread with 8MiB stack"
//   "generated application context panicked during creation"
//   "error while running application: {cause}"   (no display; the web view cannot be created)
//
// The shipped program runs with the default options; the test executable's options
// (shell/automation.h) add what its tests drive: the web driver, a scripted save chooser and
// facilities of its own.
#pragma once

#include <functional>

#include "shell/ipc_bridge.h"
#include "shell/plugins/fs.h"
#include "shell/save_chooser.h"

namespace pellucor::app {
class App;
class EventSink;
}  // namespace pellucor::app

namespace pellucor::shell {

struct RunOptions {
  // Lets WebKitWebDriver drive the window.
  bool automation = false;
  // Given the window's save chooser, the one the dialog facility uses instead; empty: the
  // window's own.
  std::function<ShowSaveChooser(ShowSaveChooser window_chooser)> save_chooser;
  // Runs once the core and the shell's facilities exist, before the bridge and the window: may
  // set up the core and add facilities. Events go through `events`, blocking work through
  // `run_blocking`.
  std::function<void(app::App& core, app::EventSink& events, const RunBlocking& run_blocking,
                     FacilityTable& facilities)>
      extend;
};

[[noreturn]] void run(RunOptions options = {});

}  // namespace pellucor::shell
