// evaluate <mbox_path> <metadata_jsonl_path>: the pipeline's metrics report on standard output.
#include <iostream>
#include <string>
#include <vector>

#include "eval/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = pellucor::eval::run_evaluate(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
