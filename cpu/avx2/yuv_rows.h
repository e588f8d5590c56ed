// Rows of semi-planar 4:2:0 and planar 4:4:4 frames (8-bit or 16-bit
// samples) to packed pixels with AVX2 and FMA, for rows of threads the
// stand-in has cleared to run unchecked. Step for step the arithmetic of the kernel body
// (yuv_to_rgb_pixel.cuh), so the bits are the same for every sample and
// every matrix: offsets as exact floats; for 4:2:0 the chroma products
// rounded once, the luma term fused, the V product added; for 4:4:4 the U
// product, then the luma and the V terms fused. The kernel's clamp to
// [0, ceiling] with NaN to 0, then truncation, is the truncating conversion
// followed by saturating packs, which take every negative value to 0 and
// every value above the ceiling to it: the conversion gives -2^31 for NaN
// (right) and for values at or above 2^31 (wrong), so a matrix that could
// reach them gets a min against the ceiling first, keeping NaN.
#ifndef PLIMVARD_CPU_AVX2_YUV_ROWS_H
#define PLIMVARD_CPU_AVX2_YUV_ROWS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "cpu/build.h"
#include "cpu/row_accesses.h"

#if !defined(__AVX2__) || !defined(__FMA__)
#error "the AVX2 rows are compiled for AVX2 and FMA"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

