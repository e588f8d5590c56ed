// CPU backend only: rows of semi-planar 4:2:0 and planar 4:4:4 frames (8-bit
// or 16-bit samples) to packed pixels with AVX2 and FMA, for rows of threads
// the stand-in has cleared to run unchecked. Step for step the arithmetic of the kernel body
// (yuv_to_rgb_pixel.cuh), so the bits are the same for every sample and
// every matrix: offsets as exact floats; for 4:2:0 the chroma products
// rounded once, the luma term fused, the V product added; for 4:4:4 the U
// product, then the luma and the V terms fused. The kernel's clamp to
// [0, ceiling] with NaN to 0, then truncation, is the truncating conversion
// followed by saturating packs, which take every negative value to 0 and
// every value above the ceiling to it: the conversion gives -2^31 for NaN
// (right) and for values at or above 2^31 (wrong), so a matrix that could
// reach them gets a min against the ceiling first, keeping NaN.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_ROWS_AVX2_H
#define PLIMVARD_DEVICE_COLORSPACE_YUV_ROWS_AVX2_H

#if defined(__x86_64__) && !defined(_MSC_VER)

#include <immintrin.h>

#include <cstdint>

namespace plimvard {

// Where a row of threads writes, from lane 0's unit: packed pixels of
// WordBytes 4 (8-bit channels) or 8 (16-bit channels), or three planes of
// 8-bit samples in the order of the pixel type's channels.
template <int WordBytes>
struct PackedPixels {
  uint8_t* at;
};
struct PlaneRows {
  uint8_t* plane[3];
};

// Where a row of 4:2:0 threads reads and writes: lane 0's unit of each
// access, in the order the kernel body makes them.
template <class Out>
struct Yuv420RowAccesses {
  const uint8_t* lumaTop;
  const uint8_t* lumaBottom;
  const uint8_t* chroma;
  Out top;
  Out bottom;
};
// The same for a row of 4:4:4 threads.
template <class Out>
struct Yuv444RowAccesses {
  const uint8_t* luma;
  const uint8_t* u;
  const uint8_t* v;
  Out out;
};

namespace yuv_rows {

#define PLIMVARD_AVX2 __attribute__((target("avx2,fma")))

// What differs between 8-bit and 16-bit samples.
template <int SampleBytes>
struct Samples;
template <>
struct Samples<1> {
  static constexpr float kBlack = 16.0f, kZeroChroma = 128.0f, kCeiling = 255.0f;
  // No channel reaches 2^31 in magnitude when every entry is at most this:
  // |channel| < (239 + 2 * 128) 2^20 (1 + 2^-23)^2.
  static constexpr float kPackedBound = 1048576.0f;
  // Eight pairs of samples as eight 32-bit lanes: first | second << 16.
  PLIMVARD_AVX2 static __m256i pairs(const uint8_t* at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  }
};
template <>
struct Samples<2> {
  static constexpr float kBlack = 4096.0f, kZeroChroma = 32768.0f, kCeiling = 65535.0f;
  // |channel| < (61439 + 2 * 32768) 2^14 (1 + 2^-23)^2 < 2^31.
  static constexpr float kPackedBound = 16384.0f;
  PLIMVARD_AVX2 static __m256i pairs(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
};

// The chroma terms of eight threads: U and V products per output channel.
struct Terms {
  __m256 u[3];
  __m256 v[3];
};

// Eight pairs of samples, one lane per pair: the first and the second of
// each, minus `zero`, as exact floats. A sample s below 2^16 under the
// exponent bits of 2^23 is the float 2^23 + s, so one subtraction gives s - zero.
struct PairLanes {
  __m256 first, second;
};
template <int SampleBytes>
PLIMVARD_AVX2 inline PairLanes offsetPairs(const uint8_t* at, float zero) {
  const __m256i words = Samples<SampleBytes>::pairs(at);
  const __m256i exponent = _mm256_set1_epi32(0x4B000000);
  const __m256 bias = _mm256_set1_ps(8388608.0f + zero);
  return {_mm256_sub_ps(_mm256_castsi256_ps(_mm256_blend_epi16(words, exponent, 0xAA)), bias),
          _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(words, 16), exponent)), bias)};
}

