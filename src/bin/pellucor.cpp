// The desktop program. `pellucor` ignores its command line; the test executable
// `pellucor-automation`, built from the same sources with PELLUCOR_AUTOMATION, honours
// "--automation" so that WebKitWebDriver can drive its window.
#include <string_view>

#include "shell/run.h"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  pellucor::shell::RunOptions options;
#ifdef PELLUCOR_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
#endif
  pellucor::shell::run(options);
}
