/*
 * Checks physical core counting by building a fake sysfs tree under a temporary root, with one
 * cpuN/topology folder per CPU. The expected result is the number of distinct package and core
 * pairs among the allowed CPU numbers, where a CPU lacking topology files counts as a core of its
 * own and the result never drops below one.
 */
#include "base/cpu_cores.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace pellucor {
namespace {

using pellucor::testing::TempDir;
using pellucor::testing::write_file;

// A fake /sys/devices/system/cpu: cpuN/topology/{physical_package_id,core_id}; a negative
// package leaves the CPU without topology files.
struct FakeCpu {
  int package;
  int core;
};

// allowed holds indices into cpus; expected is the core count for those CPUs alone.
struct CoreCase {
  const char* name;
  std::vector<FakeCpu> cpus;
  std::vector<int> allowed;
  std::size_t expected;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

class PhysicalCores : public ::testing::TestWithParam<CoreCase> {};

TEST_P(PhysicalCores, CountDistinctCoresOfTheAllowedCpus) {
  TempDir root;
  for (std::size_t i = 0; i < GetParam().cpus.size(); ++i) {
    const auto topology = root.path() / ("cpu" + std::to_string(i)) / "topology";
    std::filesystem::create_directories(topology);
    // The topology folder is still created, so the CPU exists but its ids cannot be read.
    if (GetParam().cpus[i].package < 0) continue;
    write_file(topology / "physical_package_id", std::to_string(GetParam().cpus[i].package) + "\n");
    write_file(topology / "core_id", std::to_string(GetParam().cpus[i].core) + "\n");
  }
  EXPECT_EQ(count_physical_cores(GetParam().allowed, root.path()), GetParam().expected);
}

// In the unreadable case, CPUs 0 and 1 have no files and each counts alone, and CPU 2 adds a
// third. Core 0 of package 0 and core 0 of package 1 are two cores.
INSTANTIATE_TEST_SUITE_P(
    Topologies, PhysicalCores,
    ::testing::Values(CoreCase{"one_thread_per_core", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {0, 1, 2, 3}, 4},
                      CoreCase{"hyper_threads_count_once", {{0, 0}, {0, 1}, {0, 0}, {0, 1}}, {0, 1, 2, 3}, 2},
                      CoreCase{"same_core_id_in_two_packages", {{0, 0}, {1, 0}}, {0, 1}, 2},
                      CoreCase{"only_allowed_cpus_count", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {1, 3}, 2},
                      CoreCase{"unreadable_topology_is_a_core_of_its_own", {{-1, 0}, {-1, 0}, {0, 0}}, {0, 1, 2}, 3},
                      CoreCase{"no_cpus_still_one", {}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// compute_threads reads the real machine, so only the lower bound can be checked.
TEST(ComputeThreads, IsAtLeastOne) { EXPECT_GE(compute_threads(), 1u); }

}  // namespace
}  // namespace pellucor
