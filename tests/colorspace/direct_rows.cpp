// The rows of this unit's build (cpu/build.h) called directly, one template
// instance per member of the member table.
#include "tests/colorspace/direct_rows.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <iterator>
#include <utility>

#include "cpu/build.h"
#include "tests/support/colorspace_member_table.h"
#if defined(__AVX2__)
#include "cpu/rows.h"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD::test {
namespace {

using plimvard::test::DirectRows;
using plimvard::test::kColorspaceMembers;
using plimvard::test::Output;
using plimvard::test::Sampling;

#if defined(__AVX2__)
// Where row y of a destination starts, packed pixels of PixelBytes or, for
// 0, three planes.
template <int PixelBytes>
auto destinationRow(uint8_t* pixels, int side, int y) {
  if constexpr (PixelBytes == 0) {
    const size_t plane = static_cast<size_t>(side) * side;
    uint8_t* row = pixels + static_cast<size_t>(y) * side;
    return PlaneRows{{row, row + plane, row + 2 * plane}};
  } else {
    return PackedPixels<PixelBytes>{pixels + static_cast<size_t>(y) * side * PixelBytes};
  }
}

// Every other thread row asks for stores that pass the cache, so that both
// kinds of store are compared where a build has both.
inline bool passesCache(int threadRow) { return threadRow % 2 != 0; }

template <size_t K>
void convertDirectly(const float* m, const uint8_t* src, int side, uint8_t* dst) {
  constexpr plimvard::test::ColorspaceMember member = kColorspaceMembers[K];
  constexpr int kRedChannel = member.pixels.bgr ? 2 : 0;
  constexpr int kSampleBytes = member.samples.bytes;
  const int threads = side / 2;
  if constexpr (member.output == Output::kSemiPlanarYuv) {
    const size_t srcPitch = static_cast<size_t>(side) * member.pixels.bytes, dstPitch = static_cast<size_t>(side) * 2;
    for (int ty = 0; ty < side / 2; ++ty) {
      const RgbRowAccesses at{src + 2 * ty * srcPitch, src + (2 * ty + 1) * srcPitch, dst + 2 * ty * dstPitch,
                              dst + (2 * ty + 1) * dstPitch, dst + (side + ty) * dstPitch};
      rgbRows<kRedChannel>(m, at, threads);
    }
  } else {
    constexpr int kPixelBytes = member.output == Output::kPlanar ? 0 : member.pixels.bytes;
    using Out = decltype(destinationRow<kPixelBytes>(dst, side, 0));
    const size_t pitch = static_cast<size_t>(side) * kSampleBytes;
    const auto row = [&](int plane, int y) { return src + (static_cast<size_t>(plane) * side + y) * pitch; };
    if constexpr (member.sampling == Sampling::k444) {
      for (int ty = 0; ty < side; ++ty)
        yuvRows<kSampleBytes, kRedChannel>(
            m, Yuv444RowAccesses<Out>{row(0, ty), row(1, ty), row(2, ty), destinationRow<kPixelBytes>(dst, side, ty)},
            threads, passesCache(ty));
    } else {
      for (int ty = 0; ty < side / 2; ++ty)
        yuvRows<kSampleBytes, kRedChannel>(
            m,
            Yuv420RowAccesses<Out>{row(0, 2 * ty), row(0, 2 * ty + 1), row(1, ty),
                                   destinationRow<kPixelBytes>(dst, side, 2 * ty),
                                   destinationRow<kPixelBytes>(dst, side, 2 * ty + 1)},
            threads, passesCache(ty));
    }
  }
}

// Only the 64-bit to 16-bit member of the conversions to YUV has rows.
template <size_t K>
constexpr DirectRows kRowsOf = kColorspaceMembers[K].output != Output::kSemiPlanarYuv ||
                                       (kColorspaceMembers[K].pixels.bytes == 8 &&
                                        kColorspaceMembers[K].samples.bytes == 2)
                                   ? &convertDirectly<K>
                                   : nullptr;
#else
template <size_t K>
constexpr DirectRows kRowsOf = nullptr;
#endif

template <size_t... K>
constexpr auto directRows(std::index_sequence<K...>) {
  struct Table {
    DirectRows rows[sizeof...(K)];
  };
  return Table{{kRowsOf<K>...}};
}
constexpr auto kTable = directRows(std::make_index_sequence<std::size(kColorspaceMembers)>{});

}  // namespace

extern const DirectRows* const kDirectRows;
const DirectRows* const kDirectRows = kTable.rows;
}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD::test