namespace yuv_rows {

// Which of eight threads each lane of a vector holds (lanes 0-3 are its low
// half, 4-7 its high half), chosen per output so that each half's pixels
// come out where one store writes them, with no shuffle across the halves:
// a 32-byte store of 32-bit pixels takes two threads from each half, one of
// 64-bit pixels one thread from each; planes keep the threads in order.
template <class Out>
struct LaneThreads;
template <>
struct LaneThreads<PackedPixels<4>> {
  static constexpr int kThread[8] = {0, 1, 4, 5, 2, 3, 6, 7};
};
template <>
struct LaneThreads<PackedPixels<8>> {
  static constexpr int kThread[8] = {0, 2, 4, 6, 1, 3, 5, 7};
};
template <>
struct LaneThreads<PlaneRows> {
  static constexpr int kThread[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

// Whether an order keeps every lane on its own thread.
template <class Order>
constexpr bool inThreadOrder() {
  for (int k = 0; k < 8; ++k)
    if (Order::kThread[k] != k) return false;
  return true;
}

// Each lane's sample (the first or the second of its thread's pair) under
// the exponent bits of 2^23, as 32-bit lanes.
struct PairBits {
  __m256i first, second;
};

// What differs between 8-bit and 16-bit samples.
template <int SampleBytes>
struct Samples;
template <>
struct Samples<1> {
  static constexpr float kBlack = 16.0f, kZeroChroma = 128.0f, kCeiling = 255.0f;
  // No channel reaches 2^31 in magnitude when every entry is at most this:
  // |channel| < (239 + 2 * 128) 2^20 (1 + 2^-23)^2.
  static constexpr float kPackedBound = 1048576.0f;
  // Byte j of a shuffle that puts sample `Second` of lane j / 4's thread in
  // the lane's low byte, zeros above it; both halves hold all 16 bytes.
  template <class Order, int Second>
  static constexpr char pickByte(size_t j) {
    return j % 4 == 0 ? static_cast<char>(2 * Order::kThread[j / 4] + Second) : static_cast<char>(-1);
  }
  template <class Order, int Second, size_t... J>
  static __m256i pick(__m256i bytes, std::index_sequence<J...>) {
    return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(pickByte<Order, Second>(J)...));
  }
  template <class Order>
  static PairBits pairs(const uint8_t* at, __m256i exponent) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    return {_mm256_or_si256(pick<Order, 0>(bytes, std::make_index_sequence<32>()), exponent),
            _mm256_or_si256(pick<Order, 1>(bytes, std::make_index_sequence<32>()), exponent)};
  }
};
template <>
struct Samples<2> {
  static constexpr float kBlack = 4096.0f, kZeroChroma = 32768.0f, kCeiling = 65535.0f;
  // |channel| < (61439 + 2 * 32768) 2^14 (1 + 2^-23)^2 < 2^31.
  static constexpr float kPackedBound = 16384.0f;
  // Each lane's pair as first | second << 16, lanes in the threads' order.
  template <class Order>
  static __m256i words(const uint8_t* at) {
    const __m256i inOrder = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if constexpr (inThreadOrder<Order>()) return inOrder;
    else
      return _mm256_permutevar8x32_epi32(
          inOrder, _mm256_setr_epi32(Order::kThread[0], Order::kThread[1], Order::kThread[2], Order::kThread[3],
                                     Order::kThread[4], Order::kThread[5], Order::kThread[6], Order::kThread[7]));
  }
  template <class Order>
  static PairBits pairs(const uint8_t* at, __m256i exponent) {
    const __m256i w = words<Order>(at);
    return {_mm256_blend_epi16(w, exponent, 0xAA), _mm256_or_si256(_mm256_srli_epi32(w, 16), exponent)};
  }
};

// The chroma terms of eight threads: U and V products per output channel.
struct Terms {
  __m256 u[3];
  __m256 v[3];
};

// Eight threads' pairs of samples, one lane per thread in Order: the first
// and the second of each, minus `zero`, as exact floats. A sample s below
// 2^16 under the exponent bits of 2^23 is the float 2^23 + s, so one
// subtraction gives s - zero.
struct PairLanes {
  __m256 first, second;
};
template <int SampleBytes, class Order>
inline PairLanes offsetPairs(const uint8_t* at, float zero) {
  const PairBits bits = Samples<SampleBytes>::template pairs<Order>(at, _mm256_set1_epi32(0x4B000000));
  const __m256 bias = _mm256_set1_ps(8388608.0f + zero);
  return {_mm256_sub_ps(_mm256_castsi256_ps(bits.first), bias), _mm256_sub_ps(_mm256_castsi256_ps(bits.second), bias)};
}

// The matrix's entries, each in all lanes: held in registers (or spilled as
// whole vectors) through a row, instead of loaded again after every store
// that might alias them.
struct Matrix {
  __m256 e[9];
};
inline Matrix matrixLanes(const float* m) {
  Matrix lanes;
  for (int k = 0; k < 9; ++k) lanes.e[k] = _mm256_set1_ps(m[k]);
  return lanes;
}

template <int SampleBytes, class Order>
inline Terms chromaTerms(const Matrix& m, const uint8_t* chroma) {
  const PairLanes uv = offsetPairs<SampleBytes, Order>(chroma, Samples<SampleBytes>::kZeroChroma);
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
inline __m256i channel(const Matrix& m, const Terms& t, int r, __m256 y) {
  const __m256 luma = _mm256_fmadd_ps(y, m.e[3 * r], t.u[r]);
  const __m256 value = P == Path::kPackedBlueWithoutV && r == 2 ? luma : _mm256_add_ps(t.v[r], luma);
  if constexpr (P == Path::kClamped)
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(Samples<SampleBytes>::kCeiling), value));
  else
    return _mm256_cvttps_epi32(value);
}

// One 4:4:4 channel of eight pixels, each with its own U and V, finished as channel() does.
template <int SampleBytes, Path P>
inline __m256i ownChannel(const Matrix& m, int r, __m256 y, __m256 u, __m256 v) {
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
inline __m256i gather(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(Bytes..., Bytes...));
}

// The channels of a row of eight threads' pixels, even and odd, in the
// order of the pixel type's memory layout.
using RowChannels = __m256i[2][3];

inline void store(uint8_t* out, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v); }

// Per half, one channel of its four threads, even pixels then odd, as
// 16-bit values ready for a byte pack: saturated signed for 8-bit samples
// (negatives go to 0 at the byte pack), unsigned and shifted to 8 bits for
// 16-bit samples.
template <int SampleBytes>
inline __m256i evenOdd(__m256i even, __m256i odd) {
  if constexpr (SampleBytes == 1) return _mm256_packs_epi32(even, odd);
  else return _mm256_srli_epi16(_mm256_packus_epi32(even, odd), 8);
}

