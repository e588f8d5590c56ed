// Reads of the two YUV source layouts: what one thread loads, in load order.
// Row and plane offsets are signed 32-bit products widened to 64 bits.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH

#include "device/common/memory_access.cuh"
#include "device/common/pixel_types.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

// Semi-planar 4:2:0: the luma pairs of rows y and y + 1 at columns x, x + 1,
// and the chroma pair (U, V) that serves them, in the chroma plane that
// starts at row `height`.
template <class Pair>
struct Yuv420Block {
  Pair lumaTop;
  Pair lumaBottom;
  Pair chroma;
};

template <class Pair>
__device__ __forceinline__ Yuv420Block<Pair> loadYuv420Block(const uint8_t* src, int32_t srcPitch, int32_t x,
                                                             int32_t y, int32_t height) {
  const int64_t column = wrapMul(x, SampleTraits<Pair>::kBytes);
  const int64_t row = wrapMul(y, srcPitch);
  // y is even, so this and `row` add up to chroma row height + y / 2.
  const int64_t chromaRow = wrapMul(wrapSub(height, y / 2), srcPitch);
  return Yuv420Block<Pair>{loadAligned<Pair>(src + (row + column)),
                           loadAligned<Pair>(src + (row + column + srcPitch)),
                           loadAligned<Pair>(src + (chromaRow + row + column))};
}

// Planar 4:4:4: the Y, U and V pairs of row y at columns x, x + 1, from three
// planes of `height` rows one after the other.
template <class Pair>
struct Yuv444Pairs {
  Pair luma;
  Pair u;
  Pair v;
};

template <class Pair>
__device__ __forceinline__ Yuv444Pairs<Pair> loadYuv444Pairs(const uint8_t* src, int32_t srcPitch, int32_t x,
                                                            int32_t y, int32_t height) {
  const int64_t column = static_cast<int64_t>(x) * SampleTraits<Pair>::kBytes;
  const int64_t row = wrapMul(y, srcPitch);
  const int32_t plane = wrapMul(srcPitch, height);
  const uint8_t* const luma = src + (row + column);
  return Yuv444Pairs<Pair>{loadAligned<Pair>(luma), loadAligned<Pair>(luma + static_cast<int64_t>(plane)),
                           loadAligned<Pair>(luma + static_cast<int64_t>(wrapAdd(plane, plane)))};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
