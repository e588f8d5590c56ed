// Sample pairs read by the kernels and the packed pixel types they write.
#ifndef PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH
#define PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH

#include "device/common/platform.h"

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

// A pair from two values that fit its sample width.
template <class Pair>
__device__ __forceinline__ Pair makePair(uint32_t first, uint32_t second) {
  using Sample = decltype(Pair::x);
  return Pair{static_cast<Sample>(first), static_cast<Sample>(second)};
}

struct RgbChannels {
  uint32_t r, g, b;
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

template <class Pixel>
__device__ __forceinline__ typename Pixel::Word packPixel(uint32_t red, uint32_t green, uint32_t blue) {
  using Word = typename Pixel::Word;
  constexpr int bits = Pixel::kChannelBits;
  return (Word{red} << (Pixel::kRedChannel * bits)) | (Word{green} << bits) |
         (Word{blue} << (Pixel::kBlueChannel * bits)) | (Word{Pixel::kAlpha} << (3 * bits));
}

// R, G and B of a packed pixel; alpha is dropped.
template <class Pixel>
__device__ __forceinline__ RgbChannels unpackPixel(typename Pixel::Word word) {
  using Word = typename Pixel::Word;
  constexpr int bits = Pixel::kChannelBits;
  constexpr Word mask = (Word{1} << bits) - 1;
  return RgbChannels{static_cast<uint32_t>((word >> (Pixel::kRedChannel * bits)) & mask),
                     static_cast<uint32_t>((word >> bits) & mask),
                     static_cast<uint32_t>((word >> (Pixel::kBlueChannel * bits)) & mask)};
}

// A kernel's two-pixel unit (Store or Load): two words of its pixel type.
template <class Unit, class Pixel>
constexpr bool kHoldsPixelPair =
    sizeof(Unit) == 2 * sizeof(typename Pixel::Word) && sizeof(Unit::x) == sizeof(typename Pixel::Word);

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_PIXEL_TYPES_CUH
