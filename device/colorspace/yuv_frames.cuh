// The two YUV frame layouts: what one thread loads, in load order, and where
// 4:2:0 chroma lies. Row and plane offsets are signed 32-bit products widened
// to 64 bits.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH

#include "device/common/pixel_types.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

// From an even row y of a semi-planar 4:2:0 frame to the chroma row that
// serves it, row height + y / 2 of the same block.
__device__ __forceinline__ int64_t chromaRowDistance(int32_t y, int32_t height, int32_t pitch) {
  return wrapMul(wrapSub(height, y / 2), pitch);
}

// Semi-planar 4:2:0: the luma pairs of rows y and y + 1 at columns x, x + 1,
// and the chroma pair (U, V) that serves them, in the chroma plane that
// starts at row `height`.
template <class Pair, class Threads>
__device__ __forceinline__ auto loadYuv420Block(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                                const ThreadPixels<typename Threads::Int>& at, int32_t height) {
  // Unlike ThreadPixels::offset, whose column term is 64-bit, both terms here
  // are signed 32-bit products widened with their signs; they differ once x
  // times the sample size passes 2^31, and each kernel keeps its own form.
  const auto column = convert<int64_t>(wrapMul(at.x, SampleTraits<Pair>::kBytes));
  const int64_t row = wrapMul(at.y, srcPitch);
  const int64_t chromaRow = chromaRowDistance(at.y, height, srcPitch);
  using Units = decltype(threads.template load<Pair>(src, row + column));
  struct Block {
    Units lumaTop;
    Units lumaBottom;
    Units chroma;
  };
  return Block{threads.template load<Pair>(src, row + column),
               threads.template load<Pair>(src, row + column + srcPitch),
               threads.template load<Pair>(src, chromaRow + row + column)};
}

// Planar 4:4:4: the Y, U and V pairs of row y at columns x, x + 1, from three
// planes of `height` rows one after the other.
template <class Pair, class Threads>
__device__ __forceinline__ auto loadYuv444Pairs(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                                const ThreadPixels<typename Threads::Int>& at, int32_t height) {
  const int32_t plane = wrapMul(srcPitch, height);
  const auto luma = at.offset(srcPitch, SampleTraits<Pair>::kBytes);
  using Units = decltype(threads.template load<Pair>(src, luma));
  struct Pairs {
    Units luma;
    Units u;
    Units v;
  };
  return Pairs{threads.template load<Pair>(src, luma),
               threads.template load<Pair>(src, luma + static_cast<int64_t>(plane)),
               threads.template load<Pair>(src, luma + static_cast<int64_t>(wrapAdd(plane, plane)))};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
