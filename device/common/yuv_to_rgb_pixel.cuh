// The per-pixel YUV-to-RGB step shared by every conversion kernel: offsets,
// the matrix product in a fixed order of single-precision steps, clamp,
// truncation and adaptation to the output channel width.
#ifndef PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH
#define PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH

#include "device/common/pixel_types.cuh"
#include "device/common/threads.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

// Samples are those of one thread (integers) or a row of lanes (int lanes).
template <class Pair, class Sample>
__device__ __forceinline__ auto offsetLuma(const Sample& sample) {
  return __int2float_rn(sample - SampleTraits<Pair>::kBlack);
}
template <class Pair, class Sample>
__device__ __forceinline__ auto offsetChroma(const Sample& sample) {
  return __int2float_rn(sample - SampleTraits<Pair>::kZeroChroma);
}

// 4:2:0: one chroma pair serves four pixels, so its products are rounded once
// and the V product is added to the fused luma term in a separate step.
template <class Float>
struct SharedChroma {
  Float u[3];
  Float v[3];
  __device__ __forceinline__ Float channel(const ColorMatrix& m, int r, const Float& y) const {
    return __fadd_rn(v[r], __fmaf_rn(y, m[3 * r], u[r]));
  }
};

template <class Pair, class Units>
__device__ __forceinline__ auto sharedChroma(const ColorMatrix& m, const Units& chroma) {
  const auto u = offsetChroma<Pair>(chroma.x);
  const auto v = offsetChroma<Pair>(chroma.y);
  SharedChroma<decltype(offsetChroma<Pair>(chroma.x))> terms;
  for (int r = 0; r < 3; ++r) {
    terms.u[r] = __fmul_rn(m[3 * r + 1], u);
    terms.v[r] = __fmul_rn(m[3 * r + 2], v);
  }
  return terms;
}

// 4:4:4: every pixel has its own chroma; the V term is fused as well.
template <class Float>
struct OwnChroma {
  Float u;
  Float v;
  __device__ __forceinline__ Float channel(const ColorMatrix& m, int r, const Float& y) const {
    return __fmaf_rn(v, m[3 * r + 2], __fmaf_rn(y, m[3 * r], __fmul_rn(m[3 * r + 1], u)));
  }
};

template <class Pair, class Sample>
__device__ __forceinline__ auto ownChroma(const Sample& u, const Sample& v) {
  using Float = decltype(offsetChroma<Pair>(u));
  return OwnChroma<Float>{offsetChroma<Pair>(u), offsetChroma<Pair>(v)};
}

// Clamped to [0, ceiling], then truncated toward zero. Selects in the form
// of max and min, so the CPU backend needs no branch. A NaN ends as 0 here
// instead of at the conversion: the same value. Lanes bring their own form:
// with the value clamped first, a conversion that is right for [0, 2^31).
__device__ __forceinline__ uint32_t clampTruncate(float value, float ceiling) {
  value = select(value > 0.0f, value, 0.0f);
  value = select(value < ceiling, value, ceiling);
  return __float2uint_rz(value);
}

// Clamp, truncate toward zero, then move the value
// to the output channel width: n << 8 from 8 to 16 bits, n >> 8 from 16 to 8.
template <class Pair, int ChannelBits, class Float>
__device__ __forceinline__ auto channelValue(const Float& value) {
  const auto n = clampTruncate(value, SampleTraits<Pair>::kCeiling);
  constexpr int sampleBits = SampleTraits<Pair>::kBits;
  if constexpr (ChannelBits > sampleBits) return n << (ChannelBits - sampleBits);
  else return n >> (sampleBits - ChannelBits);
}

template <class Pair, int ChannelBits, class Sample, class Chroma>
__device__ __forceinline__ auto yuvToRgbChannels(const ColorMatrix& m, const Sample& luma, const Chroma& chroma) {
  const auto y = offsetLuma<Pair>(luma);
  using U = decltype(channelValue<Pair, ChannelBits>(y));
  return RgbChannels<U>{channelValue<Pair, ChannelBits>(chroma.channel(m, 0, y)),
                        channelValue<Pair, ChannelBits>(chroma.channel(m, 1, y)),
                        channelValue<Pair, ChannelBits>(chroma.channel(m, 2, y))};
}

// One pixel of type Pixel from a luma sample and its chroma terms.
template <class Pair, class Pixel, class Sample, class Chroma>
__device__ __forceinline__ auto YuvToRgbPixel(const ColorMatrix& m, const Sample& luma, const Chroma& chroma) {
  return packPixel<Pixel>(yuvToRgbChannels<Pair, Pixel::kChannelBits>(m, luma, chroma));
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_YUV_TO_RGB_PIXEL_CUH
