// run: the desktop program from start to end. In order, on the main thread: load the
// configuration, register the save dialog and the guarded file write, build the application core
// (AppState, runtime, command table), install the bridge, build the application context (window
// settings, app origins, the embedded asset index) on a joined thread "gen-context" with an
// 8 MiB stack, create the window "main" ("Pellucor", 1200x800) loading the embedded index page,
// and run the event loop. Closing the window ends the process with status 0; nothing is saved
// at exit.
//
// Fatal stops write one line to standard error and exit with status 101:
//   "unable to create thread with 8MiB stack"
//   "generated application context panicked during creation"
//   "error while running application: {cause}"   (no display; the web view cannot be created)
#pragma once

namespace pellucor::shell {

struct RunOptions {
  // Lets WebKitWebDriver drive the window. Only the test executable pellucor-automation sets it.
  bool automation = false;
};

[[noreturn]] void run(RunOptions options = {});

}  // namespace pellucor::shell
