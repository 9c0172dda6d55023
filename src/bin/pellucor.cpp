// The desktop program. It ignores its command line.
#include "shell/run.h"

int main() { pellucor::shell::run(); }
