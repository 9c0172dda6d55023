// The `evaluate` run: reads an mbox file and its ground truth, runs scrubbing (rules and the
// entity model), deduplication, embedding, clustering and classification, and prints the
// metrics report. Both models load beside the first steps and the entity pass and k-means use
// every core; the report does not depend on the threads. No state between runs, nothing written
// but the two streams; the streams are written from the calling thread only.
// Returns the process exit status: 0 after the last report line, 1 after the usage text, the
// missing-model message or a failing step ("Error: " and the error's debug form on `err`).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pellucor::eval {

// `args` are the command-line arguments without the program name.
int run_evaluate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pellucor::eval