// The matrix's entries, each in all lanes: held in registers (or spilled as
// whole vectors) through a row, instead of loaded again after every store
// that might alias them.
struct Matrix {
  __m256 e[9];
};
PLIMVARD_AVX2 inline Matrix matrixLanes(const float* m) {
  Matrix lanes;
  for (int k = 0; k < 9; ++k) lanes.e[k] = _mm256_set1_ps(m[k]);
  return lanes;
}

template <int SampleBytes>
PLIMVARD_AVX2 inline Terms chromaTerms(const Matrix& m, const uint8_t* chroma) {
  const PairLanes uv = offsetPairs<SampleBytes>(chroma, Samples<SampleBytes>::kZeroChroma);
  Terms t;
  for (int r = 0; r < 3; ++r) {
    t.u[r] = _mm256_mul_ps(m.e[3 * r + 1], uv.first);
    t.v[r] = _mm256_mul_ps(m.e[3 * r + 2], uv.second);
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
template <int SampleBytes, Path P>
PLIMVARD_AVX2 inline __m256i channel(const Matrix& m, const Terms& t, int r, __m256 y) {
  const __m256 luma = _mm256_fmadd_ps(y, m.e[3 * r], t.u[r]);
  const __m256 value = P == Path::kPackedBlueWithoutV && r == 2 ? luma : _mm256_add_ps(t.v[r], luma);
  if constexpr (P == Path::kClamped)
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(Samples<SampleBytes>::kCeiling), value));
  else
    return _mm256_cvttps_epi32(value);
}

// One 4:4:4 channel of eight pixels, each with its own U and V, finished as channel() does.
template <int SampleBytes, Path P>
PLIMVARD_AVX2 inline __m256i ownChannel(const Matrix& m, int r, __m256 y, __m256 u, __m256 v) {
  const __m256 luma = _mm256_fmadd_ps(y, m.e[3 * r], _mm256_mul_ps(m.e[3 * r + 1], u));
  const __m256 value =
      P == Path::kPackedBlueWithoutV && r == 2 ? luma : _mm256_fmadd_ps(v, m.e[3 * r + 2], luma);
  if constexpr (P == Path::kClamped)
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(Samples<SampleBytes>::kCeiling), value));
  else
    return _mm256_cvttps_epi32(value);
}

// A byte shuffle within each half; -1 gives 0.
template <int... Bytes>
PLIMVARD_AVX2 inline __m256i gather(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(Bytes..., Bytes...));
}

// Eight pixels as their words: 32-bit pixels in `a` (pixels 0-3 | 4-7),
// 64-bit pixels in `a` (0-1 | 4-5) and `b` (2-3 | 6-7). Channel 0 lowest,
// then 1, 2 and an opaque alpha; 16-bit channels of 8-bit samples as n << 8,
// 8-bit channels of 16-bit samples as n >> 8.
struct PixelWords {
  __m256i a, b;
};
template <int SampleBytes, int WordBytes>
PLIMVARD_AVX2 inline PixelWords pixelWords(__m256i c0, __m256i c1, __m256i c2) {
  // Per half, four samples of each: c0, c1 and c2, alpha, saturated to the
  // samples' range (signed for bytes, so that negatives saturate to 0 next).
  const __m256i c01 = SampleBytes == 1 ? _mm256_packs_epi32(c0, c1) : _mm256_packus_epi32(c0, c1);
  const __m256i c2a = SampleBytes == 1 ? _mm256_packs_epi32(c2, _mm256_set1_epi32(255))
                                       : _mm256_packus_epi32(c2, _mm256_set1_epi32(65535));
  if constexpr (SampleBytes == 2 && WordBytes == 8) {
    const __m256i low = _mm256_unpacklo_epi16(c01, c2a), high = _mm256_unpackhi_epi16(c01, c2a);
    return {_mm256_unpacklo_epi16(low, high), _mm256_unpackhi_epi16(low, high)};
  } else {
    // Per half: c0 x4, c1 x4, c2 x4, alpha x4 as bytes.
    const __m256i bytes = SampleBytes == 1 ? _mm256_packus_epi16(c01, c2a)
                                           : _mm256_packus_epi16(_mm256_srli_epi16(c01, 8), _mm256_srli_epi16(c2a, 8));
    if constexpr (WordBytes == 4)
      return {gather<0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15>(bytes), bytes};
    else
      return {gather<-1, 0, -1, 4, -1, 8, 12, 12, -1, 1, -1, 5, -1, 9, 13, 13>(bytes),
              gather<-1, 2, -1, 6, -1, 10, 14, 14, -1, 3, -1, 7, -1, 11, 15, 15>(bytes)};
  }
}

