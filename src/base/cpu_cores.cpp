/*
 * Counts the physical cores among the CPUs this process may run on, unless the threads environment
 * variable first gives a positive count. It reads each CPU's package and core ids from sysfs and
 * counts the distinct pairs. compute_threads caches the result for the whole process.
 */
#include "base/cpu_cores.h"

#include <sched.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellucor {
namespace {

// The integer in a one-line sysfs file, or -1.
long read_number(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = -1;
  if (!(in >> value)) return -1;
  return value;
}

std::vector<int> allowed_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::size_t threads_from_environment() {
  const char* value = std::getenv(kThreadsEnvVar);
  if (value == nullptr) return 0;
  const std::string_view text(value);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be an unsigned decimal: "8" gives 8, while "8x", " 8", "-1", "0" or an
  // overflowing value give 0, which means no override.
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return 0;
  return n;
}

}  // namespace

std::size_t count_physical_cores(std::span<const int> cpus, const std::filesystem::path& cpu_root) {
  std::set<std::pair<long, long>> cores;
  long unknown = 0;  // CPUs without readable topology, each its own core
  for (const int cpu : cpus) {
    const auto topology = cpu_root / ("cpu" + std::to_string(cpu)) / "topology";
    const long package = read_number(topology / "physical_package_id");
    const long core = read_number(topology / "core_id");
    if (package < 0 || core < 0) {
      // Package -1 with a fresh negative id makes each such CPU a pair of its own, never merged
      // with a real core or with another unknown CPU.
      cores.emplace(-1, --unknown);
    } else {
      cores.emplace(package, core);
    }
  }
  // CPUs 0 and 2 on (0,0) and CPUs 1 and 3 on (0,1) give 2. An empty list, such as one from a
  // failed affinity query, gives 1.
  return cores.empty() ? 1 : cores.size();
}

std::size_t compute_threads() {
  // A function-local static is initialised once even under concurrent calls, so the environment
  // and sysfs are read only on the first call.
  static const std::size_t threads = [] {
    if (const std::size_t n = threads_from_environment(); n > 0) return n;
    return count_physical_cores(allowed_cpus(), "/sys/devices/system/cpu");
  }();
  return threads;
}

}  // namespace pellucor
