// Registration of device modules with the CPU stand-in, and the block runner
// through which a launch executes a kernel's threads.
#ifndef CPURT_MODULE_H
#define CPURT_MODULE_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Runs the linear blocks [first, last) of a grid, every thread of each block.
typedef void (*cpurtBlockRunner)(void* const* args, struct dim3 grid, struct dim3 block,
                                 unsigned long long first, unsigned long long last);

struct cpurtKernelEntry {
  const char* name;
  const void* handle;
  cpurtBlockRunner run;      // baseline build, for every x86-64 CPU
  cpurtBlockRunner runWide;  // the same runner built for AVX2 and FMA, or null
};

struct cpurtSymbolEntry {
  const char* name;
  void* address;
  size_t size;
};

CPURT_API void cpurtRegisterModule(const char* module, const struct cpurtKernelEntry* kernels,
                                   size_t kernelCount, const struct cpurtSymbolEntry* symbols,
                                   size_t symbolCount);
CPURT_API void cpurtUnregisterModule(const char* module);

#ifdef __cplusplus
}  // extern "C"

#include "cpurt/inlining.h"
#include <algorithm>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace cpurt {

template <class F>
struct ParameterCount;
template <class... P>
struct ParameterCount<void (*)(P...)> : std::integral_constant<std::size_t, sizeof...(P)> {};

// Lanes of the probe, one row of a block's threads at a time, and of the run.
constexpr unsigned int kProbeLanes = 32;
constexpr unsigned int kRunLanes = 8;
// Blocks of one grid row probed and run together, and the most rows of
// kProbeLanes threads a block can have (1024 threads).
constexpr unsigned int kInterleavedBlocks = 16;
constexpr unsigned int kInterleavedRows = 1024 / kProbeLanes;

CPURT_ALWAYS_INLINE inline void enterBlock(unsigned long long b, dim3 grid) {
  const unsigned long long planeBlocks = static_cast<unsigned long long>(grid.x) * grid.y;
  blockIdx = uint3{static_cast<unsigned int>(b % grid.x), static_cast<unsigned int>((b / grid.x) % grid.y),
                   static_cast<unsigned int>(b / planeBlocks)};
}

// A body may come with hand-written rows for the AVX2 build: a static
// runClearedRow(lane0, threads) that does what run() does for `threads`
// consecutive threads whose accesses the probe cleared, given lane 0's unit
// of each access (LaneAccesses), and kClearedRows true where it applies.
template <class Body, class = void>
struct HasClearedRows : std::false_type {};
template <class Body>
struct HasClearedRows<Body, std::enable_if_t<Body::kClearedRows>> : std::true_type {};

// What the probe found for a row: its verdict and, where hand-written rows
// will run it, where its accesses start.
template <bool Recorded>
struct RowPlan {
  RowVerdict verdict;
};
template <>
struct RowPlan<true> {
  RowVerdict verdict;
  LaneAccesses accesses;
};

// Row y of the current block, threads [x0, x0 + kProbeLanes): the probe's plan.
template <class Body, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline RowPlan<Recorded> probeRow(unsigned int x0, unsigned int y, const A&... args) {
  const LaneRow<kProbeLanes, LanePass::Probe> probe(blockDim.x * blockIdx.x + x0, blockDim.y * blockIdx.y + y);
  Body::run(probe, args...);
  if constexpr (Recorded) return RowPlan<true>{probe.verdict(), probe.accesses()};
  else return RowPlan<false>{probe.verdict()};
}

// The same threads as the plan says: lane-wise (by the body's hand-written
// rows where they run), not at all, or one by one, checked.
template <auto Kernel, class Body, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline void runRow(const RowPlan<Recorded>& plan, unsigned int x0, unsigned int y,
                                       const A&... args) {
  switch (plan.verdict) {
    case RowVerdict::Lanes:
      if constexpr (Recorded) {
        Body::runClearedRow(plan.accesses.lane0, static_cast<int>(kProbeLanes));
      } else {
        for (unsigned int x = x0; x < x0 + kProbeLanes; x += kRunLanes)
          Body::run(LaneRow<kRunLanes, LanePass::Run>(blockDim.x * blockIdx.x + x, blockDim.y * blockIdx.y + y),
                    args...);
      }
      break;
    case RowVerdict::Skip:
      break;
    case RowVerdict::Scalar:
      threadIdx.y = y;
      threadIdx.z = 0;
      for (unsigned int x = x0; x < x0 + kProbeLanes; ++x) {
        threadIdx.x = x;
        Kernel(args...);
      }
      break;
  }
}