// Four 64-bit pixels as their words, two per half in `a` (the half's
// threads 0-1) and in `b` (2-3): channel 0 lowest, then 1, 2 and an opaque
// alpha; 16-bit channels of 8-bit samples as n << 8.
struct PixelWords {
  __m256i a, b;
};
template <int SampleBytes>
inline PixelWords pixelWords(__m256i c0, __m256i c1, __m256i c2) {
  // Per half, four samples of each: c0, c1 and c2, alpha.
  const __m256i c01 = SampleBytes == 1 ? _mm256_packs_epi32(c0, c1) : _mm256_packus_epi32(c0, c1);
  const __m256i c2a = SampleBytes == 1 ? _mm256_packs_epi32(c2, _mm256_set1_epi32(255))
                                       : _mm256_packus_epi32(c2, _mm256_set1_epi32(65535));
  if constexpr (SampleBytes == 2) {
    const __m256i low = _mm256_unpacklo_epi16(c01, c2a), high = _mm256_unpackhi_epi16(c01, c2a);
    return {_mm256_unpacklo_epi16(low, high), _mm256_unpackhi_epi16(low, high)};
  } else {
    // Per half: c0 x4, c1 x4, c2 x4, alpha x4 as bytes, each then the high byte of its word.
    const __m256i bytes = _mm256_packus_epi16(c01, c2a);
    return {gather<-1, 0, -1, 4, -1, 8, 12, 12, -1, 1, -1, 5, -1, 9, 13, 13>(bytes),
            gather<-1, 2, -1, 6, -1, 10, 14, 14, -1, 3, -1, 7, -1, 11, 15, 15>(bytes)};
  }
}

// Threads i to i + 7 of a row, lanes in LaneThreads' order, written.
template <int SampleBytes, int WordBytes>
inline void write(const PackedPixels<WordBytes>& out, int i, const RowChannels& c) {
  uint8_t* const at = out.at + 2 * WordBytes * i;
  if constexpr (WordBytes == 4) {
    // Per half, bytes of c0 and c1, then of c2 and alpha, even then odd;
    // paired up per pixel, then a half's first two threads' pixels and its last two's.
    const __m256i x =
        _mm256_packus_epi16(evenOdd<SampleBytes>(c[0][0], c[1][0]), evenOdd<SampleBytes>(c[0][1], c[1][1]));
    const __m256i y = _mm256_packus_epi16(evenOdd<SampleBytes>(c[0][2], c[1][2]), _mm256_set1_epi16(255));
    const __m256i c01 = gather<0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15>(x);
    const __m256i c2a = gather<0, 8, 4, 8, 1, 8, 5, 8, 2, 8, 6, 8, 3, 8, 7, 8>(y);
    store(at, _mm256_unpacklo_epi16(c01, c2a));       // threads 0-1 | 2-3
    store(at + 32, _mm256_unpackhi_epi16(c01, c2a));  // threads 4-5 | 6-7
  } else {
    const PixelWords even = pixelWords<SampleBytes>(c[0][0], c[0][1], c[0][2]);
    const PixelWords odd = pixelWords<SampleBytes>(c[1][0], c[1][1], c[1][2]);
    // Thread 0 | 1, 2 | 3, 4 | 5, 6 | 7.
    store(at, _mm256_unpacklo_epi64(even.a, odd.a));
    store(at + 32, _mm256_unpackhi_epi64(even.a, odd.a));
    store(at + 64, _mm256_unpacklo_epi64(even.b, odd.b));
    store(at + 96, _mm256_unpackhi_epi64(even.b, odd.b));
  }
}
// Two channels' 16 bytes each, even and odd pixels interleaved: the first
// in the low half, the second in the high half.
template <int SampleBytes>
inline __m256i planeBytes(__m256i first, __m256i second) {
  const __m256i bytes = gather<0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15>(_mm256_packus_epi16(first, second));
  return _mm256_permute4x64_epi64(bytes, 0xD8);
}
template <int SampleBytes>
inline void write(const PlaneRows& out, int i, const RowChannels& c) {
  const __m256i planes01 =
      planeBytes<SampleBytes>(evenOdd<SampleBytes>(c[0][0], c[1][0]), evenOdd<SampleBytes>(c[0][1], c[1][1]));
  const __m256i plane2 = planeBytes<SampleBytes>(evenOdd<SampleBytes>(c[0][2], c[1][2]), _mm256_setzero_si256());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[0] + 2 * i), _mm256_castsi256_si128(planes01));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[1] + 2 * i), _mm256_extracti128_si256(planes01, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.plane[2] + 2 * i), _mm256_castsi256_si128(plane2));
}

