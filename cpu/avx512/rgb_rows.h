// Rows of packed 64-bit pixels to a semi-planar 4:2:0 frame of 16-bit
// samples with AVX-512 (F, BW, VL, VBMI), sixteen threads a step, for rows
// of threads the stand-in has cleared to run unchecked. The arithmetic is
// that of the AVX2 rows (cpu/avx2/rgb_rows.h), step for step, so the bits
// are the kernel body's: one word permute takes a channel of sixteen pixels
// into 32-bit lanes; the G product rounded, R and B fused in turn, the
// offset added; the chroma from the block's mean, rounded down; the
// truncating conversion and a saturating pack, after a min against the
// ceiling where a sample could reach 2^31 or be NaN.
#ifndef PLIMVARD_CPU_AVX512_RGB_ROWS_H
#define PLIMVARD_CPU_AVX512_RGB_ROWS_H

#include <immintrin.h>

#include <cstdint>

#include "cpu/avx2/rgb_rows.h"
#include "cpu/avx512/yuv_rows.h"

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {
namespace rgb_rows_512 {

using yuv_rows_512::kStep;
using yuv_rows_512::Matrix;
using yuv_rows_512::WordTable;

// R, G and B of sixteen pixels as 32-bit lanes.
struct Channels {
  __m512i r, g, b;
};

// Word k of each of sixteen 64-bit pixels (two vectors) into the low word
// of lane j; the high words are masked to zero.
constexpr WordTable channelTable(int k) {
  WordTable t{};
  for (int j = 0; j < 32; ++j) t.word[j] = static_cast<uint16_t>(j % 2 == 0 ? 2 * j + k : 0);
  return t;
}
template <int K>
inline constexpr WordTable kChannelWords = channelTable(K);
template <int K>
inline __m512i channelLanes(__m512i first, __m512i second) {
  return _mm512_maskz_permutex2var_epi16(0x55555555u, first, _mm512_load_si512(kChannelWords<K>.word), second);
}

// Sixteen 64-bit pixels in order, channel k in bits [16k, 16k + 16).
template <int RedChannel>
inline Channels channels(const uint8_t* pixels) {
  const __m512i first = _mm512_loadu_si512(pixels), second = _mm512_loadu_si512(pixels + 64);
  const __m512i c0 = channelLanes<0>(first, second), c2 = channelLanes<2>(first, second);
  return {RedChannel == 0 ? c0 : c2, channelLanes<1>(first, second), RedChannel == 0 ? c2 : c0};
}

// Row r of the matrix applied to sixteen pixels, plus `offset`, truncated;
// Clamped: first held to 65535, keeping NaN, where a sample could reach 2^31.
template <bool Clamped>
inline __m512i sample(const Matrix& m, int r, float offset, const Channels& c) {
  const __m512 g = _mm512_mul_ps(m.e[3 * r + 1], _mm512_cvtepi32_ps(c.g));
  const __m512 s = _mm512_fmadd_ps(m.e[3 * r], _mm512_cvtepi32_ps(c.r), g);
  const __m512 t = _mm512_fmadd_ps(_mm512_cvtepi32_ps(c.b), m.e[3 * r + 2], s);
  const __m512 value = _mm512_add_ps(t, _mm512_set1_ps(offset));
  return _mm512_cvttps_epi32(Clamped ? _mm512_min_ps(_mm512_set1_ps(65535.0f), value) : value);
}

// `bytes` (64, or 32 for a last step of 8 threads) of a step's output.
inline void store(uint8_t* out, __m512i v, int bytes) {
  if (bytes == 64) _mm512_storeu_si512(out, v);
  else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(v));
}

// Thirty-two samples (pixels 0-15 in `first`, 16-31 in `second`), saturated
// to 16 bits, in order.
inline __m512i samples(__m512i first, __m512i second) {
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi32(first, second));
}

// Sums of neighbouring lanes of a (pixels 0-15) and b (16-31): threads 0-15.
inline __m512i pairSums(__m512i a, __m512i b) {
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  return _mm512_permutex2var_epi32(_mm512_add_epi32(a, _mm512_srli_epi64(a, 32)), evens,
                                   _mm512_add_epi32(b, _mm512_srli_epi64(b, 32)));
}

// One channel of sixteen threads' blocks (rows[row][half]), rounded down.
inline __m512i blockMean(const Channels (&rows)[2][2], __m512i Channels::*channel) {
  const __m512i first = _mm512_add_epi32(rows[0][0].*channel, rows[1][0].*channel);
  const __m512i second = _mm512_add_epi32(rows[0][1].*channel, rows[1][1].*channel);
  return _mm512_srli_epi32(pairSums(first, second), 2);
}

// Threads i to i + threads - 1 (16, or 8 at a row's end): 2 threads pixels
// of each of two rows. A last step of 8 threads reads its 16 pixels of a row
// twice, none past them, and writes half.
template <int RedChannel, bool Clamped>
inline void convertThreads(const Matrix& m, const RgbRowAccesses& at, int i, int threads) {
  const int half = threads == kStep ? 128 : 0, bytes = 4 * threads;
  Channels rows[2][2];
  for (int h = 0; h < 2; ++h) {
    rows[0][h] = channels<RedChannel>(at.top + 16 * i + h * half);
    rows[1][h] = channels<RedChannel>(at.bottom + 16 * i + h * half);
  }
  constexpr float black = 4096.0f, zeroChroma = 32768.0f;
  store(at.lumaTop + 4 * i, samples(sample<Clamped>(m, 0, black, rows[0][0]), sample<Clamped>(m, 0, black, rows[0][1])),
        bytes);
  store(at.lumaBottom + 4 * i,
        samples(sample<Clamped>(m, 0, black, rows[1][0]), sample<Clamped>(m, 0, black, rows[1][1])), bytes);
  const Channels block{blockMean(rows, &Channels::r), blockMean(rows, &Channels::g), blockMean(rows, &Channels::b)};
  const __m512i u = sample<Clamped>(m, 1, zeroChroma, block), v = sample<Clamped>(m, 2, zeroChroma, block);
  // Per quarter U of threads 4q to 4q + 3, then V: interleaved as pairs, in order.
  const __m512i uv = _mm512_packus_epi32(u, v);
  store(at.chroma + 4 * i, _mm512_unpacklo_epi16(uv, _mm512_bsrli_epi128(uv, 8)), bytes);
}

}  // namespace rgb_rows_512

// `threads` consecutive threads (a multiple of 8) of one row of the
// conversion from 64-bit pixels to 16-bit 4:2:0, as convertRgbRows.
template <int RedChannel>
__attribute__((noinline)) void convertRgbRows512(const float* m, const RgbRowAccesses& at, int threads) {
  const yuv_rows_512::Matrix lanes = yuv_rows_512::matrixLanes(m);
  const bool bounded = yuv_rows::boundedMatrix(m, rgb_rows::kPackedBound);
  for (int i = 0; i < threads; i += rgb_rows_512::kStep) {
    const int n = threads - i < rgb_rows_512::kStep ? threads - i : rgb_rows_512::kStep;
    if (bounded) rgb_rows_512::convertThreads<RedChannel, false>(lanes, at, i, n);
    else rgb_rows_512::convertThreads<RedChannel, true>(lanes, at, i, n);
  }
}

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX512_RGB_ROWS_H
