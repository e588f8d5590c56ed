// The hand-written rows of the build a unit is compiled as: AVX2 and FMA
// for the avx2 build, and for the avx512 build where it has no rows of its own.
#ifndef PLIMVARD_CPU_ROWS_H
#define PLIMVARD_CPU_ROWS_H

#include "cpu/avx2/resize_rows.h"
#include "cpu/avx2/rgb_rows.h"
#include "cpu/avx2/yuv_rows.h"
#include "cpu/build.h"
#if defined(__AVX512VBMI__)
#include "cpu/avx512/yuv_rows.h"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

// A row of a YUV-to-RGB conversion (convertYuvRows) through this build's
// rows for its access set; `stream`: the output may pass the cache, where
// the rows can write it so.
template <int SampleBytes, int RedChannel, class At>
inline void yuvRows(const float* m, const At& at, int threads, bool stream) {
#if defined(__AVX512VBMI__)
  if constexpr (kHasRows512<At>) return convertYuvRows512<SampleBytes, RedChannel>(m, at, threads, stream);
#endif
  (void)stream;
  convertYuvRows<SampleBytes, RedChannel>(m, at, threads);
}

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_ROWS_H
