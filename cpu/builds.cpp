// The one place the library picks the build of its block runners.
#include "cpu/builds.h"

#include <cuda_runtime.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace

int pickedBuild() {
  static const int picked = [] {
    const int b = pick();
    cpurtNoteCodePath(kBuildNames[b]);
    return b;
  }();
  return picked;
}

}  // namespace plimvard::cpu
