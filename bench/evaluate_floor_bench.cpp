// The inference floor of `evaluate`: the bare session runs it needs on the given mails, replayed
// one after another on sessions that use every core.
//
//   evaluate_floor_bench MBOX TRUTH
//
// Runs `evaluate` in this process (report discarded) while the session layer records every run's
// inputs, then replays the recorded runs in order, each model on one session with the default
// thread count (all physical cores, or PELLUCOR_THREADS), and prints the replay's time inside the
// runtime. Models come from XDG_DATA_HOME as for evaluate. bench/evaluate_run.sh puts this next to
// evaluate's own wall time. Never run by CI or ctest.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/cpu_cores.h"
#include "eval/driver.h"
#include "pipeline/onnx/session.h"

namespace {

using namespace pellucor::pipeline;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: evaluate_floor_bench MBOX TRUTH\n");
    return 2;
  }
  onnx::start_recording_runs();
  std::ostringstream report, errors;
  const auto evaluate_start = Clock::now();
  const int status = pellucor::eval::run_evaluate({argv[1], argv[2]}, report, errors);
  const double evaluate_seconds = seconds_since(evaluate_start);
  const std::vector<onnx::RecordedRun> runs = onnx::stop_recording_runs();
  if (status != 0) {
    std::fprintf(stderr, "evaluate failed (%d): %s\n", status, errors.str().c_str());
    return 1;
  }

  auto options = onnx::SessionOptions::create();
  if (!options) {
    std::fprintf(stderr, "session options: %s\n", options.error().c_str());
    return 1;
  }
  std::map<std::filesystem::path, onnx::Session> sessions;
  std::map<std::filesystem::path, std::pair<std::size_t, double>> per_model;  // runs, seconds
  for (const auto& run : runs) {
    if (sessions.contains(run.model_path)) continue;
    auto session = onnx::Session::create(*options, run.model_path);
    if (!session) {
      std::fprintf(stderr, "%s: %s\n", run.model_path.c_str(), session.error().c_str());
      return 1;
    }
    sessions.emplace(run.model_path, std::move(session).value());
  }
  double floor_seconds = 0;
  for (const auto& run : runs) {
    const onnx::Session& session = sessions.at(run.model_path);
    std::vector<onnx::Int64Tensor> tensors;
    tensors.reserve(run.inputs.size());
    for (const auto& input : run.inputs) {
      auto t = session.make_tensor(input.data, input.shape);
      if (!t) {
        std::fprintf(stderr, "tensor %s: %s\n", input.name.c_str(), t.error().c_str());
        return 1;
      }
      tensors.push_back(std::move(t).value());
    }
    std::vector<onnx::NamedInput> named;
    for (std::size_t i = 0; i < run.inputs.size(); ++i) named.push_back({run.inputs[i].name.c_str(), &tensors[i]});
    const auto start = Clock::now();
    auto out = session.run(named);
    const double took = seconds_since(start);
    if (!out) {
      std::fprintf(stderr, "replay: %s\n", out.error().c_str());
      return 1;
    }
    floor_seconds += took;
    auto& [count, total] = per_model[run.model_path];
    ++count;
    total += took;
  }
  std::printf("threads per run:        %zu\n", options->intra_op_threads());
  std::printf("evaluate (recording):   %.2f s\n", evaluate_seconds);
  for (const auto& [path, figures] : per_model) {
    std::printf("floor, %-16s %zu runs, %.2f s\n", (path.parent_path().filename().string() + ":").c_str(),
                figures.first, figures.second);
  }
  std::printf("floor seconds: %.2f\n", floor_seconds);
  return 0;
}
