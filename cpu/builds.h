// The library's builds of its block runners and the one the CPU runs.
#ifndef PLIMVARD_CPU_BUILDS_H
#define PLIMVARD_CPU_BUILDS_H

// Every build the library has, in order of the instruction sets they need,
// each a superset of the one before: X(build, arg).
#if defined(PLIMVARD_CPU_X86_BUILDS)
#define PLIMVARD_CPU_BUILDS(X, arg) X(baseline, arg) X(avx2, arg) X(avx512, arg)
#else
#define PLIMVARD_CPU_BUILDS(X, arg) X(baseline, arg)
#endif

namespace plimvard::cpu {

// The position in PLIMVARD_CPU_BUILDS of the build that launches use: the
// most capable one whose instruction sets the CPU has, or the one
// CPURT_CODE_PATH names (baseline, avx2 or avx512) where the CPU has its
// instruction sets. Picked once, and noted for cpurtCodePath.
int pickedBuild();

// Whether a kernel's output of `bytes` is written past the cache: where it
// is larger than a share of the last-level cache, the cache would not hold
// it until it is next read, and ordinary stores would first read each of
// its lines from memory (docs/performance.md says how the share was found).
bool streamsOutput(long long bytes);

}  // namespace plimvard::cpu

#endif  // PLIMVARD_CPU_BUILDS_H
