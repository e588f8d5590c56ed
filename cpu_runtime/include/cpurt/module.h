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

// Runs the linear blocks [first, last) of a grid, every thread of each block,
// and after the first starts none once the device has faulted: returns how
// many blocks ran.
typedef unsigned long long (*cpurtBlockRunner)(void* const* args, struct dim3 grid, struct dim3 block,
                                               unsigned long long first, unsigned long long last);

struct cpurtKernelEntry {
  const char* name;
  const void* handle;
  cpurtBlockRunner run;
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
// Names the build of the runners that modules register, for cpurtCodePath.
CPURT_API void cpurtNoteCodePath(const char* build);
// Whether a kernel has faulted since the last reset: a grid then starts no more blocks.
CPURT_API int cpurtDeviceFaulted(void);
// The grid now running, as its runners may ask: its ordinal among the
// device's launches (the first is 1), so that they can tell one launch from
// the next, and the number of threads the pool runs it on.
struct cpurtGridInfo {
  unsigned long long ordinal;
  unsigned int participants;
};
CPURT_API struct cpurtGridInfo cpurtCurrentGrid(void);

#ifdef __cplusplus
}  // extern "C"

#include "cpurt/affine_probe.h"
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

// What a body's hand-written rows see of a view that a cleared row fetches
// from: wholly inside one live allocation.
struct ClearedView {
  const CachedView* cached;
  long long width() const { return cached->view.width; }
  // Row y's first texel, y clamped to the view as a fetch clamps it.
  const unsigned char* row(float y) const {
    return cached->view.base + clampTexel(y, cached->view.height) * cached->view.pitch;
  }
  // Past the view's last texel.
  const unsigned char* end() const { return cached->end; }
};

// A row of `threads` consecutive threads from global index (firstX, y) that
// the probe cleared: lane 0's unit of each of its accesses (LaneAccesses), in
// the order the body makes them, and the views it fetches from.
struct ClearedRow {
  uint8_t* const* lane0;
  unsigned int firstX;
  unsigned int y;
  int threads;
  ClearedView view(cudaTextureObject_t texture) const { return ClearedView{textureView(texture)}; }
};

// A runner is built with the hand-written rows of its body, `Rows`: a type
// whose kApplies says whether it has them, and whose static run(row,
// args...) then does what the body's run() does for the threads of a
// ClearedRow, given the kernel's arguments.

// What a probe found for a row: its verdict and, where hand-written rows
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
// Records the plan of the threads `threads` on from the first of a probe's
// row, field by field: a whole plan copied right after the probe's narrow
// stores is read in wide pieces, which wait for those stores to retire.
template <bool Recorded, class Probe>
CPURT_ALWAYS_INLINE inline void recordPlan(RowPlan<Recorded>& plan, const Probe& probe, unsigned int threads = 0) {
  plan.verdict = probe.verdict();
  if constexpr (Recorded) probe.accesses().advanceInto(plan.accesses, threads);
}

// Records the plan of threads [firstX, firstX + kProbeLanes) of global row y:
// that of the affine probe where it follows every value it decides on, else
// that of the probe of every lane.
template <class Body, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline void probeRow(RowPlan<Recorded>& plan, unsigned int firstX, unsigned int y,
                                         const A&... args) {
  const AffineProbe affine(firstX, kProbeLanes, y);
  Body::run(affine, args...);
  if (affine.known()) return recordPlan(plan, affine);
  const LaneRow<kProbeLanes, LanePass::Probe> probe(firstX, y);
  Body::run(probe, args...);
  recordPlan(plan, probe);
}

