// CPU backend only: 8-bit NV12 rows to 32-bit pixels with AVX2 and FMA, for
// rows of threads the stand-in has cleared to run unchecked. Step for step
// the arithmetic of the kernel body (yuv_to_rgb_pixel.cuh), so the bits are
// the same for every sample and every matrix: offsets as exact floats, the
// chroma products rounded once, the luma term fused, the V product added.
// The clamp is one min against the ceiling, which keeps NaN; the truncating
// conversion then turns NaN and everything below -2^31 into -2^31, and the
// saturating packs take every negative value to 0: the kernel's NaN-to-0,
// max-with-0, min-with-ceiling and truncation, in three steps.
#ifndef PLIMVARD_DEVICE_COLORSPACE_NV12_ROWS_AVX2_H
#define PLIMVARD_DEVICE_COLORSPACE_NV12_ROWS_AVX2_H

#if defined(__x86_64__) && !defined(_MSC_VER)

#include <immintrin.h>

#include <cstdint>

namespace plimvard {

// Where a row of 4:2:0 threads reads and writes: lane 0's unit of each
// access, in the order the kernel body makes them.
struct Nv12RowAccesses {
  const uint8_t* lumaTop;
  const uint8_t* lumaBottom;
  const uint8_t* chroma;
  uint8_t* top;
  uint8_t* bottom;
};

namespace nv12_rows {

// The chroma terms of eight threads: U and V products per output channel.
struct Terms {
  __m256 u[3];
  __m256 v[3];
};

// Eight bytes of `samples` (index 0 to 7, or 8 to 15 with `high`) as offset floats.
template <bool High>
__attribute__((target("avx2,fma"))) inline __m256 offsetSamples(__m128i samples, int zero) {
  const __m128i bytes = High ? _mm_srli_si128(samples, 8) : samples;
  return _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(zero)));
}

// Even bytes of 16 into the low half, odd bytes into the high half.
__attribute__((target("avx2,fma"))) inline __m128i splitEvenOdd(__m128i bytes) {
  return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
}

__attribute__((target("avx2,fma"))) inline Terms chromaTerms(const float* m, const uint8_t* chroma) {
  const __m128i pairs = splitEvenOdd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma)));
  const __m256 u = offsetSamples<false>(pairs, 128), v = offsetSamples<true>(pairs, 128);
  Terms t;
  for (int r = 0; r < 3; ++r) {
    t.u[r] = _mm256_mul_ps(_mm256_set1_ps(m[3 * r + 1]), u);
    t.v[r] = _mm256_mul_ps(_mm256_set1_ps(m[3 * r + 2]), v);
  }
  return t;
}

// One channel of eight pixels, clamped and truncated, NaN and negatives not yet at 0.
__attribute__((target("avx2,fma"))) inline __m256i channel(const float* m, const Terms& t, int r, __m256 y) {
  const __m256 value = _mm256_add_ps(t.v[r], _mm256_fmadd_ps(y, _mm256_set1_ps(m[3 * r]), t.u[r]));
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), value));
}

// Eight pixels as words, pixels 0 to 3 in the low half and 4 to 7 in the high
// half: channel 0 in the low byte, channel 2, then alpha 255 on top.
__attribute__((target("avx2,fma"))) inline __m256i packWords(__m256i c0, __m256i c1, __m256i c2) {
  const __m256i low = _mm256_packus_epi32(c0, c1), high = _mm256_packus_epi32(c2, _mm256_set1_epi32(255));
  const __m256i planar = _mm256_packus_epi16(low, high);  // per half: c0 x4, c1 x4, c2 x4, alpha x4
  const __m256i transpose =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14,
                       3, 7, 11, 15);
  return _mm256_shuffle_epi8(planar, transpose);
}

// One row of 16 pixels (eight threads) from its luma bytes and the threads' chroma terms.
template <int RedChannel>
__attribute__((target("avx2,fma"))) inline void convertRow(const float* m, const Terms& t, const uint8_t* luma,
                                                            uint8_t* out) {
  const __m128i samples = splitEvenOdd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
  __m256i words[2];
  for (int odd = 0; odd < 2; ++odd) {
    const __m256 y = odd ? offsetSamples<true>(samples, 16) : offsetSamples<false>(samples, 16);
    const __m256i red = channel(m, t, 0, y), green = channel(m, t, 1, y), blue = channel(m, t, 2, y);
    words[odd] = RedChannel == 0 ? packWords(red, green, blue) : packWords(blue, green, red);
  }
  // Even and odd pixels interleaved: pixels 0-3 | 8-11 and 4-7 | 12-15.
  const __m256i first = _mm256_unpacklo_epi32(words[0], words[1]);
  const __m256i second = _mm256_unpackhi_epi32(words[0], words[1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

}  // namespace nv12_rows

// `threads` consecutive threads (a multiple of 8) of one row of a 4:2:0
// conversion: each two luma bytes of two rows and one chroma pair to two
// pixels of each row. RedChannel is 0 for RGBA, 2 for BGRA.
template <int RedChannel>
__attribute__((target("avx2,fma"))) void convertNv12Rows(const float* m, const Nv12RowAccesses& at, int threads) {
  for (int i = 0; i < threads; i += 8) {
    const nv12_rows::Terms t = nv12_rows::chromaTerms(m, at.chroma + 2 * i);
    nv12_rows::convertRow<RedChannel>(m, t, at.lumaTop + 2 * i, at.top + 8 * i);
    nv12_rows::convertRow<RedChannel>(m, t, at.lumaBottom + 2 * i, at.bottom + 8 * i);
  }
}

}  // namespace plimvard

#endif  // x86-64

#endif  // PLIMVARD_DEVICE_COLORSPACE_NV12_ROWS_AVX2_H
