// How many CPUs the process may use, and how the worker pool waits for work:
// read from the affinity mask, the cgroup CPU quota and the environment when
// the pool starts.
#ifndef CPURT_CPU_BUDGET_H
#define CPURT_CPU_BUDGET_H

#include <optional>
#include <string>

namespace cpurt {

// CPUs in the calling thread's affinity mask, which the threads it starts
// inherit; 0 when the system does not say.
unsigned int affinityCpuCount();

// The CPU quota of the process's cgroup, and of every cgroup above it, in
// whole CPUs rounded up (at least 1); none when no level sets one or the
// files cannot be read. `root` prefixes every path read (/proc/self/cgroup,
// /proc/self/mountinfo and the cgroup files), so that tests can point it at
// a fixture tree.
std::optional<unsigned int> cgroupCpuLimit(const std::string& root = "");

// A thread count as CPURT_WORKERS gives it: a decimal number from 1 to
// kMaxWorkers, nothing else.
constexpr unsigned int kMaxWorkers = 4096;
std::optional<unsigned int> parseWorkerCount(const char* text);

// The CPUs the process may use: the smaller of its affinity mask and its
// cgroup quota, at least 1.
unsigned int availableCpus();

// Threads that run a grid when no count is asked for: CPURT_WORKERS if set
// and valid (an invalid value is ignored with one line on standard error),
// else `cpus`, those available.
unsigned int defaultParticipants(unsigned int cpus);

// How a worker waits for the next grid. Spinning answers a launch within
// a microsecond but holds a core; sleeping frees the core and costs a
// wake-up at the next launch.
enum class WaitPolicy {
  kDefault,  // spin briefly, then yield, then sleep; sleep at once once preempted
  kActive,   // spin longer, never yield
  kPassive,  // sleep at once
};
std::optional<WaitPolicy> parseWaitPolicy(const char* text);
// CPURT_WAIT_POLICY (default, active or passive); an invalid value is ignored
// with one line on standard error.
WaitPolicy waitPolicyFromEnvironment();

// Whether grids launched from the process's first thread may run on the
// team of its OpenMP runtime: CPURT_OPENMP `auto` (the default: once the
// workers keep losing their cores), `team` (from the first grid) or `off`;
// an invalid value is ignored with one line on standard error.
enum class OpenMpUse { kAuto, kTeam, kOff };
std::optional<OpenMpUse> parseOpenMpUse(const char* text);
OpenMpUse openMpUseFromEnvironment();

}  // namespace cpurt

#endif  // CPURT_CPU_BUDGET_H
