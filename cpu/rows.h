// The hand-written rows of the build a unit is compiled as: AVX2 and FMA
// for the avx2 build, AVX-512 for the avx512 build (its resize rows build on
// the AVX2 rows' columns).
#ifndef PLIMVARD_CPU_ROWS_H
#define PLIMVARD_CPU_ROWS_H

#include "cpu/avx2/resize_rows.h"
#include "cpu/avx2/rgb_rows.h"
#include "cpu/avx2/yuv_rows.h"
#include "cpu/build.h"
#if defined(__AVX512VBMI__)
#include "cpu/avx512/resize_rows.h"
#include "cpu/avx512/rgb_rows.h"
#include "cpu/avx512/yuv_rows.h"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

// Whether this build's YUV-to-RGB rows can write past the cache: where they
// cannot, no launch need ask whether its frame should.
#if defined(__AVX512VBMI__)
constexpr bool kRowsStream = true;
#else
constexpr bool kRowsStream = false;
#endif

// A row of a YUV-to-RGB conversion (convertYuvRows) through this build's
// rows for its access set; `stream`: the output may pass the cache, where
// the rows can write it so.
template <int SampleBytes, int RedChannel, class At>
inline void yuvRows(const float* m, const At& at, int threads, bool stream) {
#if defined(__AVX512VBMI__)
  convertYuvRows512<SampleBytes, RedChannel>(m, at, threads, stream);
#else
  (void)stream;
  convertYuvRows<SampleBytes, RedChannel>(m, at, threads);
#endif
}

// A row of the conversion from 64-bit pixels to 16-bit 4:2:0
// (convertRgbRows) through this build's rows.
template <int RedChannel>
inline void rgbRows(const float* m, const RgbRowAccesses& at, int threads) {
#if defined(__AVX512VBMI__)
  convertRgbRows512<RedChannel>(m, at, threads);
#else
  convertRgbRows<RedChannel>(m, at, threads);
#endif
}

// The resize's columns and gathers (resizeRows' Columns).
#if defined(__AVX512VBMI__)
using ResizeColumns = resize_rows_512::PieceColumns;
#else
using ResizeColumns = resize_rows::PieceColumns;
#endif

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_ROWS_H
