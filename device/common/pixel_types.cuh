// Sample pairs read by the kernels and the packed pixel types they write.
#ifndef PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH
#define PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH

#include "device/common/platform.h"

#include "device/common/threads.cuh"

namespace plimvard {

// A pair of samples loaded at once: two luma samples, or U then V.
template <class Pair>
struct SampleTraits;

template <>
struct SampleTraits<uchar2> {
  static constexpr int kBytes = 1;
  static constexpr int kBits = 8;
  static constexpr int32_t kBlack = 16;
  static constexpr int32_t kZeroChroma = 128;
  static constexpr float kCeiling = 255.0f;
};

template <>
struct SampleTraits<ushort2> {
  static constexpr int kBytes = 2;
  static constexpr int kBits = 16;
  static constexpr int32_t kBlack = 4096;
  static constexpr int32_t kZeroChroma = 32768;
  static constexpr float kCeiling = 65535.0f;
};

// A row-major 3x3 colour matrix: row r yields output channel r.
using ColorMatrix = float[9];

// R, G and B of one pixel: unsigned 32-bit values of one thread, or lanes of them.
template <class U>
struct RgbChannels {
  U r, g, b;
};

// A packed pixel, one little-endian word; channel i holds bits
// [i * kChannelBits, (i + 1) * kChannelBits), alpha is channel 3.
template <class WordType, int ChannelBits, int RedChannel, int BlueChannel>
struct PackedPixel {
  using Word = WordType;
  static constexpr int kChannelBits = ChannelBits;
  static constexpr int kRedChannel = RedChannel;
  static constexpr int kBlueChannel = BlueChannel;
  // Fully opaque at every channel width.
  static constexpr uint32_t kAlpha = (1u << ChannelBits) - 1u;
};

struct RGBA32 : PackedPixel<uint32_t, 8, 0, 2> {};
struct BGRA32 : PackedPixel<uint32_t, 8, 2, 0> {};
struct RGBA64 : PackedPixel<uint64_t, 16, 0, 2> {};
struct BGRA64 : PackedPixel<uint64_t, 16, 2, 0> {};

template <class Pixel, class U>
__device__ __forceinline__ auto packPixel(const RgbChannels<U>& c) {
  using Word = typename Pixel::Word;
  constexpr int bits = Pixel::kChannelBits;
  return (convert<Word>(c.r) << (Pixel::kRedChannel * bits)) | (convert<Word>(c.g) << bits) |
         (convert<Word>(c.b) << (Pixel::kBlueChannel * bits)) | (Word{Pixel::kAlpha} << (3 * bits));
}

// R, G and B of a packed pixel; alpha is dropped.
template <class Pixel, class W>
__device__ __forceinline__ auto unpackPixel(const W& word) {
  using Word = typename Pixel::Word;
  constexpr int bits = Pixel::kChannelBits;
  constexpr Word mask = (Word{1} << bits) - 1;
  using U = decltype(convert<uint32_t>(word));
  return RgbChannels<U>{convert<uint32_t>((word >> (Pixel::kRedChannel * bits)) & mask),
                        convert<uint32_t>((word >> bits) & mask),
                        convert<uint32_t>((word >> (Pixel::kBlueChannel * bits)) & mask)};
}

// A kernel's two-pixel unit (Store or Load): two words of its pixel type.
template <class Unit, class Pixel>
constexpr bool kHoldsPixelPair =
    sizeof(Unit) == 2 * sizeof(typename Pixel::Word) && sizeof(Unit::x) == sizeof(typename Pixel::Word);

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH
