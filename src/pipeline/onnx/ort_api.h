// The part of ONNX Runtime's C API this program calls, declared here because the runtime ships
// as a bare shared library without headers. OrtApi is a table of function pointers that the
// runtime only ever appends to, so a prefix of it with the right slot positions is enough:
// slots this program never calls are padding. Positions are checked below by static_assert.
// Only session.cpp includes this file; everything else goes through session.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellucor::pipeline::onnx::c {

// Opaque handles, used only through pointers the runtime creates; most have a Release slot below
// that their owner must call.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

// The table version this declaration matches; the runtime must offer at least this one.
inline constexpr std::uint32_t kOrtApiVersion = 23;

// The int base gives these the size of the C enums they mirror, since they cross the C ABI by
// value.
enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

// Values of TensorProto::DataType.
enum ONNXTensorElementDataType : int {
  // Only these three values are named. With a fixed int base, any other value the runtime writes
  // is still a valid value of this enum, so a switch over it needs a default.
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

enum ONNXType : int {
  ONNX_TYPE_UNKNOWN = 0,
  ONNX_TYPE_TENSOR = 1,
};

// Arguments of CreateCpuMemoryInfo.
enum OrtAllocatorType : int {
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType : int {
  OrtMemTypeDefault = 0,
};

using Padding = void (*)();

// Every member is one pointer wide (a function pointer or an element of a Padding array), so the
// member at slot n lies at n * sizeof(void*). A miscounted padding array would shift every later
// slot and call the wrong runtime function.
struct OrtApi {
  // Each OrtStatus* returned through this table is null on success. A non-null status carries its
  // message for GetErrorMessage and must then be freed with ReleaseStatus.
  OrtStatus* (*CreateStatus)(int code, const char* msg) noexcept;                            // 0
  int (*GetErrorCode)(const OrtStatus* status) noexcept;                                     // 1
  const char* (*GetErrorMessage)(const OrtStatus* status) noexcept;                          // 2
  OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* logid, OrtEnv** out) noexcept;  // 3
  // Each array length equals the count of skipped slots: slots 4 to 6 make 3.
  Padding unused_4_6[3];  // CreateEnvWithCustomLogger, Enable/DisableTelemetryEvents
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out) noexcept;  // 7
  Padding unused_8;                                        // CreateSessionFromArray
  // input_names and inputs are parallel arrays of input_len entries. The runtime fills `outputs`
  // with output_names_len new values, which the caller releases with ReleaseValue.
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_len, const char* const* output_names,
                    std::size_t output_names_len,
                    OrtValue** outputs) noexcept;                            // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** options) noexcept;  // 10
  Padding unused_11_23[13];                                                  // session option setters
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int intra_op_num_threads) noexcept;  // 24
  Padding unused_25_29[5];  // inter-op threads, custom op domains
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out) noexcept;   // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out) noexcept;  // 31
  Padding unused_32;  // SessionGetOverridableInitializerCount
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index,
                                        OrtTypeInfo** type_info) noexcept;  // 33
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, std::size_t index,
                                         OrtTypeInfo** type_info) noexcept;  // 34
  Padding unused_35;                                                         // SessionGetOverridableInitializerTypeInfo
  // The name string is allocated from `allocator` and is freed with AllocatorFree on that same
  // allocator.
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                    char** value) noexcept;  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                     char** value) noexcept;  // 37
  Padding unused_38_48[11];  // overridable initializer name, run options, CreateTensorAsOrtValue
  // The tensor wraps p_data without copying it (p_data_len is in bytes), so the buffer must
  // outlive the OrtValue.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, std::size_t p_data_len,
                                               const std::int64_t* shape, std::size_t shape_len,
                                               ONNXTensorElementDataType type,
                                               OrtValue** out) noexcept;     // 49
  Padding unused_50;                                                         // IsTensor
  // Points into the value's own storage and stays valid until the value is released.
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out) noexcept;  // 51
  Padding unused_52_54[3];                                                   // string tensors
  // The returned info belongs to the type info and is not released on its own; the type info
  // itself is freed with ReleaseTypeInfo.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info,
                                         const OrtTensorTypeAndShapeInfo** out) noexcept;       // 55
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo* type_info, ONNXType* out) noexcept;  // 56
  Padding unused_57_59[3];  // building type-and-shape infos
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info,
                                     ONNXTensorElementDataType* out) noexcept;                         // 60
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) noexcept;  // 61
  // dim_values_length is the count from GetDimensionsCount; a dimension the model leaves open
  // reads as -1.
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dim_values,
                              std::size_t dim_values_length) noexcept;  // 62
  Padding unused_63;                                                    // GetSymbolicDimensions
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info,
                                           std::size_t* out) noexcept;                                   // 64
  // The info returned here belongs to the caller and is freed with ReleaseTensorTypeAndShapeInfo.
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) noexcept;  // 65
  Padding unused_66_68[3];  // GetTypeInfo, GetValueType, CreateMemoryInfo
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type,
                                    OrtMemoryInfo** out) noexcept;            // 69
  Padding unused_70_75[6];                                                    // memory info queries, AllocatorAlloc
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p) noexcept;     // 76
  Padding unused_77;                                                          // AllocatorGetInfo
  // The default allocator belongs to the runtime and is not released by the caller.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out) noexcept;  // 78
  Padding unused_79_91[13];                          // free dimension overrides, maps/sequences, custom op kernels
  // The Release functions return nothing; each frees what the matching Create or Get call handed
  // out.
  void (*ReleaseEnv)(OrtEnv* input) noexcept;        // 92
  void (*ReleaseStatus)(OrtStatus* input) noexcept;  // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* input) noexcept;                          // 94
  void (*ReleaseSession)(OrtSession* input) noexcept;                                // 95
  void (*ReleaseValue)(OrtValue* input) noexcept;                                    // 96
  Padding unused_97;                                                                 // ReleaseRunOptions
  void (*ReleaseTypeInfo)(OrtTypeInfo* input) noexcept;                              // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input) noexcept;  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* input) noexcept;                  // 100
};

