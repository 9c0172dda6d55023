// The test executable pellucor-automation: the desktop program with what its tests drive
// (shell/automation.h). Never installed.
#include "shell/automation.h"

int main(int argc, char** argv) { pellucor::shell::run(pellucor::shell::automation_run_options(argc, argv)); }
