// The library's builds of its block runners and the one the CPU runs.
#ifndef PLIMVARD_CPU_BUILDS_H
#define PLIMVARD_CPU_BUILDS_H

#include "cpu/frame_history.h"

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

// Whether the launch now running writes `frame` past the cache. Ordinary
// stores keep a frame in the cache for its next reader, but where its lines
// are not there already, each is first read from memory; so the frame is
// written past the cache unless this thread saw it written in a recent launch
// and it, with all written since, fits in the caches of the cores that run
// the grid (docs/performance.md says how this was measured). Decided at a
// thread's first row of each launch.
bool streamsFrame(const Frame& frame);

}  // namespace plimvard::cpu

#endif  // PLIMVARD_CPU_BUILDS_H
