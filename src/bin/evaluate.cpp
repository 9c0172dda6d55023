// evaluate <mbox_path> <metadata_jsonl_path>: the pipeline's metrics report on standard output,
// written as it goes. Running out of memory ends the run with "Error: out of memory" on standard
// error and exit status 1, and any other exception that leaves a step (one thrown on a thread of
// the entity pass reaches here too) with "Error: " and its text.
// With PELLUCOR_PROFILE_RUNTIME=1 in the environment it also writes "runtime seconds: X" (the wall
// time spent inside the inference runtime) to standard error at exit, for the benchmark script;
// the report itself never changes.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "eval/driver.h"
#include "pipeline/onnx/session.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Every report line leaves at once: lines printed before a failure stay printed, whatever
  // ends the run.
  std::cout << std::unitbuf;
  int status = 1;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    status = pellucor::eval::run_evaluate(args, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    // An input larger than memory ends the run like any failed step, not with an abort.
    std::cout.flush();
    std::cerr << "Error: out of memory\n";
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.what() << "\n";
  }
  std::cout.flush();
  if (const char* profile = std::getenv("PELLUCOR_PROFILE_RUNTIME");
      profile != nullptr && std::strcmp(profile, "1") == 0) {
    const std::chrono::duration<double> seconds = pellucor::pipeline::onnx::total_run_time();
    std::cerr << "runtime seconds: " << std::to_string(seconds.count()) << '\n';
    std::cerr.flush();
  }
  return status;
}