// Compares a member's offset with its slot's byte position, and a mismatch stops the build with
// the member's name. The unchecked members are either the first member or sit between checked ones
// with exactly their width of room, so their positions follow too. The asserts also fail if a
// function pointer is not the size of void*.
#define PELLUCOR_ORT_SLOT(member, index) \
  static_assert(offsetof(OrtApi, member) == (index) * sizeof(void*), #member " is not slot " #index)
PELLUCOR_ORT_SLOT(GetErrorMessage, 2);
PELLUCOR_ORT_SLOT(CreateEnv, 3);
PELLUCOR_ORT_SLOT(CreateSession, 7);
PELLUCOR_ORT_SLOT(Run, 9);
PELLUCOR_ORT_SLOT(CreateSessionOptions, 10);
PELLUCOR_ORT_SLOT(SetIntraOpNumThreads, 24);
PELLUCOR_ORT_SLOT(SessionGetInputCount, 30);
PELLUCOR_ORT_SLOT(SessionGetInputTypeInfo, 33);
PELLUCOR_ORT_SLOT(SessionGetInputName, 36);
PELLUCOR_ORT_SLOT(SessionGetOutputName, 37);
PELLUCOR_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
PELLUCOR_ORT_SLOT(GetTensorMutableData, 51);
PELLUCOR_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
PELLUCOR_ORT_SLOT(GetOnnxTypeFromTypeInfo, 56);
PELLUCOR_ORT_SLOT(GetTensorElementType, 60);
PELLUCOR_ORT_SLOT(GetDimensions, 62);
PELLUCOR_ORT_SLOT(GetTensorShapeElementCount, 64);
PELLUCOR_ORT_SLOT(GetTensorTypeAndShape, 65);
PELLUCOR_ORT_SLOT(CreateCpuMemoryInfo, 69);
PELLUCOR_ORT_SLOT(AllocatorFree, 76);
PELLUCOR_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
PELLUCOR_ORT_SLOT(ReleaseEnv, 92);
PELLUCOR_ORT_SLOT(ReleaseStatus, 93);
PELLUCOR_ORT_SLOT(ReleaseValue, 96);
PELLUCOR_ORT_SLOT(ReleaseTypeInfo, 98);
PELLUCOR_ORT_SLOT(ReleaseSessionOptions, 100);
#undef PELLUCOR_ORT_SLOT

// Reached through the library's exported function. GetApi returns null when the runtime does not
// offer the requested table version, such as kOrtApiVersion.
struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version) noexcept;
  const char* (*GetVersionString)() noexcept;
};

// The library's single exported entry point.
using OrtGetApiBaseFn = const OrtApiBase* (*)() noexcept;

}  // namespace pellucor::pipeline::onnx::c