// Halves of `low` and `high`, as _mm256_permute2x128_si256 picks them, to `out`.
template <int Halves>
PLIMVARD_AVX2 inline void storeHalves(uint8_t* out, __m256i low, __m256i high) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, Halves));
}

// Even pixels and odd pixels of eight threads as the threads' units, in order.
template <int WordBytes>
PLIMVARD_AVX2 inline void storeUnits(uint8_t* out, const PixelWords& even, const PixelWords& odd) {
  if constexpr (WordBytes == 4) {
    // Threads 0-1 | 4-5 and 2-3 | 6-7.
    const __m256i first = _mm256_unpacklo_epi32(even.a, odd.a);
    const __m256i second = _mm256_unpackhi_epi32(even.a, odd.a);
    storeHalves<0x20>(out, first, second);
    storeHalves<0x31>(out + 32, first, second);
  } else {
    // Thread 0 | 4, 1 | 5, 2 | 6, 3 | 7.
    const __m256i t0 = _mm256_unpacklo_epi64(even.a, odd.a), t1 = _mm256_unpackhi_epi64(even.a, odd.a);
    const __m256i t2 = _mm256_unpacklo_epi64(even.b, odd.b), t3 = _mm256_unpackhi_epi64(even.b, odd.b);
    storeHalves<0x20>(out, t0, t1);
    storeHalves<0x20>(out + 32, t2, t3);
    storeHalves<0x31>(out + 64, t0, t1);
    storeHalves<0x31>(out + 96, t2, t3);
  }
}

// The channels of a row of eight threads' pixels, even and odd, in the
// order of the pixel type's memory layout.
using RowChannels = __m256i[2][3];

// Threads i to i + 7 of a row, written.
template <int SampleBytes, int WordBytes>
PLIMVARD_AVX2 inline void write(const PackedPixels<WordBytes>& out, int i, const RowChannels& c) {
  storeUnits<WordBytes>(out.at + 2 * WordBytes * i, pixelWords<SampleBytes, WordBytes>(c[0][0], c[0][1], c[0][2]),
                        pixelWords<SampleBytes, WordBytes>(c[1][0], c[1][1], c[1][2]));
}
// Per half, each channel of threads 0-3 (4-7) even then odd, saturated to
// 16 bits as the samples' range allows and moved to 8-bit channels.
template <int SampleBytes>
PLIMVARD_AVX2 inline __m256i evenOdd(__m256i even, __m256i odd) {
  if constexpr (SampleBytes == 1) return _mm256_packs_epi32(even, odd);
  else return _mm256_srli_epi16(_mm256_packus_epi32(even, odd), 8);
}
// Two channels' 16 bytes each, even and odd pixels interleaved: the first
// in the low half, the second in the high half.
template <int SampleBytes>
PLIMVARD_AVX2 inline __m256i planeBytes(__m256i first, __m256i second) {
  const __m256i bytes = gather<0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15>(_mm256_packus_epi16(first, second));
  return _mm256_permute4x64_epi64(bytes, 0xD8);
}
template <int SampleBytes>
PLIMVARD_AVX2 inline void write(const PlaneRows& out, int i, const RowChannels& c) {
  const __m256i planes01 =
      planeBytes<SampleBytes>(evenOdd<SampleBytes>(c[0][0], c[1][0]), evenOdd<SampleBytes>(c[0][1], c[1][1]));
  const __m256i plane2 = planeBytes<SampleBytes>(evenOdd<SampleBytes>(c[0][2], c[1][2]), _mm256_setzero_si256());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[0] + 2 * i), _mm256_castsi256_si128(planes01));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[1] + 2 * i), _mm256_extracti128_si256(planes01, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[2] + 2 * i), _mm256_castsi256_si128(plane2));
}

// Channel k of the pixel layout is red, green or blue.
constexpr int matrixRow(int redChannel, int k) { return k == 1 ? 1 : (k == redChannel ? 0 : 2); }

