// evaluate <mbox_path> <metadata_jsonl_path>: the pipeline's metrics report on standard output.
// With PELLUCOR_PROFILE_RUNTIME=1 in the environment it also writes "runtime seconds: X" (the wall
// time spent inside the inference runtime) to standard error at exit, for the benchmark script;
// the report itself never changes.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "eval/driver.h"
#include "pipeline/onnx/session.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = pellucor::eval::run_evaluate(args, std::cout, std::cerr);
  std::cout.flush();
  if (const char* profile = std::getenv("PELLUCOR_PROFILE_RUNTIME"); profile != nullptr && std::strcmp(profile, "1") == 0) {
    const std::chrono::duration<double> seconds = pellucor::pipeline::onnx::total_run_time();
    std::cerr << "runtime seconds: " << std::to_string(seconds.count()) << '\n';
    std::cerr.flush();
  }
  return status;
}