// Channel k of the pixel layout is red, green or blue.
constexpr int matrixRow(int redChannel, int k) { return k == 1 ? 1 : (k == redChannel ? 0 : 2); }

// Threads i to i + 7 of one luma row of a 4:2:0 row of threads, from their
// offset luma samples and chroma terms.
template <int SampleBytes, int RedChannel, Path P, class Out>
inline void convertRow(const Matrix& m, const Terms& t, const PairLanes& y, const Out& out, int i) {
  RowChannels c;
#pragma GCC unroll 2
  for (int odd = 0; odd < 2; ++odd)
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k)
      c[odd][k] = channel<SampleBytes, P>(m, t, matrixRow(RedChannel, k), odd ? y.second : y.first);
  write<SampleBytes>(out, i, c);
}

template <int SampleBytes, class Order>
inline PairLanes lumaLanes(const uint8_t* row, int i) {
  return offsetPairs<SampleBytes, Order>(row + 2 * SampleBytes * i, Samples<SampleBytes>::kBlack);
}

// Software-pipelined: each step reads and offsets the next eight threads'
// samples between its own two luma rows, where they fill the pipes while
// the rows' channels wait on their long chains; in plain order the
// out-of-order window fills up with those waiting steps instead (about 9 %
// slower). The last step reads its own threads again, not past the row.
template <int SampleBytes, int RedChannel, Path P, class Out>
inline void convertThreads(const Matrix& m, const Yuv420RowAccesses<Out> at, int threads) {
  using Order = LaneThreads<Out>;
  constexpr int S = SampleBytes;
  Terms terms = chromaTerms<S, Order>(m, at.chroma);
  PairLanes top = lumaLanes<S, Order>(at.lumaTop, 0), bottom = lumaLanes<S, Order>(at.lumaBottom, 0);
  for (int i = 0; i < threads; i += 8) {
    const int next = i + 8 < threads ? i + 8 : i;
    const PairLanes nextTop = lumaLanes<S, Order>(at.lumaTop, next);
    convertRow<S, RedChannel, P>(m, terms, top, at.top, i);
    const Terms nextTerms = chromaTerms<S, Order>(m, at.chroma + 2 * S * next);
    convertRow<S, RedChannel, P>(m, terms, bottom, at.bottom, i);
    bottom = lumaLanes<S, Order>(at.lumaBottom, next);
    top = nextTop;
    terms = nextTerms;
  }
}

// Threads i to i + 7 of a 4:4:4 row.
template <int SampleBytes, int RedChannel, Path P, class Out>
inline void convertThreads(const Matrix& m, const Yuv444RowAccesses<Out> at, int threads) {
  for (int i = 0; i < threads; i += 8) {
    const int offset = 2 * SampleBytes * i;
    using Order = LaneThreads<Out>;
    const PairLanes y = offsetPairs<SampleBytes, Order>(at.luma + offset, Samples<SampleBytes>::kBlack);
    const PairLanes u = offsetPairs<SampleBytes, Order>(at.u + offset, Samples<SampleBytes>::kZeroChroma);
    const PairLanes v = offsetPairs<SampleBytes, Order>(at.v + offset, Samples<SampleBytes>::kZeroChroma);
    RowChannels c;
#pragma GCC unroll 2
    for (int odd = 0; odd < 2; ++odd)
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k)
        c[odd][k] = ownChannel<SampleBytes, P>(m, matrixRow(RedChannel, k), odd ? y.second : y.first,
                                               odd ? u.second : u.first, odd ? v.second : v.first);
    write<SampleBytes>(at.out, i, c);
  }
}

// Whether every entry is at most `bound` in magnitude (and none NaN).
inline bool boundedMatrix(const float* m, float bound) {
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
// pixel type, packed or in planes. Not inlined: flattened into the block
// runner, the loops' registers spill.
template <int SampleBytes, int RedChannel, class At>
__attribute__((noinline)) void convertYuvRows(const float* m, const At& at, int threads) {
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

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX2_YUV_ROWS_H
