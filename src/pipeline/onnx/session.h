// A small RAII layer over ONNX Runtime for the text models (entity model, sentence embedder):
// session options, a session built from a model file, 64-bit integer input tensors, a run by
// input name, and the first output read as 32-bit floats. The runtime library is loaded with
// dlopen on first use, from the path in the environment variable PELLUCOR_ORT_LIBRARY or else
// the build's default; it must be ONNX Runtime 1.23. A missing or wrong library is an error
// text, never a crash. Every error is the runtime's (or this layer's) own text; callers put it
// into their own messages.
// Owners are movable, not copyable. Session::run may be called from several threads at once on
// one session (the runtime's Run is thread-safe); creating, moving and destroying a session need
// exclusive access. The library and its one environment per process stay loaded until the
// process ends, outliving every session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pellucor::pipeline::onnx {

// The environment variable that names the runtime library in place of the build's default.
inline constexpr const char* kLibraryEnvVar = "PELLUCOR_ORT_LIBRARY";

// Session options: the CPU provider and the runtime's default graph optimisation, with
// `intra_op_threads` threads per run, 0 meaning what the runtime's default stands for, the
// machine's physical cores (compute_threads(), base/cpu_cores.h). Creating the first one loads
// the runtime library.
class SessionOptions {
 public:
  [[nodiscard]] static Result<SessionOptions, std::string> create(std::size_t intra_op_threads = 0);
  std::size_t intra_op_threads() const;
  SessionOptions(SessionOptions&&) noexcept;
  SessionOptions& operator=(SessionOptions&&) noexcept;
  ~SessionOptions();

 private:
  friend class Session;
  struct Impl;
  explicit SessionOptions(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A tensor of 64-bit signed integers that owns its data; made by Session::make_tensor so that it
// belongs to the same runtime library as the session that runs it.
class Int64Tensor {
 public:
  Int64Tensor(Int64Tensor&&) noexcept;
  Int64Tensor& operator=(Int64Tensor&&) noexcept;
  ~Int64Tensor();

 private:
  friend class Session;
  struct Impl;
  explicit Int64Tensor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The values of a float output and its actual shape; `data` holds exactly the element count of
// `shape` and stays valid while the Value it came from lives.
struct FloatView {
  std::vector<std::int64_t> shape;
  std::span<const float> data;
};

// One output of a run.
class Value {
 public:
  [[nodiscard]] Result<FloatView, std::string> float_data() const&;
  Result<FloatView, std::string> float_data() && = delete;  // the view would dangle
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

 private:
  friend class Session;
  struct Impl;
  explicit Value(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct NamedInput {
  const char* name;  // null-terminated
  const Int64Tensor* tensor;
};

class Session {
 public:
  // Reads and optimises the model and notes its input names and first output. Nothing else is
  // checked here: inputs the model does not take, or of another type or rank, fail the run with
  // the runtime's text, and an output that is not float fails Value::float_data.
  [[nodiscard]] static Result<Session, std::string> create(const SessionOptions& options,
                                                           const std::filesystem::path& model_path);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // The declared inputs in declaration order.
  const std::vector<std::string>& input_names() const;
  // The threads one run uses (from the options it was created with).
  std::size_t intra_op_threads() const;
  // True when an input is declared with exactly this name (byte for byte).
  bool has_input(std::string_view name) const;

  // A tensor for this session's inputs; the product of `shape` must equal data.size().
  [[nodiscard]] Result<Int64Tensor, std::string> make_tensor(std::vector<std::int64_t> data,
                                                             std::vector<std::int64_t> shape) const;

  // Runs the model with the inputs by name and returns its first output.
  [[nodiscard]] Result<Value, std::string> run(std::span<const NamedInput> inputs) const;

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The wall time spent inside the runtime's Run calls of every session in this process so far
// (a relaxed atomic sum, two clock reads per run); for benchmarks that ask where time goes.
std::chrono::nanoseconds total_run_time();

// For benchmarks that replay the runs of a workload: from start_recording_runs() until
// stop_recording_runs(), every run of every session appends a copy of its inputs and its model
// file's path to one process-wide list, which stop_recording_runs() hands over. Thread-safe.
struct RecordedInput {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> data;
};
struct RecordedRun {
  std::filesystem::path model_path;
  std::vector<RecordedInput> inputs;
};
void start_recording_runs();
std::vector<RecordedRun> stop_recording_runs();

// "[1, 7, 384]": the dimensions of a shape as written in error texts.
std::string format_shape(std::span<const std::int64_t> shape);

}  // namespace pellucor::pipeline::onnx
