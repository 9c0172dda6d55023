// How many threads compute-bound work should use: the physical cores among the CPUs this process
// may run on (sched_getaffinity), counted from the kernel's topology files
// (/sys/devices/system/cpu/cpuN/topology/physical_package_id and core_id), so hyper-threads of one
// core count once. A CPU whose topology cannot be read counts as a core of its own. The
// environment variable PELLUCOR_THREADS (a positive decimal integer) replaces the count, for
// benchmarks that compare thread counts; any other value of it is ignored. Always at least 1.
// No failure; thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace pellucor {

inline constexpr const char* kThreadsEnvVar = "PELLUCOR_THREADS";

// The count described above, computed once per process.
std::size_t compute_threads();

// Distinct (package, core) pairs of `cpus` read below `cpu_root` (normally
// /sys/devices/system/cpu); at least 1.
std::size_t count_physical_cores(std::span<const int> cpus, const std::filesystem::path& cpu_root);

}  // namespace pellucor
