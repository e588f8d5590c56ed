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

// How a row's channels are finished, from what the matrix allows.
enum class Path {
  kClamped,  // a min against the ceiling first: a channel may reach 2^31, or be NaN
  kPacked,   // no channel reaches 2^31: the packs alone clamp
  // Also the V entry of blue is zero, so its product is a zero whose sum
  // with the luma term is that term, but for the sign of a zero, which the
  // truncation drops.
  kPackedBlueWithoutV,
};

// One channel of eight pixels, truncated; values at or above 2^31 (and +Inf)
// are first clamped to the ceiling on the clamped path, keeping NaN. What is
// left for the packs: NaN and everything below -2^31 as -2^31, the rest in range.
template <Path P>
__attribute__((target("avx2,fma"))) inline __m256i channel(const float* m, const Terms& t, int r, __m256 y) {
  const __m256 luma = _mm256_fmadd_ps(y, _mm256_set1_ps(m[3 * r]), t.u[r]);
  const __m256 value = P == Path::kPackedBlueWithoutV && r == 2 ? luma : _mm256_add_ps(t.v[r], luma);
  return _mm256_cvttps_epi32(P == Path::kClamped ? _mm256_min_ps(_mm256_set1_ps(255.0f), value) : value);
}

// The channels of eight pixels as bytes, per half (pixels 0 to 3, 4 to 7):
// channel 0 of each, channel 1, channel 2, then alpha 255. Both packs
// saturate, so every negative value becomes 0, every value above 255 255.
__attribute__((target("avx2,fma"))) inline __m256i channelBytes(__m256i c0, __m256i c1, __m256i c2) {
  return _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, _mm256_set1_epi32(255)));
}

// A byte shuffle of channelBytes() within each half; -1 gives 0.
template <int... Bytes>
__attribute__((target("avx2,fma"))) inline __m256i gather(__m256i channels) {
  return _mm256_shuffle_epi8(channels, _mm256_setr_epi8(Bytes..., Bytes...));
}

// Halves of `low` and `high`, as _mm256_permute2x128_si256 picks them, to `out`.
template <int Halves>
__attribute__((target("avx2,fma"))) inline void storeHalves(uint8_t* out, __m256i low, __m256i high) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, Halves));
}

// Even pixels and odd pixels of eight threads (channelBytes() of each) as
// the threads' units, in order. 32-bit pixels: channel i in byte i. 64-bit
// pixels: channel i in bytes 2i, 2i + 1 as n << 8, alpha 0xFFFF.
template <int WordBytes>
__attribute__((target("avx2,fma"))) inline void storeUnits(uint8_t* out, __m256i even, __m256i odd) {
  if constexpr (WordBytes == 4) {
    const __m256i evenWords = gather<0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15>(even);
    const __m256i oddWords = gather<0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15>(odd);
    // Threads 0-1 | 4-5 and 2-3 | 6-7.
    const __m256i first = _mm256_unpacklo_epi32(evenWords, oddWords);
    const __m256i second = _mm256_unpackhi_epi32(evenWords, oddWords);
    storeHalves<0x20>(out, first, second);
    storeHalves<0x31>(out + 32, first, second);
  } else {
    const __m256i e01 = gather<-1, 0, -1, 4, -1, 8, 12, 12, -1, 1, -1, 5, -1, 9, 13, 13>(even);
    const __m256i o01 = gather<-1, 0, -1, 4, -1, 8, 12, 12, -1, 1, -1, 5, -1, 9, 13, 13>(odd);
    const __m256i e23 = gather<-1, 2, -1, 6, -1, 10, 14, 14, -1, 3, -1, 7, -1, 11, 15, 15>(even);
    const __m256i o23 = gather<-1, 2, -1, 6, -1, 10, 14, 14, -1, 3, -1, 7, -1, 11, 15, 15>(odd);
    // Thread 0 | 4, 1 | 5, 2 | 6, 3 | 7.
    const __m256i t0 = _mm256_unpacklo_epi64(e01, o01), t1 = _mm256_unpackhi_epi64(e01, o01);
    const __m256i t2 = _mm256_unpacklo_epi64(e23, o23), t3 = _mm256_unpackhi_epi64(e23, o23);
    storeHalves<0x20>(out, t0, t1);
    storeHalves<0x20>(out + 32, t2, t3);
    storeHalves<0x31>(out + 64, t0, t1);
    storeHalves<0x31>(out + 96, t2, t3);
  }
}

// One row of 16 pixels (eight threads) from its luma bytes and the threads' chroma terms.
template <int RedChannel, int WordBytes, Path P>
__attribute__((target("avx2,fma"))) inline void convertRow(const float* m, const Terms& t, const uint8_t* luma,
                                                            uint8_t* out) {
  const PairLanes y = offsetPairs(luma, 16.0f);
  __m256i bytes[2];
  for (int odd = 0; odd < 2; ++odd) {
    const __m256 samples = odd ? y.second : y.first;
    const __m256i red = channel<P>(m, t, 0, samples), green = channel<P>(m, t, 1, samples),
                  blue = channel<P>(m, t, 2, samples);
    bytes[odd] = RedChannel == 0 ? channelBytes(red, green, blue) : channelBytes(blue, green, red);
  }
  storeUnits<WordBytes>(out, bytes[0], bytes[1]);
}

template <int RedChannel, int WordBytes, Path P>
__attribute__((target("avx2,fma"))) inline void convertThreads(const float* m, const Nv12RowAccesses& at,
                                                                int threads) {
  for (int i = 0; i < threads; i += 8) {
    const Terms t = chromaTerms(m, at.chroma + 2 * i);
    convertRow<RedChannel, WordBytes, P>(m, t, at.lumaTop + 2 * i, at.top + 2 * WordBytes * i);
    convertRow<RedChannel, WordBytes, P>(m, t, at.lumaBottom + 2 * i, at.bottom + 2 * WordBytes * i);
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
// pixels of each row. RedChannel is 0 for RGBA, 2 for BGRA; pixels of
// WordBytes 4 (8-bit channels) or 8 (16-bit channels).
template <int RedChannel, int WordBytes>
__attribute__((target("avx2,fma"))) void convertNv12Rows(const float* m, const Nv12RowAccesses& at, int threads) {
  static_assert(WordBytes == 4 || WordBytes == 8, "32-bit or 64-bit pixels");
  using nv12_rows::Path;
  if (!nv12_rows::smallMatrix(m)) nv12_rows::convertThreads<RedChannel, WordBytes, Path::kClamped>(m, at, threads);
  else if (m[8] != 0.0f) nv12_rows::convertThreads<RedChannel, WordBytes, Path::kPacked>(m, at, threads);
  else nv12_rows::convertThreads<RedChannel, WordBytes, Path::kPackedBlueWithoutV>(m, at, threads);
}

}  // namespace plimvard

#endif  // x86-64

#endif  // PLIMVARD_DEVICE_COLORSPACE_NV12_ROWS_AVX2_H
