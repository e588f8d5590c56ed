// The one place the library picks the build of its block runners.
#include "cpu/builds.h"

#include <cuda_runtime.h>

#include <cstdlib>
#include <cstring>
#if defined(PLIMVARD_CPU_X86_BUILDS)
#include <cpuid.h>
#endif

namespace plimvard::cpu {
namespace {

#define PLIMVARD_CPU_BUILD_NAME(build, arg) #build,
constexpr const char* kBuildNames[] = {PLIMVARD_CPU_BUILDS(PLIMVARD_CPU_BUILD_NAME, )};
constexpr int kBuildCount = sizeof(kBuildNames) / sizeof(kBuildNames[0]);

// Whether the CPU has every instruction set that build `b` is compiled for
// (cmake/PlimvardCpuBuilds.cmake) and uses.
bool cpuRuns(int b) {
#if defined(PLIMVARD_CPU_X86_BUILDS)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  const bool runs[] = {true, avx2, avx512};
  static_assert(sizeof(runs) / sizeof(runs[0]) == kBuildCount, "one test per build");
  return runs[b];
#else
  return b == 0;
#endif
}

int pick() {
  int best = 0;
  while (best + 1 < kBuildCount && cpuRuns(best + 1)) ++best;
  const char* forced = std::getenv("CPURT_CODE_PATH");
  if (forced != nullptr)
    for (int b = 0; b < best; ++b)
      if (std::strcmp(forced, kBuildNames[b]) == 0) return b;
  return best;
}

// The size of the largest data or unified cache of `level` that cpuid's
// cache leaf describes (4 on Intel, 0x8000001D on AMD), or 0.
long long cacheBytes(unsigned int level) {
#if defined(PLIMVARD_CPU_X86_BUILDS)
  long long largest = 0;
  for (const unsigned int leaf : {4u, 0x8000001Du}) {
    unsigned int a, b, c, d;
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) continue;
    for (unsigned int index = 0; index < 16; ++index) {
      __cpuid_count(leaf, index, a, b, c, d);
      const unsigned int type = a & 0x1F;  // 0: no more caches; 1 data, 2 instructions, 3 unified
      if (type == 0) break;
      if (type == 2 || ((a >> 5) & 7) != level) continue;
      const long long ways = (b >> 22) + 1, partitions = ((b >> 12) & 0x3FF) + 1, line = (b & 0xFFF) + 1;
      const long long bytes = ways * partitions * line * (static_cast<long long>(c) + 1);
      largest = bytes > largest ? bytes : largest;
    }
  }
  return largest;
#else
  (void)level;
  return 0;
#endif
}

// What the caches of `participants` cores hold: the last level, shared, and
// each core's own second level (which on the CPUs measured holds lines the
// last level does not). Where no cache is described, 32 MiB.
long long cachedBytes(unsigned int participants) {
  static const long long shared = cacheBytes(3), own = cacheBytes(2);
  const long long bytes = shared + participants * own;
  return bytes != 0 ? bytes : 32ll << 20;
}

}  // namespace

bool streamsFrame(const Frame& frame) {
  thread_local FrameHistory history;
  const cpurtGridInfo grid = cpurtCurrentGrid();
  return history.streams(grid.ordinal, frame, cachedBytes(grid.participants));
}

int pickedBuild() {
  static const int picked = [] {
    const int b = pick();
    cpurtNoteCodePath(kBuildNames[b]);
    return b;
  }();
  return picked;
}

}  // namespace plimvard::cpu
