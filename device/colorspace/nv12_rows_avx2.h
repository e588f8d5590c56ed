// CPU backend only: 8-bit NV12 rows to 32-bit pixels with AVX2 and FMA, for
// rows of threads the stand-in has cleared to run unchecked. Step for step
// the arithmetic of the kernel body (yuv_to_rgb_pixel.cuh), so the bits are
// the same for every sample and every matrix: offsets as exact floats, the
// chroma products rounded once, the luma term fused, the V product added.
// The kernel's clamp to [0, ceiling] with NaN to 0, then truncation, is the
// truncating conversion followed by saturating packs, which take every
// negative value to 0 and every value above 255 to 255: the conversion gives
// -2^31 for NaN (right) and for values at or above 2^31 (wrong), so a matrix
// that could reach them gets a min against the ceiling first, keeping NaN.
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

// Sixteen bytes as eight pairs, one lane per pair: the first and the second
// byte of each, minus `zero`, as exact floats. A byte b below the exponent
// bits of 2^23 is the float 2^23 + b, so one subtraction gives b - zero.
struct PairLanes {
  __m256 first, second;
};
__attribute__((target("avx2,fma"))) inline PairLanes offsetPairs(const uint8_t* bytes, float zero) {
  const __m256i words = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  const __m256i exponent = _mm256_set1_epi32(0x4B000000);
  const __m256 bias = _mm256_set1_ps(8388608.0f + zero);
  return {_mm256_sub_ps(_mm256_castsi256_ps(_mm256_blend_epi16(words, exponent, 0xAA)), bias),
          _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(words, 16), exponent)), bias)};
}

__attribute__((target("avx2,fma"))) inline Terms chromaTerms(const float* m, const uint8_t* chroma) {
  const PairLanes uv = offsetPairs(chroma, 128.0f);
  Terms t;
  for (int r = 0; r < 3; ++r) {
    t.u[r] = _mm256_mul_ps(_mm256_set1_ps(m[3 * r + 1]), uv.first);
    t.v[r] = _mm256_mul_ps(_mm256_set1_ps(m[3 * r + 2]), uv.second);
  }
  return t;
}

// One channel of eight pixels, truncated; values at or above 2^31 (and +Inf)
// are first clamped to the ceiling when `Clamp`, keeping NaN. What is left
// for the packs: NaN and everything below -2^31 as -2^31, the rest in range.
template <bool Clamp>
__attribute__((target("avx2,fma"))) inline __m256i channel(const float* m, const Terms& t, int r, __m256 y) {
  const __m256 value = _mm256_add_ps(t.v[r], _mm256_fmadd_ps(y, _mm256_set1_ps(m[3 * r]), t.u[r]));
  return _mm256_cvttps_epi32(Clamp ? _mm256_min_ps(_mm256_set1_ps(255.0f), value) : value);
}

// Eight pixels as words, pixels 0 to 3 in the low half and 4 to 7 in the high
// half: channel 0 in the low byte, channel 2, then alpha 255 on top. Both
// packs saturate, so every negative value becomes 0, every value above 255 255.
__attribute__((target("avx2,fma"))) inline __m256i packWords(__m256i c0, __m256i c1, __m256i c2) {
  const __m256i low = _mm256_packs_epi32(c0, c1), high = _mm256_packs_epi32(c2, _mm256_set1_epi32(255));
  const __m256i planar = _mm256_packus_epi16(low, high);  // per half: c0 x4, c1 x4, c2 x4, alpha x4
  const __m256i transpose =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14,
                       3, 7, 11, 15);
  return _mm256_shuffle_epi8(planar, transpose);
}

// One row of 16 pixels (eight threads) from its luma bytes and the threads' chroma terms.
template <int RedChannel, bool Clamp>
__attribute__((target("avx2,fma"))) inline void convertRow(const float* m, const Terms& t, const uint8_t* luma,
                                                            uint8_t* out) {
  const PairLanes y = offsetPairs(luma, 16.0f);
  __m256i words[2];
  for (int odd = 0; odd < 2; ++odd) {
    const __m256 samples = odd ? y.second : y.first;
    const __m256i red = channel<Clamp>(m, t, 0, samples), green = channel<Clamp>(m, t, 1, samples),
                  blue = channel<Clamp>(m, t, 2, samples);
    words[odd] = RedChannel == 0 ? packWords(red, green, blue) : packWords(blue, green, red);
  }
  // Even and odd pixels interleaved: pixels 0-3 | 8-11 and 4-7 | 12-15.
  const __m256i first = _mm256_unpacklo_epi32(words[0], words[1]);
  const __m256i second = _mm256_unpackhi_epi32(words[0], words[1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

template <int RedChannel, bool Clamp>
__attribute__((target("avx2,fma"))) inline void convertThreads(const float* m, const Nv12RowAccesses& at,
                                                                int threads) {
  for (int i = 0; i < threads; i += 8) {
    const Terms t = chromaTerms(m, at.chroma + 2 * i);
    convertRow<RedChannel, Clamp>(m, t, at.lumaTop + 2 * i, at.top + 8 * i);
    convertRow<RedChannel, Clamp>(m, t, at.lumaBottom + 2 * i, at.bottom + 8 * i);
  }
}

// Whether no channel can reach 2^31 in magnitude, nor be NaN: every entry
// at most 2^20, so that |channel| < (239 + 2 * 128) 2^20 (1 + 2^-23)^2.
__attribute__((target("avx2,fma"))) inline bool smallMatrix(const float* m) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_loadu_ps(m));
  const bool first8 = _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(1048576.0f), _CMP_LE_OQ)) == 0xFF;
  return first8 && __builtin_fabsf(m[8]) <= 1048576.0f;
}

}  // namespace nv12_rows

// `threads` consecutive threads (a multiple of 8) of one row of a 4:2:0
// conversion: each two luma bytes of two rows and one chroma pair to two
// pixels of each row. RedChannel is 0 for RGBA, 2 for BGRA.
template <int RedChannel>
__attribute__((target("avx2,fma"))) void convertNv12Rows(const float* m, const Nv12RowAccesses& at, int threads) {
  if (nv12_rows::smallMatrix(m)) nv12_rows::convertThreads<RedChannel, false>(m, at, threads);
  else nv12_rows::convertThreads<RedChannel, true>(m, at, threads);
}

}  // namespace plimvard

#endif  // x86-64

#endif  // PLIMVARD_DEVICE_COLORSPACE_NV12_ROWS_AVX2_H
