// The two YUV frame layouts: what one thread loads, in load order, and where
// 4:2:0 chroma lies. Row and plane offsets are signed 32-bit products widened
// to 64 bits.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH

#include "device/common/memory_access.cuh"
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
template <class Pair>
struct Yuv420Block {
  Pair lumaTop;
  Pair lumaBottom;
  Pair chroma;
};

// Byte offset of sample column x of row y in a 4:2:0 source: unlike
// ThreadPixels::offset, whose column term is 64-bit, both terms are signed
// 32-bit products widened with their signs. They differ once x times the
// sample size passes 2^31; each kernel keeps the form it was written with.
__device__ __forceinline__ int64_t yuv420SampleOffset(const ThreadPixels& at, int32_t pitch, int32_t sampleBytes) {
  return static_cast<int64_t>(wrapMul(at.y, pitch)) + static_cast<int64_t>(wrapMul(at.x, sampleBytes));
}

template <class Pair>
__device__ __forceinline__ Yuv420Block<Pair> loadYuv420Block(const uint8_t* src, int32_t srcPitch,
                                                             const ThreadPixels& at, int32_t height) {
  const int64_t luma = yuv420SampleOffset(at, srcPitch, SampleTraits<Pair>::kBytes);
  const int64_t chromaRow = chromaRowDistance(at.y, height, srcPitch);
  return Yuv420Block<Pair>{loadAligned<Pair>(src + luma), loadAligned<Pair>(src + (luma + srcPitch)),
                           loadAligned<Pair>(src + (chromaRow + luma))};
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
__device__ __forceinline__ Yuv444Pairs<Pair> loadYuv444Pairs(const uint8_t* src, int32_t srcPitch,
                                                            const ThreadPixels& at, int32_t height) {
  const int32_t plane = wrapMul(srcPitch, height);
  const uint8_t* const luma = src + at.offset(srcPitch, SampleTraits<Pair>::kBytes);
  return Yuv444Pairs<Pair>{loadAligned<Pair>(luma), loadAligned<Pair>(luma + static_cast<int64_t>(plane)),
                           loadAligned<Pair>(luma + static_cast<int64_t>(wrapAdd(plane, plane)))};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_FRAMES_CUH