// Threads i to i + 7 of a 4:2:0 row, from its luma samples and the threads' chroma terms.
template <int SampleBytes, int RedChannel, Path P, class Out>
PLIMVARD_AVX2 inline void convertRow(const Matrix& m, const Terms& t, const uint8_t* luma, const Out& out, int i) {
  const PairLanes y = offsetPairs<SampleBytes>(luma + 2 * SampleBytes * i, Samples<SampleBytes>::kBlack);
  RowChannels c;
  for (int odd = 0; odd < 2; ++odd)
    for (int k = 0; k < 3; ++k)
      c[odd][k] = channel<SampleBytes, P>(m, t, matrixRow(RedChannel, k), odd ? y.second : y.first);
  write<SampleBytes>(out, i, c);
}

template <int SampleBytes, int RedChannel, Path P, class Out>
PLIMVARD_AVX2 inline void convertThreads(const Matrix& m, const Yuv420RowAccesses<Out>& at, int threads) {
  for (int i = 0; i < threads; i += 8) {
    const Terms t = chromaTerms<SampleBytes>(m, at.chroma + 2 * SampleBytes * i);
    convertRow<SampleBytes, RedChannel, P>(m, t, at.lumaTop, at.top, i);
    convertRow<SampleBytes, RedChannel, P>(m, t, at.lumaBottom, at.bottom, i);
  }
}

// Threads i to i + 7 of a 4:4:4 row.
template <int SampleBytes, int RedChannel, Path P, class Out>
PLIMVARD_AVX2 inline void convertThreads(const Matrix& m, const Yuv444RowAccesses<Out>& at, int threads) {
  for (int i = 0; i < threads; i += 8) {
    const int offset = 2 * SampleBytes * i;
    const PairLanes y = offsetPairs<SampleBytes>(at.luma + offset, Samples<SampleBytes>::kBlack);
    const PairLanes u = offsetPairs<SampleBytes>(at.u + offset, Samples<SampleBytes>::kZeroChroma);
    const PairLanes v = offsetPairs<SampleBytes>(at.v + offset, Samples<SampleBytes>::kZeroChroma);
    RowChannels c;
    for (int odd = 0; odd < 2; ++odd)
      for (int k = 0; k < 3; ++k)
        c[odd][k] = ownChannel<SampleBytes, P>(m, matrixRow(RedChannel, k), odd ? y.second : y.first,
                                               odd ? u.second : u.first, odd ? v.second : v.first);
    write<SampleBytes>(at.out, i, c);
  }
}

// Whether every entry is at most `bound` in magnitude (and none NaN).
PLIMVARD_AVX2 inline bool boundedMatrix(const float* m, float bound) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_loadu_ps(m));
  const bool first8 = _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(bound), _CMP_LE_OQ)) == 0xFF;
  return first8 && __builtin_fabsf(m[8]) <= bound;
}

}  // namespace yuv_rows

// `threads` consecutive threads (a multiple of 8) of one row of a conversion,
// `At` its accesses: 4:2:0, each two luma samples of two rows and one chroma
// pair to two pixels of each row; 4:4:4, each two samples of every plane to
// two pixels. Samples of SampleBytes 1 or 2; RedChannel 0 for RGBA, 2 for
// BGRA: channel k of the pixel layout is red, green or blue as for the
// pixel type, packed or in planes.
template <int SampleBytes, int RedChannel, class At>
PLIMVARD_AVX2 void convertYuvRows(const float* m, const At& at, int threads) {
  static_assert(SampleBytes == 1 || SampleBytes == 2, "8-bit or 16-bit samples");
  using yuv_rows::Path;
  constexpr int S = SampleBytes, R = RedChannel;
  const yuv_rows::Matrix lanes = yuv_rows::matrixLanes(m);
  if (!yuv_rows::boundedMatrix(m, yuv_rows::Samples<S>::kPackedBound))
    yuv_rows::convertThreads<S, R, Path::kClamped>(lanes, at, threads);
  else if (m[8] != 0.0f)
    yuv_rows::convertThreads<S, R, Path::kPacked>(lanes, at, threads);
  else
    yuv_rows::convertThreads<S, R, Path::kPackedBlueWithoutV>(lanes, at, threads);
}

#undef PLIMVARD_AVX2

}  // namespace plimvard

#endif  // x86-64

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_ROWS_AVX2_H
