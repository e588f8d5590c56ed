// The geometry of a fuzz case and the one precondition it may break: the
// fuzzer picks a valid geometry first, then perhaps spoils one part of it.
#ifndef PLIMVARD_FUZZ_SUPPORT_PRECONDITIONS_H
#define PLIMVARD_FUZZ_SUPPORT_PRECONDITIONS_H

#include <algorithm>
#include <cstdint>

#include "fuzz/support/fuzz_input.h"

namespace plimvard::fuzz {

enum class Break {
  None,
  MisalignedSource,        // source pointer off its load unit
  MisalignedSourcePitch,   // source pitch not a multiple of the load unit
  MisalignedDestination,   // destination pointer off its store unit
  MisalignedDestinationPitch,
  NegativeSize,            // width or height below zero
  HugeSize,                // larger than the allocations, or than a grid can hold
  ShortPitch,              // a pitch smaller than a row, allocation sized by it
  WrappingPitch,           // height x pitch at or beyond 2^31
};

// Half of all cases keep every precondition.
inline Break takeBreak(FuzzInput& in) {
  const int64_t v = in.take(0, 15);
  return v < 8 ? Break::None : static_cast<Break>(v - 7);
}

// Sizes in pixels, pitches and offsets in bytes. The allocations are sized by
// `srcRows` x `srcAllocationPitch` and `dstRows` x `dstAllocationPitch` past
// their offsets, whatever the kernel is told.
struct Geometry {
  int32_t width, height;
  int32_t srcPitch, dstPitch;
  int64_t srcOffset, dstOffset;
  int32_t srcAllocationPitch, dstAllocationPitch;
};

// Units: the load unit and the source bytes per pixel; the store unit and the
// destination bytes per pixel.
struct Units {
  int32_t load, srcPixel, store, dstPixel;
};

inline int32_t roundUp(int64_t v, int32_t unit) { return static_cast<int32_t>((v + unit - 1) / unit * unit); }

// A valid geometry of at most `maxWidth` x `maxHeight` pixels.
inline Geometry takeGeometry(FuzzInput& in, const Units& u, int32_t maxWidth, int32_t maxHeight) {
  Geometry g{};
  g.width = static_cast<int32_t>(in.take(1, maxWidth));
  g.height = static_cast<int32_t>(in.take(1, maxHeight));
  g.srcPitch = roundUp(int64_t{g.width} * u.srcPixel, u.load) + u.load * static_cast<int32_t>(in.take(0, 8));
  g.dstPitch = roundUp(int64_t{g.width} * u.dstPixel, u.store) + u.store * static_cast<int32_t>(in.take(0, 4));
  g.srcOffset = u.load * in.take(0, 8);
  g.dstOffset = u.store * in.take(0, 4);
  g.srcAllocationPitch = g.srcPitch;
  g.dstAllocationPitch = g.dstPitch;
  return g;
}

// Spoils one precondition. `refusedHeight` is a height whose launch the
// runtime refuses, or 0 where the kernel's grid has no such limit in reach.
inline void breakPrecondition(Break b, FuzzInput& in, const Units& u, Geometry& g, int32_t refusedHeight) {
  const bool source = in.takeBool();
  switch (b) {
    case Break::None: return;
    case Break::MisalignedSource: g.srcOffset += in.take(1, u.load - 1); return;
    case Break::MisalignedSourcePitch: g.srcPitch += static_cast<int32_t>(in.take(1, u.load - 1)); return;
    case Break::MisalignedDestination: g.dstOffset += in.take(1, u.store - 1); return;
    case Break::MisalignedDestinationPitch: g.dstPitch += static_cast<int32_t>(in.take(1, u.store - 1)); return;
    case Break::NegativeSize:
      (source ? g.width : g.height) = static_cast<int32_t>(in.take(INT32_MIN, 0));
      return;
    case Break::HugeSize:
      switch (in.take(0, 2)) {
        case 0: g.width = static_cast<int32_t>(in.take(g.width + 1, std::max(g.width + 1, 2048))); return;
        case 1: g.height = static_cast<int32_t>(in.take(g.height + 1, std::max(g.height + 1, 400))); return;
        default: if (refusedHeight > 0) g.height = static_cast<int32_t>(in.take(refusedHeight, INT32_MAX)); return;
      }
    case Break::ShortPitch: {
      int32_t& pitch = source ? g.srcPitch : g.dstPitch;
      const int32_t unit = source ? u.load : u.store;
      const int64_t row = int64_t{g.width} * (source ? u.srcPixel : u.dstPixel);
      pitch = unit * static_cast<int32_t>(in.take(0, (row - 1) / unit));
      (source ? g.srcAllocationPitch : g.dstAllocationPitch) = pitch;
      return;
    }
    case Break::WrappingPitch: {
      int32_t& pitch = source ? g.srcPitch : g.dstPitch;
      const int32_t unit = source ? u.load : u.store;
      pitch = static_cast<int32_t>(in.take(std::min<int64_t>((int64_t{1} << 31) / g.height, INT32_MAX), INT32_MAX) / unit * unit);
      return;
    }
  }
}

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_PRECONDITIONS_H