// Blocks [first, last) of one grid row, whose kernel has a lane-wise body.
// Every row of kProbeLanes threads of them is probed first; a block has at
// most kInterleavedRows such rows. A verdict depends on addresses, live
// allocations and views only, never on memory, so probing ahead finds what
// probing each row just before it runs would. When no row needs the checked
// path, row r of each block runs before row r + 1 of any: the threads of one
// grid row sweep on through memory, as a whole frame row, instead of a
// block's width at a time. Otherwise each block runs whole, in order, row
// after row, so that faults and what is written before them are those of the
// checked path. The probe and the kernel are each inlined at one place.
template <auto Kernel, class Body, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline void runBlockGroup(unsigned long long first, unsigned long long last,
                                                         dim3 grid, dim3 block, const A&... args) {
  const unsigned int chunks = block.x / kProbeLanes;
  const unsigned int rows = chunks * block.y;
  const unsigned long long blocks = last - first;
  RowPlan<Recorded> plans[kInterleavedBlocks][kInterleavedRows];
  bool interleave = true;
  for (unsigned long long k = 0; k < blocks * rows; ++k) {
    const unsigned long long b = k / rows;
    const unsigned int r = static_cast<unsigned int>(k % rows);
    if (r == 0) enterBlock(first + b, grid);
    plans[b][r] = probeRow<Body, Recorded>(r % chunks * kProbeLanes, r / chunks, args...);
    interleave = interleave && plans[b][r].verdict != RowVerdict::Scalar;
  }
  for (unsigned long long k = 0; k < blocks * rows; ++k) {
    const unsigned long long b = interleave ? k % blocks : k / rows;
    const unsigned int r = static_cast<unsigned int>(interleave ? k / blocks : k % rows);
    enterBlock(first + b, grid);
    runRow<Kernel, Body>(plans[b][r], r % chunks * kProbeLanes, r / chunks, args...);
  }
}

// The kernel is inlined into the thread loop, so a GPU thread costs no call.
// `Wide`: the AVX2 build, where a body's hand-written rows run.
template <auto Kernel, class Body, bool Wide, class... P, std::size_t... I>
CPURT_ALWAYS_INLINE inline void runBlocksOf(void (*)(P...), void* const* args, dim3 grid,
                                                       dim3 block, unsigned long long first,
                                                       unsigned long long last, std::index_sequence<I...>) {
  const std::tuple<std::decay_t<P>...> values(*static_cast<const std::decay_t<P>*>(args[I])...);
  refreshDeviceCache();
  gridDim = grid;
  blockDim = block;
  if constexpr (!std::is_void_v<Body>) {
    if (block.x % kProbeLanes == 0 && block.z == 1) {
      for (unsigned long long b = first; b < last;) {
        const unsigned long long rowEnd = b - b % grid.x + grid.x;
        const unsigned long long end = std::min({last, rowEnd, b + kInterleavedBlocks});
        runBlockGroup<Kernel, Body, Wide && HasClearedRows<Body>::value>(b, end, grid, block,
                                                                         std::get<I>(values)...);
        b = end;
      }
      return;
    }
  }
  for (unsigned long long b = first; b < last; ++b) {
    enterBlock(b, grid);
    // Each index is written where it changes: one store per GPU thread.
    for (unsigned int z = 0; z < block.z; ++z)
      for (unsigned int y = 0; y < block.y; ++y) {
        threadIdx.y = y;
        threadIdx.z = z;
        for (unsigned int x = 0; x < block.x; ++x) {
          threadIdx.x = x;
          Kernel(std::get<I>(values)...);
        }
      }
  }
}

template <auto Kernel>
using KernelIndices = std::make_index_sequence<ParameterCount<decltype(Kernel)>::value>;

// The block runner of one kernel, with everything the kernel calls inlined.
// `Body` is the kernel's lane-wise body (a type with a static
// run(threads, args...)), or void for a kernel that runs thread by thread only.
template <auto Kernel, class Body>
CPURT_FLATTEN void runBlocks(void* const* args, dim3 grid, dim3 block,
                                        unsigned long long first, unsigned long long last) {
  runBlocksOf<Kernel, Body, false>(Kernel, args, grid, block, first, last, KernelIndices<Kernel>{});
}

#if defined(__x86_64__) && !defined(_MSC_VER)
// The same runner for CPUs with AVX2 and FMA: __fmaf_rn becomes one instruction
// instead of a library call, and lanes fill whole AVX2 registers. Every step is
// still rounded as written (-ffp-contract=off), so both builds give the same bits.
template <auto Kernel, class Body>
CPURT_FLATTEN __attribute__((target("avx2,fma"))) void runBlocksWide(void* const* args, dim3 grid, dim3 block,
                                                               unsigned long long first,
                                                               unsigned long long last) {
  runBlocksOf<Kernel, Body, true>(Kernel, args, grid, block, first, last, KernelIndices<Kernel>{});
}
template <auto Kernel, class Body>
constexpr cpurtBlockRunner kWideRunner = &runBlocksWide<Kernel, Body>;
#else
template <auto Kernel, class Body>
constexpr cpurtBlockRunner kWideRunner = nullptr;
#endif

// A module's table entry for a kernel under its device name.
template <auto Kernel, class Body>
cpurtKernelEntry kernelEntry(const char* name) {
  return cpurtKernelEntry{name, reinterpret_cast<const void*>(Kernel), &runBlocks<Kernel, Body>,
                          kWideRunner<Kernel, Body>};
}

}  // namespace cpurt

#endif  // __cplusplus

#endif  // CPURT_MODULE_H
