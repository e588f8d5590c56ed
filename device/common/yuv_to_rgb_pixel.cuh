// The per-pixel YUV-to-RGB step shared by every conversion kernel: offsets,
// the matrix product in a fixed order of single-precision steps, clamp,
// truncation and adaptation to the output channel width.
#ifndef PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH
#define PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH

#include "device/common/pixel_types.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

template <class Pair>
__device__ __forceinline__ float offsetLuma(uint32_t sample) {
  return __int2float_rn(static_cast<int32_t>(sample) - SampleTraits<Pair>::kBlack);
}
template <class Pair>
__device__ __forceinline__ float offsetChroma(uint32_t sample) {
  return __int2float_rn(static_cast<int32_t>(sample) - SampleTraits<Pair>::kZeroChroma);
}

// 4:2:0: one chroma pair serves four pixels, so its products are rounded once
// and the V product is added to the fused luma term in a separate step.
struct SharedChroma {
  float u[3];
  float v[3];
  __device__ __forceinline__ float channel(const ColorMatrix& m, int r, float y) const {
    return __fadd_rn(v[r], __fmaf_rn(y, m[3 * r], u[r]));
  }
};

template <class Pair>
__device__ __forceinline__ SharedChroma sharedChroma(const ColorMatrix& m, Pair chroma) {
  const float u = offsetChroma<Pair>(chroma.x);
  const float v = offsetChroma<Pair>(chroma.y);
  SharedChroma terms;
  for (int r = 0; r < 3; ++r) {
    terms.u[r] = __fmul_rn(m[3 * r + 1], u);
    terms.v[r] = __fmul_rn(m[3 * r + 2], v);
  }
  return terms;
}

// 4:4:4: every pixel has its own chroma; the V term is fused as well.
struct OwnChroma {
  float u;
  float v;
  __device__ __forceinline__ float channel(const ColorMatrix& m, int r, float y) const {
    return __fmaf_rn(v, m[3 * r + 2], __fmaf_rn(y, m[3 * r], __fmul_rn(m[3 * r + 1], u)));
  }
};

template <class Pair>
__device__ __forceinline__ OwnChroma ownChroma(uint32_t u, uint32_t v) {
  return OwnChroma{offsetChroma<Pair>(u), offsetChroma<Pair>(v)};
}

// Clamp, truncate toward zero, then move the value
// to the output channel width: n << 8 from 8 to 16 bits, n >> 8 from 16 to 8.
template <class Pair, int ChannelBits>
__device__ __forceinline__ uint32_t channelValue(float value) {
  constexpr float ceiling = SampleTraits<Pair>::kCeiling;
  // Selects in the form of max and min, so the CPU backend needs no branch.
  // A NaN ends as 0 here instead of at the conversion: the same value.
  value = value > 0.0f ? value : 0.0f;
  value = value < ceiling ? value : ceiling;
  const uint32_t n = __float2uint_rz(value);
  constexpr int sampleBits = SampleTraits<Pair>::kBits;
  if constexpr (ChannelBits > sampleBits) return n << (ChannelBits - sampleBits);
  else return n >> (sampleBits - ChannelBits);
}

template <class Pair, int ChannelBits, class Chroma>
__device__ __forceinline__ RgbChannels yuvToRgbChannels(const ColorMatrix& m, uint32_t luma,
                                                        const Chroma& chroma) {
  const float y = offsetLuma<Pair>(luma);
  return RgbChannels{channelValue<Pair, ChannelBits>(chroma.channel(m, 0, y)),
                     channelValue<Pair, ChannelBits>(chroma.channel(m, 1, y)),
                     channelValue<Pair, ChannelBits>(chroma.channel(m, 2, y))};
}

// One pixel of type Pixel from a luma sample and its chroma terms.
template <class Pair, class Pixel, class Chroma>
__device__ __forceinline__ typename Pixel::Word YuvToRgbPixel(const ColorMatrix& m, uint32_t luma,
                                                             const Chroma& chroma) {
  const RgbChannels c = yuvToRgbChannels<Pair, Pixel::kChannelBits>(m, luma, chroma);
  return packPixel<Pixel>(c.r, c.g, c.b);
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH
