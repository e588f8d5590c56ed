// The hand-written rows of each kernel body, as the block runners of one
// build take them (cpurt::runBlocks' Rows): ClearedRows<Body>, whose
// kApplies says whether the body has rows in this build, and whose run()
// hands a cleared row of threads, lane 0's accesses in the order of the
// body's run(), to them. The baseline build has none; every other build
// takes the rows of its instruction set (cpu/rows.h).
#ifndef PLIMVARD_CPU_CLEARED_ROWS_H
#define PLIMVARD_CPU_CLEARED_ROWS_H

#include <cuda_runtime.h>

#include "cpu/build.h"

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

template <class Body>
struct ClearedRows {
  static constexpr bool kApplies = false;
};

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#if defined(__AVX2__)

#include <type_traits>

#include "cpu/builds.h"
#include "cpu/rows.h"
#include "device/colorspace/rgb_to_yuv_kernel.cuh"
#include "device/colorspace/yuv444_to_rgb_kernel.cuh"
#include "device/colorspace/yuv_to_rgb_kernel.cuh"
#include "device/colorspace/yuv_to_rgb_planar_kernels.cuh"
#include "device/resize/resize_kernel.cuh"

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

// Where a cleared row writes, from its recorded access `first` on: one
// store of packed pixels, or one per plane.
template <class Out>
constexpr int kStoresPerRow = std::is_same_v<Out, PlaneRows> ? 3 : 1;
template <class Out>
Out outputAt(const cpurt::ClearedRow& row, int first) {
  if constexpr (std::is_same_v<Out, PlaneRows>) return {{row.lane0[first], row.lane0[first + 1], row.lane0[first + 2]}};
  else return {row.lane0[first]};
}

// Whether a YUV-to-RGB launch writes its frame past the cache: `height`
// rows of kStoresPerRow<Out> planes of output, and of `SourceHalves` halves
// of a source row for each.
template <class Out, int SourceHalves>
inline bool streamsPixels(int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t height) {
  if constexpr (!kRowsStream) return false;
  const auto bytes = [](int32_t pitch) { return pitch < 0 ? -static_cast<long long>(pitch) : pitch; };
  return streamsFrame({dst, (kStoresPerRow<Out> * bytes(dstPitch) + SourceHalves * bytes(srcPitch) / 2) *
                                static_cast<long long>(height)});
}

// 4:2:0 to packed pixels or to planes: three loads, then the top row's
// stores and the bottom row's. A row of pixels has one and a half of the
// source.
template <class Pair, class Out, int RedChannel>
struct Yuv420Rows {
  static constexpr bool kApplies = true;
  static void run(const cpurt::ClearedRow& row, const uint8_t*, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                  int32_t, int32_t height) {
    yuvRows<SampleTraits<Pair>::kBytes, RedChannel>(
        matYuv2Rgb,
        Yuv420RowAccesses<Out>{row.lane0[0], row.lane0[1], row.lane0[2], outputAt<Out>(row, 3),
                               outputAt<Out>(row, 3 + kStoresPerRow<Out>)},
        row.threads, streamsPixels<Out, 3>(srcPitch, dst, dstPitch, height));
  }
};
// 4:4:4 to packed pixels or to planes: three loads, then the row's stores.
// A row of pixels has three of the source, one per plane.
template <class Pair, class Out, int RedChannel>
struct Yuv444Rows {
  static constexpr bool kApplies = true;
  static void run(const cpurt::ClearedRow& row, const uint8_t*, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                  int32_t, int32_t height) {
    yuvRows<SampleTraits<Pair>::kBytes, RedChannel>(
        matYuv2Rgb, Yuv444RowAccesses<Out>{row.lane0[0], row.lane0[1], row.lane0[2], outputAt<Out>(row, 3)},
        row.threads, streamsPixels<Out, 6>(srcPitch, dst, dstPitch, height));
  }
};

template <class Pair, class Pixel, class Store>
struct ClearedRows<YuvToRgb<Pair, Pixel, Store>>
    : Yuv420Rows<Pair, PackedPixels<sizeof(typename Pixel::Word)>, Pixel::kRedChannel> {};
template <class Pair, class Pixel, class Store>
struct ClearedRows<Yuv444ToRgb<Pair, Pixel, Store>>
    : Yuv444Rows<Pair, PackedPixels<sizeof(typename Pixel::Word)>, Pixel::kRedChannel> {};
template <class Pair, class Pixel, class Store>
struct ClearedRows<YuvToRgbPlanar<Pair, Pixel, Store>> : Yuv420Rows<Pair, PlaneRows, Pixel::kRedChannel> {};
template <class Pair, class Pixel, class Store>
struct ClearedRows<Yuv444ToRgbPlanar<Pair, Pixel, Store>> : Yuv444Rows<Pair, PlaneRows, Pixel::kRedChannel> {};

// The 64-bit to 16-bit member only: two loads, then the stores of two luma
// rows and of the chroma row.
template <class Pair, class Pixel, class Load>
struct ClearedRows<RgbToYuv<Pair, Pixel, Load>> {
  static constexpr bool kApplies = std::is_same_v<Pair, ushort2> && sizeof(typename Pixel::Word) == 8;
  template <class... A>
  static void run(const cpurt::ClearedRow& row, const A&...) {
    rgbRows<Pixel::kRedChannel>(
        matRgb2Yuv, RgbRowAccesses{row.lane0[0], row.lane0[1], row.lane0[2], row.lane0[3], row.lane0[4]},
        row.threads);
  }
};

// The resize: a row's columns worked out once, for all its rows and frames.
template <>
struct ClearedRows<ResizeNV12Batch> {
  static constexpr bool kApplies = true;
  static void run(const cpurt::ClearedRow& row, cudaTextureObject_t texLuma, cudaTextureObject_t texChroma,
                  uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int32_t dstPitch, int32_t dstWidth,
                  int32_t dstHeight, int32_t batchCount) {
    resizeRows<ResizeColumns>(row, texLuma, texChroma, dst, srcWidth, srcHeight, dstPitch, dstWidth, dstHeight, batchCount);
  }
};

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // __AVX2__

#endif  // PLIMVARD_CPU_CLEARED_ROWS_H
