/*
 * Wraps an ONNX Runtime library loaded at run time in owning types. runtime() loads and caches one
 * Runtime per library path. SessionOptions keeps a pointer to that Runtime, and Session,
 * Int64Tensor and Value keep the same pointer or its API table, so each release calls the table
 * that made the object. A caller makes options, then a session from a model file, then tensors
 * through that session, then runs it and reads the first output as floats. Every runtime status
 * passes through ort_check. Beside the sessions sit two pieces of process-wide state: a summed run
 * time and an optional list of recorded runs.
 */
#include "pipeline/onnx/session.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "base/cpu_cores.h"
#include "pipeline/onnx/ort_api.h"

namespace pellucor::pipeline::onnx {
namespace {

using StringResult = Result<void, std::string>;

// Nanoseconds spent inside Run, summed over every session of the process.
std::atomic<std::int64_t> run_nanoseconds{0};

// The runs recorded for benchmarks while `recording` is set.
std::atomic<bool> recording{false};
// Guards `recorded`, so clearing and handing over the list are ordered against appends from
// Session::run.
std::mutex recorded_mutex;
std::vector<RecordedRun> recorded;

// The loaded library, its API table and the process's one environment for that library. Never
// unloaded: sessions and values release themselves through the table until the process ends.
struct Runtime {
  const c::OrtApi* api = nullptr;
  c::OrtEnv* env = nullptr;
  // Describes plain CPU memory for tensors that wrap caller-owned buffers in Session::make_tensor.
  c::OrtMemoryInfo* cpu_memory = nullptr;
  // The runtime's default allocator; name strings returned by session queries are freed through it
  // in take_name.
  c::OrtAllocator* allocator = nullptr;
};

// Copies the status text and releases the status; a null status is success.
StringResult ort_check(const c::OrtApi* api, c::OrtStatus* status) {
  if (status == nullptr) return {};
  const char* message = api->GetErrorMessage(status);
  // A status without a message still yields a non-empty error text.
  std::string text = message != nullptr ? message : "unknown ONNX Runtime error";
  // Released only after the copy, because `message` points into the status.
  api->ReleaseStatus(status);
  return Unexpected(std::move(text));
}

std::string library_path() {
  // An unset or empty variable falls back to the build's default path.
  if (const char* env = std::getenv(kLibraryEnvVar); env != nullptr && *env != '\0') return env;
  return PELLUCOR_ORT_LIBRARY_DEFAULT;
}

// Failures before CreateEnv close the handle again; once the version and API table are accepted,
// the handle is not closed on any path.
Result<Runtime, std::string> load_runtime(const std::string& path) {
  // RTLD_LOCAL keeps the runtime's symbols (protobuf and friends) out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // dlerror may return null, and the path is then reported instead.
    return Unexpected("cannot load the ONNX Runtime library: " + std::string(why != nullptr ? why : path));
  }
  auto get_api_base = reinterpret_cast<c::OrtGetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    dlclose(handle);
    return Unexpected(path + " is not an ONNX Runtime library (no OrtGetApiBase)");
  }
  const c::OrtApiBase* base = get_api_base();
  const char* version = base != nullptr ? base->GetVersionString() : nullptr;
  std::string version_text = version != nullptr ? version : "";
  // Only version strings beginning with "1.23" pass, so "1.23.0" is accepted while "1.22.1" or an
  // empty string is rejected before any API table is requested.
  if (!version_text.starts_with("1.23")) {
    dlclose(handle);
    return Unexpected("ONNX Runtime " + (version_text.empty() ? std::string("of unknown version") : version_text) +
                      " at " + path + " is not supported; version 1.23 is required");
  }
  // GetApi returns null when the library cannot provide the table version this build was compiled
  // against.
  const c::OrtApi* api = base->GetApi(c::kOrtApiVersion);
  if (api == nullptr) {
    dlclose(handle);
    return Unexpected("ONNX Runtime " + version_text + " does not offer API version " +
                      std::to_string(c::kOrtApiVersion));
  }
  // From here on the handle stays open for the life of the process. The runtime's own log stays
  // quiet below fatal: every failure reaches the caller as an error text.
  Runtime rt;
  rt.api = api;
  // The one environment of this library; every session created from this runtime is created in it.
  if (auto r = ort_check(api, api->CreateEnv(c::ORT_LOGGING_LEVEL_FATAL, "pellucor", &rt.env)); !r) {
    return Unexpected(std::move(r).error());
  }
  if (auto r = ort_check(api, api->CreateCpuMemoryInfo(c::OrtArenaAllocator, c::OrtMemTypeDefault, &rt.cpu_memory));
      !r) {
    return Unexpected(std::move(r).error());
  }
  if (auto r = ort_check(api, api->GetAllocatorWithDefaultOptions(&rt.allocator)); !r) {
    return Unexpected(std::move(r).error());
  }
  return rt;
}

