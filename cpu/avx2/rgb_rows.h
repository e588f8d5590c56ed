// Rows of packed 64-bit pixels to a semi-planar 4:2:0
// frame of 16-bit samples with AVX2 and FMA, for rows of threads the
// stand-in has cleared to run unchecked. Step for step the arithmetic of the
// kernel body (rgb_to_yuv_sample.cuh), so the bits are the same for every
// pixel and every matrix: the G product rounded, R and B fused in turn, the
// offset added; the chroma from the block's mean, rounded down. Clamping and
// truncation as in yuv_rows.h: the truncating conversion and a
// saturating pack, after a min against the ceiling where a sample could
// reach 2^31 or be NaN.
#ifndef PLIMVARD_CPU_AVX2_RGB_ROWS_H
#define PLIMVARD_CPU_AVX2_RGB_ROWS_H

#include <immintrin.h>

#include <cstdint>

#include "cpu/avx2/yuv_rows.h"

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {

namespace rgb_rows {

// R, G and B of eight pixels as 32-bit lanes.
struct Channels {
  __m256i r, g, b;
};

// Eight 64-bit pixels in order, channel k in bits [16k, 16k + 16).
template <int RedChannel>
inline Channels channels(const uint8_t* pixels) {
  const __m256 first = _mm256_loadu_ps(reinterpret_cast<const float*>(pixels));
  const __m256 second = _mm256_loadu_ps(reinterpret_cast<const float*>(pixels + 32));
  // The low and the high words of pixels 0 1 4 5 | 2 3 6 7, then in order.
  const __m256i low = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first, second, 0x88)), 0xD8);
  const __m256i high = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first, second, 0xDD)), 0xD8);
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  const __m256i c0 = _mm256_and_si256(low, mask), c2 = _mm256_and_si256(high, mask);
  return {RedChannel == 0 ? c0 : c2, _mm256_srli_epi32(low, 16), RedChannel == 0 ? c2 : c0};
}

// Row r of the matrix applied to eight pixels, plus `offset`, truncated;
// Clamped: first held to 65535, keeping NaN, where a sample could reach 2^31.
template <bool Clamped>
inline __m256i sample(const float* m, int r, float offset, const Channels& c) {
  const __m256 g = _mm256_mul_ps(_mm256_set1_ps(m[3 * r + 1]), _mm256_cvtepi32_ps(c.g));
  const __m256 s = _mm256_fmadd_ps(_mm256_set1_ps(m[3 * r]), _mm256_cvtepi32_ps(c.r), g);
  const __m256 t = _mm256_fmadd_ps(_mm256_cvtepi32_ps(c.b), _mm256_set1_ps(m[3 * r + 2]), s);
  const __m256 value = _mm256_add_ps(t, _mm256_set1_ps(offset));
  return _mm256_cvttps_epi32(Clamped ? _mm256_min_ps(_mm256_set1_ps(65535.0f), value) : value);
}

// Sixteen samples, saturated to 16 bits, in order.
inline void storeSamples(uint8_t* out, __m256i first, __m256i second) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8));
}

// Sums of neighbouring lanes of a (pixels 0-7) and b (8-15): threads 0-7.
inline __m256i pairSums(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
}

// One channel of eight threads' blocks (rows[row][half]), rounded down.
inline __m256i blockMean(const Channels (&rows)[2][2], __m256i Channels::*channel) {
  const __m256i first = _mm256_add_epi32(rows[0][0].*channel, rows[1][0].*channel);
  const __m256i second = _mm256_add_epi32(rows[0][1].*channel, rows[1][1].*channel);
  return _mm256_srli_epi32(pairSums(first, second), 2);
}

// Eight threads: 16 pixels of each of two rows.
template <int RedChannel, bool Clamped>
inline void convertThreads(const float* m, const RgbRowAccesses& at, int i) {
  Channels rows[2][2];
  for (int half = 0; half < 2; ++half) {
    rows[0][half] = channels<RedChannel>(at.top + 16 * i + 64 * half);
    rows[1][half] = channels<RedChannel>(at.bottom + 16 * i + 64 * half);
  }
  constexpr float black = 4096.0f, zeroChroma = 32768.0f;
  storeSamples(at.lumaTop + 4 * i, sample<Clamped>(m, 0, black, rows[0][0]), sample<Clamped>(m, 0, black, rows[0][1]));
  storeSamples(at.lumaBottom + 4 * i, sample<Clamped>(m, 0, black, rows[1][0]),
               sample<Clamped>(m, 0, black, rows[1][1]));
  const Channels block{blockMean(rows, &Channels::r), blockMean(rows, &Channels::g), blockMean(rows, &Channels::b)};
  const __m256i u = sample<Clamped>(m, 1, zeroChroma, block), v = sample<Clamped>(m, 2, zeroChroma, block);
  // Per half U of threads 0-3 (4-7), then V: interleaved as pairs, in order.
  const __m256i uv = _mm256_packus_epi32(u, v);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.chroma + 4 * i),
                      _mm256_unpacklo_epi16(uv, _mm256_bsrli_epi128(uv, 8)));
}

// No sample reaches 2^31 in magnitude when every entry is at most this:
// |sample| < 3 * 65535 * 2^13 (1 + 2^-23)^3 + 32768.
constexpr float kPackedBound = 8192.0f;

}  // namespace rgb_rows

// `threads` consecutive threads (a multiple of 8) of one row of the
// conversion from 64-bit pixels (RedChannel 0 for RGBA, 2 for BGRA) to
// 16-bit 4:2:0: each two pixels of two rows to four luma samples and one
// chroma pair.
template <int RedChannel>
void convertRgbRows(const float* m, const RgbRowAccesses& at, int threads) {
  const bool bounded = yuv_rows::boundedMatrix(m, rgb_rows::kPackedBound);
  for (int i = 0; i < threads; i += 8) {
    if (bounded) rgb_rows::convertThreads<RedChannel, false>(m, at, i);
    else rgb_rows::convertThreads<RedChannel, true>(m, at, i);
  }
}

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX2_RGB_ROWS_H
