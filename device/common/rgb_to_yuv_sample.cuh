// The RGB-to-YUV step: one output sample from R, G and B through one row of
// a matrix applied to the raw channel values, in a fixed order of
// single-precision steps.
#ifndef PLIMVARD_DEVICE_COMMON_RGB_TO_YUV_SAMPLE_CUH
#define PLIMVARD_DEVICE_COMMON_RGB_TO_YUV_SAMPLE_CUH

#include "device/common/pixel_types.cuh"

namespace plimvard {

// Row r of m weights R, G, B. The G product is rounded, R and B are fused in
// turn, the offset is added separately; the truncated result saturates at the
// sample width, so a very bright input stays bright.
template <class Pair, class U>
__device__ __forceinline__ U rgbToYuvSample(const ColorMatrix& m, int r, int32_t offset, const RgbChannels<U>& c) {
  const auto g = __fmul_rn(m[3 * r + 1], __uint2float_rn(c.g));
  const auto s = __fmaf_rn(m[3 * r], __uint2float_rn(c.r), g);
  const auto t = __fmaf_rn(__uint2float_rn(c.b), m[3 * r + 2], s);
  const U n = __float2uint_rz(__fadd_rn(t, __int2float_rn(offset)));
  constexpr uint32_t maximum = (1u << SampleTraits<Pair>::kBits) - 1u;
  return select(n > maximum, U(maximum), n);
}

// The mean colour of a 2x2 block, rounded down.
template <class U>
__device__ __forceinline__ RgbChannels<U> blockMean(const RgbChannels<U> (&p)[4]) {
  return RgbChannels<U>{(p[0].r + p[1].r + p[2].r + p[3].r) >> 2, (p[0].g + p[1].g + p[2].g + p[3].g) >> 2,
                        (p[0].b + p[1].b + p[2].b + p[3].b) >> 2};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_RGB_TO_YUV_SAMPLE_CUH