// One runtime per library path, loaded on first use. A failed load is not remembered, so a
// library installed later (or a corrected PELLUCOR_ORT_LIBRARY) is picked up by the next call.
Result<const Runtime*, std::string> runtime() {
  static std::mutex mutex;
  // Keyed by path, so changing PELLUCOR_ORT_LIBRARY between calls loads a second library beside
  // the first. Map nodes never move, so the Runtime pointers handed to options and sessions stay
  // valid.
  static std::map<std::string, Runtime> loaded;
  std::string path = library_path();
  // The lock spans the load itself, so two threads asking for the same path never load it twice.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return &it->second;
  auto rt = load_runtime(path);
  if (!rt) return Unexpected(std::move(rt).error());
  // The map keeps its own copy of the raw pointers, and only that copy's address is returned.
  auto [it, inserted] = loaded.emplace(path, *rt);
  return &it->second;
}

// Deleter for unique_ptr that calls the given Release member of the API table; the table is stored
// in each owner, so a null pointer is skipped and everything else goes back to its own runtime.
template <typename T, void (*c::OrtApi::*Release)(T*) noexcept>
struct Releaser {
  const c::OrtApi* api = nullptr;
  void operator()(T* p) const {
    if (p != nullptr) (api->*Release)(p);
  }
};

using SessionOptionsPtr =
    std::unique_ptr<c::OrtSessionOptions, Releaser<c::OrtSessionOptions, &c::OrtApi::ReleaseSessionOptions>>;
using SessionPtr = std::unique_ptr<c::OrtSession, Releaser<c::OrtSession, &c::OrtApi::ReleaseSession>>;
using ValuePtr = std::unique_ptr<c::OrtValue, Releaser<c::OrtValue, &c::OrtApi::ReleaseValue>>;
using TensorInfoPtr =
    std::unique_ptr<c::OrtTensorTypeAndShapeInfo,
                    Releaser<c::OrtTensorTypeAndShapeInfo, &c::OrtApi::ReleaseTensorTypeAndShapeInfo>>;

// Indexes by the element type's numeric value, e.g. 1 gives "float" and 7 gives "int64"; a value
// past the table, such as 20, reads "type 20".
std::string element_type_name(int type) {
  static constexpr const char* kNames[] = {"undefined", "float",  "uint8",     "int8",       "uint16",  "int16",
                                           "int32",     "int64",  "string",    "bool",       "float16", "double",
                                           "uint32",    "uint64", "complex64", "complex128", "bfloat16"};
  if (type >= 0 && type < static_cast<int>(std::size(kNames))) return kNames[type];
  return "type " + std::to_string(type);
}

// Asks for the count first, then fills a vector of exactly that size; a scalar gives count 0 and
// an empty vector.
Result<std::vector<std::int64_t>, std::string> dimensions(const c::OrtApi* api,
                                                          const c::OrtTensorTypeAndShapeInfo* info) {
  std::size_t count = 0;
  if (auto r = ort_check(api, api->GetDimensionsCount(info, &count)); !r) return Unexpected(std::move(r).error());
  std::vector<std::int64_t> dims(count);
  if (auto r = ort_check(api, api->GetDimensions(info, dims.data(), dims.size())); !r) {
    return Unexpected(std::move(r).error());
  }
  return dims;
}

// Checks the query's status first, then copies the name and frees the runtime's string through the
// allocator; a null name becomes "". If the free fails, the copy is dropped and the free's error
// is returned.
Result<std::string, std::string> take_name(const Runtime& rt, c::OrtStatus* status, char* name) {
  if (auto r = ort_check(rt.api, status); !r) return Unexpected(std::move(r).error());
  std::string out = name != nullptr ? name : "";
  if (name != nullptr) {
    if (auto r = ort_check(rt.api, rt.api->AllocatorFree(rt.allocator, name)); !r)
      return Unexpected(std::move(r).error());
  }
  return out;
}

}  // namespace