// The same threads as the plan says: lane-wise (by the body's hand-written
// rows where they run), not at all, or one by one, checked.
template <auto Kernel, class Body, class Rows, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline void runRow(const RowPlan<Recorded>& plan, unsigned int x0, unsigned int y,
                                       const A&... args) {
  switch (plan.verdict) {
    case RowVerdict::Lanes:
      if constexpr (Recorded) {
        Rows::run(ClearedRow{plan.accesses.lane0, blockDim.x * blockIdx.x + x0, blockDim.y * blockIdx.y + y,
                                       static_cast<int>(kProbeLanes)},
                            args...);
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

// Blocks of one grid row whose every block row y the probe clears as one
// span, `threads` threads from firstX: each such row through the body's
// hand-written rows, at once. None can fault, so the order of the rows is
// free. False, with nothing run, where some span is not cleared so.
template <class Body, class Rows, class... A>
CPURT_ALWAYS_INLINE inline bool runClearedSpans(unsigned int firstX, unsigned int threads, dim3 block,
                                                const A&... args) {
  RowPlan<true> plans[kInterleavedRows];
  for (unsigned int y = 0; y < block.y; ++y) {
    const AffineProbe row(firstX, threads, block.y * blockIdx.y + y);
    Body::run(row, args...);
    if (!row.known() || row.verdict() == RowVerdict::Scalar) return false;
    recordPlan(plans[y], row);
  }
  for (unsigned int y = 0; y < block.y; ++y)
    if (plans[y].verdict == RowVerdict::Lanes)
      Rows::run(
          ClearedRow{plans[y].accesses.lane0, firstX, block.y * blockIdx.y + y, static_cast<int>(threads)}, args...);
  return true;
}

// Blocks [first, last) of one grid row, whose kernel has a lane-wise body.
// Every row of kProbeLanes threads of them is probed first; a block has at
// most kInterleavedRows such rows. A verdict depends on addresses, live
// allocations and views only, never on memory, so probing ahead finds what
// probing each row just before it runs would. A body's threads differ only
// in their global index, so the threads of block row y of a span of the
// blocks, consecutive in x, are probed at once: where they may all run
// lane-wise, or all be skipped, so may each row of kProbeLanes of them (each
// access of theirs is a part of the whole span's aligned range). Rows no
// span decides are probed on their own. When no row needs the checked path,
// row r of each block runs before row r + 1 of any: the threads of one grid
// row sweep on through memory, as a whole frame row, instead of a block's
// width at a time; none of them can fault, so they start together. Otherwise
// each block runs whole, in order, row after row, and none starts after a
// fault, so that faults and what is written before them are those of the
// checked path. Returns how many blocks ran. The kernel is inlined at one
// place.
template <auto Kernel, class Body, class Rows, bool Recorded, class... A>
CPURT_ALWAYS_INLINE inline unsigned int runBlockGroup(unsigned long long first, unsigned long long last,
                                                         dim3 grid, dim3 block, const A&... args) {
  const unsigned int chunks = block.x / kProbeLanes;
  const unsigned int rows = chunks * block.y;
  const unsigned int blocks = static_cast<unsigned int>(last - first);
  // The blocks differ in blockIdx.x alone.
  enterBlock(first, grid);
  const unsigned int firstBlock = blockIdx.x;
  const unsigned int firstX = block.x * firstBlock;
  if constexpr (Recorded) {
    if (runClearedSpans<Body, Rows>(firstX, blocks * block.x, block, args...)) return blocks;
  }
  RowPlan<Recorded> plans[kInterleavedBlocks][kInterleavedRows];
  bool interleave = true;
  for (unsigned int y = 0; y < block.y; ++y) {
    const unsigned int globalY = block.y * blockIdx.y + y;
    // Spans of blocks probed at once: all of them; where they differ, all
    // but the last and the last, the one a frame's right edge cuts.
    bool decided[kInterleavedBlocks] = {};
    for (unsigned int span = 0; span < 3; ++span) {
      const unsigned int from = span == 2 ? blocks - 1 : 0;
      const unsigned int count = span == 0 ? blocks : span == 1 ? blocks - 1 : 1;
      if (count == 0 || decided[from] || (span != 0 && count == blocks)) continue;
      const AffineProbe row(firstX + from * block.x, count * block.x, globalY);
      Body::run(row, args...);
      if (!row.known() || row.verdict() == RowVerdict::Scalar) continue;
      for (unsigned int b = from; b < from + count; ++b) {
        decided[b] = true;
        for (unsigned int c = 0; c < chunks; ++c)
          recordPlan(plans[b][y * chunks + c], row, (b - from) * block.x + c * kProbeLanes);
      }
    }
    for (unsigned int b = 0; b < blocks; ++b) {
      if (decided[b]) continue;
      blockIdx.x = firstBlock + b;
      for (unsigned int c = 0; c < chunks; ++c) {
        probeRow<Body>(plans[b][y * chunks + c], firstX + b * block.x + c * kProbeLanes, globalY, args...);
        interleave = interleave && plans[b][y * chunks + c].verdict != RowVerdict::Scalar;
      }
    }
  }
  // Row r = y * chunks + c of block b.
  unsigned int b = 0, r = 0, c = 0, y = 0;
  for (unsigned int k = 0; k < blocks * rows; ++k) {
    if (!interleave && r == 0 && b != 0 && cpurtDeviceFaulted()) return b;
    blockIdx.x = firstBlock + b;
    runRow<Kernel, Body, Rows>(plans[b][r], c * kProbeLanes, y, args...);
    // The next row: the same of the next block when interleaving, else the block's next.
    if (interleave && ++b != blocks) continue;
    if (interleave) b = 0;
    ++r;
    if (++c == chunks) c = 0, ++y;
    if (r == rows) r = 0, y = 0, ++b;
  }
  return blocks;
}

// The kernel is inlined into the thread loop, so a GPU thread costs no call.
template <auto Kernel, class Body, class Rows, class... P, std::size_t... I>
CPURT_ALWAYS_INLINE inline unsigned long long runBlocksOf(void (*)(P...), void* const* args, dim3 grid,
                                                       dim3 block, unsigned long long first,
                                                       unsigned long long last, std::index_sequence<I...>) {
  const std::tuple<std::decay_t<P>...> values(*static_cast<const std::decay_t<P>*>(args[I])...);
  refreshDeviceCache();
  gridDim = grid;
  blockDim = block;
  if constexpr (!std::is_void_v<Body>) {
    if (block.x % kProbeLanes == 0 && block.z == 1) {
      constexpr bool kRecorded = Rows::kApplies;
      unsigned long long b = first;
      while (b < last && (b == first || !cpurtDeviceFaulted())) {
        const unsigned long long rowEnd = b - b % grid.x + grid.x;
        if constexpr (kRecorded) {
          // The rest of the grid row at once where the probe clears it
          // whole, else all of it but the last block, the one a frame's
          // right edge cuts: cleared blocks cannot fault, so running them
          // before it is running in order.
          const unsigned long long rest = std::min(last, rowEnd) - b;
          enterBlock(b, grid);
          bool cleared = false;
          for (unsigned long long stretch = rest; !cleared && stretch != 0 && stretch + 1 >= rest; --stretch) {
            if (stretch * block.x >= (1ull << 31)) continue;
            cleared = runClearedSpans<Body, Rows>(block.x * blockIdx.x, static_cast<unsigned int>(stretch * block.x), block,
                                            std::get<I>(values)...);
            if (cleared) b += stretch;
          }
          if (cleared) continue;
        }
        const unsigned long long end = std::min({last, rowEnd, b + kInterleavedBlocks});
        const unsigned int ran =
            runBlockGroup<Kernel, Body, Rows, kRecorded>(b, end, grid, block, std::get<I>(values)...);
        b += ran;
        if (b != end) break;
      }
      return b - first;
    }
  }
  unsigned long long b = first;
  for (; b < last && (b == first || !cpurtDeviceFaulted()); ++b) {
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
  return b - first;
}

// Rows may write past the cache with streaming stores, which x86 orders
// only by a fence. One fence after all the blocks a runner ran, rather than
// one per row: a later store waits behind a fence, and a load it forwards
// to then waits for the rows' last lines to reach memory.
CPURT_ALWAYS_INLINE inline void fenceStreamingStores() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_sfence();
#endif
}

template <auto Kernel>
using KernelIndices = std::make_index_sequence<ParameterCount<decltype(Kernel)>::value>;

// The block runner of one kernel, with everything the kernel calls inlined.
// `Body` is the kernel's lane-wise body (a type with a static
// run(threads, args...)), or void for a kernel that runs thread by thread
// only; `Rows` its hand-written rows. A library that builds its runners for
// several instruction sets gives each build its own Rows type, so that each
// build's runner is a function of its own. What the blocks wrote, streaming
// stores included, is visible to other threads once the runner returns.
template <auto Kernel, class Body, class Rows>
CPURT_FLATTEN unsigned long long runBlocks(void* const* args, dim3 grid, dim3 block, unsigned long long first,
                                           unsigned long long last) {
  const unsigned long long ran =
      runBlocksOf<Kernel, Body, Rows>(Kernel, args, grid, block, first, last, KernelIndices<Kernel>{});
  fenceStreamingStores();
  return ran;
}

}  // namespace cpurt

#endif  // __cplusplus

#endif  // CPURT_MODULE_H