std::chrono::nanoseconds total_run_time() {
  return std::chrono::nanoseconds(run_nanoseconds.load(std::memory_order_relaxed));
}

std::string format_shape(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// ---- SessionOptions ----

struct SessionOptions::Impl {
  const Runtime* rt = nullptr;
  SessionOptionsPtr options;
  // The count actually set on the options, after 0 is resolved to compute_threads() and the cap is
  // applied.
  std::size_t intra_op_threads = 1;
};

SessionOptions::SessionOptions(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionOptions::SessionOptions(SessionOptions&&) noexcept = default;
SessionOptions& SessionOptions::operator=(SessionOptions&&) noexcept = default;
SessionOptions::~SessionOptions() = default;

Result<SessionOptions, std::string> SessionOptions::create(std::size_t intra_op_threads) {
  auto rt = runtime();
  if (!rt) return Unexpected(std::move(rt).error());
  const c::OrtApi* api = (*rt)->api;
  c::OrtSessionOptions* raw = nullptr;
  if (auto r = ort_check(api, api->CreateSessionOptions(&raw)); !r) return Unexpected(std::move(r).error());
  auto impl = std::make_unique<Impl>();
  impl->rt = *rt;
  impl->options = SessionOptionsPtr(raw, {api});
  // The runtime's own default is meant to be the machine's physical cores, but it counts them
  // from CPUID, and on virtual machines whose CPUID reports no core topology that count is 1:
  // every run would stay on one thread. The kernel's topology, limited to the CPUs this process
  // may use, gives the count the default stands for.
  const std::size_t threads = intra_op_threads > 0 ? intra_op_threads : compute_threads();
  // Capped before narrowing to int, so a request for 5000 threads sets 1024, and
  // intra_op_threads() then reports 1024.
  const int count = static_cast<int>(std::min<std::size_t>(threads, 1024));
  if (auto r = ort_check(api, api->SetIntraOpNumThreads(raw, count)); !r) return Unexpected(std::move(r).error());
  impl->intra_op_threads = static_cast<std::size_t>(count);
  return SessionOptions(std::move(impl));
}

std::size_t SessionOptions::intra_op_threads() const { return impl_->intra_op_threads; }

// ---- Int64Tensor ----

struct Int64Tensor::Impl {
  // Compared in Session::run with the session's runtime, to reject tensors made for another
  // library.
  const Runtime* rt = nullptr;
  std::vector<std::int64_t> data;  // borrowed by `value`, so declared first and freed last
  // Owned here so that Session::run can copy it into recorded runs.
  std::vector<std::int64_t> shape;
  ValuePtr value;
};

Int64Tensor::Int64Tensor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Int64Tensor::Int64Tensor(Int64Tensor&&) noexcept = default;
Int64Tensor& Int64Tensor::operator=(Int64Tensor&&) noexcept = default;
Int64Tensor::~Int64Tensor() = default;

// ---- Value ----

struct Value::Impl {
  // Only the API table is kept, which is enough to query and release the output.
  const c::OrtApi* api = nullptr;
  ValuePtr value;
};

Value::Value(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Checks the element type before touching the data, then reads shape and element count from one
// type-and-shape info. For a tensor with zero elements the data pointer is never fetched, and the
// span is empty.
Result<FloatView, std::string> Value::float_data() const& {
  const c::OrtApi* api = impl_->api;
  c::OrtTensorTypeAndShapeInfo* raw = nullptr;
  if (auto r = ort_check(api, api->GetTensorTypeAndShape(impl_->value.get(), &raw)); !r) {
    return Unexpected(std::move(r).error());
  }
  TensorInfoPtr info(raw, {api});
  c::ONNXTensorElementDataType element = c::ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto r = ort_check(api, api->GetTensorElementType(info.get(), &element)); !r)
    return Unexpected(std::move(r).error());
  if (element != c::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return Unexpected("the output holds " + element_type_name(element) + " values, not float");
  }
  auto dims = dimensions(api, info.get());
  if (!dims) return Unexpected(std::move(dims).error());
  std::size_t count = 0;
  if (auto r = ort_check(api, api->GetTensorShapeElementCount(info.get(), &count)); !r) {
    return Unexpected(std::move(r).error());
  }
  void* data = nullptr;
  if (count > 0) {
    if (auto r = ort_check(api, api->GetTensorMutableData(impl_->value.get(), &data)); !r) {
      return Unexpected(std::move(r).error());
    }
    if (data == nullptr) return Unexpected(std::string("the output has no data"));
  }
  // The span borrows the OrtValue's buffer; the deleted && overload keeps it from being taken from
  // a temporary Value.
  return FloatView{std::move(*dims), std::span<const float>(static_cast<const float*>(data), count)};
}

// ---- Session ----

struct Session::Impl {
  const Runtime* rt = nullptr;
  // Used only to label recorded runs.
  std::filesystem::path model_path;
  std::size_t intra_op_threads = 1;
  SessionPtr session;
  std::vector<std::string> input_names;
  // Empty when the model declares no outputs; run checks for that before calling the runtime.
  std::string first_output;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

namespace {

// The declared input names, in order. Types and shapes are the runtime's to check when it runs:
// a model may leave them undeclared.
StringResult declared_input_names(const Runtime& rt, c::OrtSession* session, std::vector<std::string>& names) {
  const c::OrtApi* api = rt.api;
  std::size_t count = 0;
  if (auto r = ort_check(api, api->SessionGetInputCount(session, &count)); !r) return r;
  for (std::size_t i = 0; i < count; ++i) {
    char* raw_name = nullptr;
    c::OrtStatus* status = api->SessionGetInputName(session, i, rt.allocator, &raw_name);
    auto name = take_name(rt, status, raw_name);
    if (!name) return Unexpected(std::move(name).error());
    names.push_back(*name);
  }
  return {};
}

// The name of the first output, or "" when the model declares none (the run then fails).
Result<std::string, std::string> first_output_name(const Runtime& rt, c::OrtSession* session) {
  const c::OrtApi* api = rt.api;
  std::size_t count = 0;
  if (auto r = ort_check(api, api->SessionGetOutputCount(session, &count)); !r) return Unexpected(std::move(r).error());
  if (count == 0) return std::string();
  char* raw_name = nullptr;
  c::OrtStatus* status = api->SessionGetOutputName(session, 0, rt.allocator, &raw_name);
  return take_name(rt, status, raw_name);
}

}  // namespace

// Uses the runtime the options were made with, so creating a session never loads a library.
Result<Session, std::string> Session::create(const SessionOptions& options, const std::filesystem::path& model_path) {
  const Runtime& rt = *options.impl_->rt;
  c::OrtSession* raw = nullptr;
  if (auto r = ort_check(rt.api, rt.api->CreateSession(rt.env, model_path.c_str(), options.impl_->options.get(), &raw));
      !r) {
    return Unexpected(std::move(r).error());
  }
  auto impl = std::make_unique<Impl>();
  impl->rt = &rt;
  impl->model_path = model_path;
  impl->intra_op_threads = options.impl_->intra_op_threads;
  // Wrapped before the name queries, so an error in them releases the session together with the
  // Impl.
  impl->session = SessionPtr(raw, {rt.api});
  if (auto r = declared_input_names(rt, raw, impl->input_names); !r) return Unexpected(std::move(r).error());
  auto output = first_output_name(rt, raw);
  if (!output) return Unexpected(std::move(output).error());
  impl->first_output = std::move(*output);
  return Session(std::move(impl));
}

Result<Int64Tensor, std::string> Session::make_tensor(std::vector<std::int64_t> data,
                                                      std::vector<std::int64_t> shape) const {
  // The runtime only checks that the buffer is large enough; a longer one would be a caller bug.
  std::size_t needed = 1;
  for (std::int64_t d : shape) {
    // Negative dimensions are rejected, and each multiply is checked against SIZE_MAX first. For
    // shape [2, 3], `needed` goes 1, 2, 6; an empty shape gives 1, and any zero dimension gives 0.
    if (d < 0 || (d > 0 && needed > SIZE_MAX / static_cast<std::size_t>(d))) {
      return Unexpected("invalid tensor shape " + format_shape(shape));
    }
    needed *= static_cast<std::size_t>(d);
  }
  if (needed != data.size()) {
    return Unexpected("tensor shape " + format_shape(shape) + " needs " + std::to_string(needed) + " values, got " +
                      std::to_string(data.size()));
  }
  const Runtime* rt = impl_->rt;
  const c::OrtApi* api = rt->api;
  auto impl = std::make_unique<Int64Tensor::Impl>();
  impl->rt = rt;
  // Moved into the heap Impl before the tensor is created, so the buffer the OrtValue borrows does
  // not move when the Int64Tensor does.
  impl->data = std::move(data);
  impl->shape = std::move(shape);
  c::OrtValue* raw = nullptr;
  // The runtime wraps the vector's buffer instead of copying it; six values give a byte length of
  // 48.
  if (auto r =
          ort_check(api, api->CreateTensorWithDataAsOrtValue(
                             rt->cpu_memory, impl->data.data(), impl->data.size() * sizeof(std::int64_t),
                             impl->shape.data(), impl->shape.size(), c::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &raw));
      !r) {
    return Unexpected(std::move(r).error());
  }
  impl->value = ValuePtr(raw, {api});
  return Int64Tensor(std::move(impl));
}


const std::vector<std::string>& Session::input_names() const { return impl_->input_names; }

std::size_t Session::intra_op_threads() const { return impl_->intra_op_threads; }

bool Session::has_input(std::string_view name) const {
  return std::ranges::find(impl_->input_names, name) != impl_->input_names.end();
}

void start_recording_runs() {
  std::lock_guard lock(recorded_mutex);
  // Cleared before the flag is set, so a new recording never starts with runs left over from an
  // earlier one.
  recorded.clear();
  recording.store(true, std::memory_order_relaxed);
}

std::vector<RecordedRun> stop_recording_runs() {
  std::lock_guard lock(recorded_mutex);
  recording.store(false, std::memory_order_relaxed);
  // Hands the list over and leaves a fresh empty vector behind.
  return std::exchange(recorded, {});
}

// Checks every input's runtime first, copies the inputs if recording is on, then times only the
// runtime's Run call and returns the single requested output.
Result<Value, std::string> Session::run(std::span<const NamedInput> inputs) const {
  const c::OrtApi* api = impl_->rt->api;
  std::vector<const char*> names;
  std::vector<const c::OrtValue*> values;
  names.reserve(inputs.size());
  values.reserve(inputs.size());
  for (const auto& input : inputs) {
    // A tensor made by a session loaded from another library path carries a different Runtime
    // pointer.
    if (input.tensor->impl_->rt != impl_->rt) {
      return Unexpected("input '" + std::string(input.name) + "' was made for another session's runtime library");
    }
    names.push_back(input.name);
    values.push_back(input.tensor->impl_->value.get());
  }
  // Checked after the input loop, so a foreign tensor is reported before a missing output.
  if (impl_->first_output.empty()) return Unexpected(std::string("the model has no outputs"));
  if (recording.load(std::memory_order_relaxed)) {
    RecordedRun copy{impl_->model_path, {}};
    for (const auto& input : inputs) {
      // Shape and data are copied, so the recorded run outlives the caller's tensors.
      copy.inputs.push_back({input.name, input.tensor->impl_->shape, input.tensor->impl_->data});
    }
    // The copy is built outside the lock, and only the append is serialised.
    std::lock_guard lock(recorded_mutex);
    recorded.push_back(std::move(copy));
  }
  const char* output_name = impl_->first_output.c_str();
  c::OrtValue* out = nullptr;
  const auto started = std::chrono::steady_clock::now();
  c::OrtStatus* status =
      api->Run(impl_->session.get(), nullptr, names.data(), values.data(), values.size(), &output_name, 1, &out);
  // Added even when the run fails, so failed runs count toward total_run_time().
  run_nanoseconds.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count(),
      std::memory_order_relaxed);
  if (auto r = ort_check(api, status); !r) { return Unexpected(std::move(r).error()); }
  auto impl = std::make_unique<Value::Impl>();
  impl->api = api;
  // Wrapped before the null check, so the output is owned on every path that follows.
  impl->value = ValuePtr(out, {api});
  if (out == nullptr) return Unexpected(std::string("the run returned no output"));
  return Value(std::move(impl));
}

}  // namespace pellucor::pipeline::onnx
