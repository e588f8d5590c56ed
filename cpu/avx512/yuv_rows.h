// Rows of semi-planar 4:2:0 and planar 4:4:4 frames (8-bit or 16-bit
// samples) to packed 32-bit or 64-bit pixels or to RGB planes with AVX-512
// (F, BW, VL, VBMI), sixteen threads a step, for rows of threads the
// stand-in has cleared to run unchecked. The arithmetic is that of the AVX2
// rows (cpu/avx2/yuv_rows.h), step for step, so the bits are the kernel
// body's: samples become exact floats by one byte permute into the pattern
// of 2^23 + s and one subtraction; the clamp is the truncating conversion
// and saturating packs (after a min against the ceiling where the matrix
// allows values at or above 2^31, or NaN); byte or word permutes of the
// packed channels lay out the pixels or the planes. Where packed pixels go
// to memory rather than to the cache, whole 64-byte stores of them stream
// past the cache.
#ifndef PLIMVARD_CPU_AVX512_YUV_ROWS_H
#define PLIMVARD_CPU_AVX512_YUV_ROWS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "cpu/avx2/yuv_rows.h"
#include "cpu/build.h"
#include "cpu/row_accesses.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || !defined(__AVX512VBMI__)
#error "the AVX-512 rows are compiled for AVX-512 F, BW, VL and VBMI"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {
namespace yuv_rows_512 {

using yuv_rows::matrixRow;
using yuv_rows::Path;
using yuv_rows::Samples;

// Threads a step.
constexpr int kStep = 16;

// A byte permute's index table: entry j picks byte j of the result from the
// first source (below 64) or the second (64 and above).
struct alignas(64) ByteTable {
  uint8_t byte[64];
};

// Sample `Second` of each of 16 threads' pairs of 8-bit samples into the low
// byte of its lane, under the exponent bytes of 2^23 (0x4B000000) taken
// from the second source.
constexpr ByteTable pairSampleTable(int second) {
  ByteTable t{};
  for (int j = 0; j < 64; ++j) t.byte[j] = static_cast<uint8_t>(j % 4 == 0 ? 2 * (j / 4) + second : 64 + j % 4);
  return t;
}
inline constexpr ByteTable kFirstSamples = pairSampleTable(0), kSecondSamples = pairSampleTable(1);

// Sixteen threads' pairs of samples, lane k thread k: the first and the
// second of each, minus `zero`, as exact floats. Only `threads` threads'
// units are read.
struct PairLanes {
  __m512 first, second;
};
template <int SampleBytes>
inline PairLanes offsetPairs(const uint8_t* at, float zero, int threads) {
  const __m512i exponent = _mm512_set1_epi32(0x4B000000);
  __m512i first, second;
  if constexpr (SampleBytes == 1) {
    // Only the low 32 bytes are permuted.
    const __m512i bytes =
        threads == kStep ? _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)))
                         : _mm512_maskz_loadu_epi8((__mmask64{1} << (2 * threads)) - 1, at);
    first = _mm512_permutex2var_epi8(bytes, _mm512_load_si512(kFirstSamples.byte), exponent);
    second = _mm512_permutex2var_epi8(bytes, _mm512_load_si512(kSecondSamples.byte), exponent);
  } else {
    const __m512i words = threads == kStep ? _mm512_loadu_si512(at)
                                           : _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << threads) - 1), at);
    first = _mm512_mask_blend_epi16(0xAAAAAAAAu, words, exponent);
    second = _mm512_or_si512(_mm512_srli_epi32(words, 16), exponent);
  }
  const __m512 bias = _mm512_set1_ps(8388608.0f + zero);
  return {_mm512_sub_ps(_mm512_castsi512_ps(first), bias), _mm512_sub_ps(_mm512_castsi512_ps(second), bias)};
}

// The matrix's entries, each in all lanes.
struct Matrix {
  __m512 e[9];
};
inline Matrix matrixLanes(const float* m) {
  Matrix lanes;
  for (int k = 0; k < 9; ++k) lanes.e[k] = _mm512_set1_ps(m[k]);
  return lanes;
}

// One channel's value, truncated, as the AVX2 rows finish it.
template <int SampleBytes, Path P>
inline __m512i truncated(__m512 value) {
  if constexpr (P == Path::kClamped)
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_set1_ps(Samples<SampleBytes>::kCeiling), value));
  else
    return _mm512_cvttps_epi32(value);
}

// The chroma terms of sixteen 4:2:0 threads: U and V products per channel.
struct Terms {
  __m512 u[3];
  __m512 v[3];
};
template <int SampleBytes>
inline Terms chromaTerms(const Matrix& m, const uint8_t* chroma, int threads) {
  const PairLanes uv = offsetPairs<SampleBytes>(chroma, Samples<SampleBytes>::kZeroChroma, threads);
  Terms t;
  for (int r = 0; r < 3; ++r) {
    t.u[r] = _mm512_mul_ps(m.e[3 * r + 1], uv.first);
    t.v[r] = _mm512_mul_ps(m.e[3 * r + 2], uv.second);
  }
  return t;
}
template <int SampleBytes, Path P>
inline __m512i sharedChannel(const Matrix& m, const Terms& t, int r, __m512 y) {
  const __m512 luma = _mm512_fmadd_ps(y, m.e[3 * r], t.u[r]);
  return truncated<SampleBytes, P>(P == Path::kPackedBlueWithoutV && r == 2 ? luma : _mm512_add_ps(t.v[r], luma));
}
template <int SampleBytes, Path P>
inline __m512i ownChannel(const Matrix& m, int r, __m512 y, __m512 u, __m512 v) {
  const __m512 luma = _mm512_fmadd_ps(y, m.e[3 * r], _mm512_mul_ps(m.e[3 * r + 1], u));
  return truncated<SampleBytes, P>(P == Path::kPackedBlueWithoutV && r == 2 ? luma
                                                                             : _mm512_fmadd_ps(v, m.e[3 * r + 2], luma));
}

// The channels of sixteen threads' pixels, even and odd, in the order of
// the pixel layout.
using RowChannels = __m512i[2][3];

// One channel of the even and the odd pixels, per 128-bit quarter (threads
// 4q to 4q + 3) even then odd, as 16-bit values ready for a byte pack:
// saturated signed for 8-bit samples, unsigned and shifted to 8 bits for
// 16-bit samples.
template <int SampleBytes>
inline __m512i evenOdd(__m512i even, __m512i odd) {
  if constexpr (SampleBytes == 1) return _mm512_packs_epi32(even, odd);
  else return _mm512_srli_epi16(_mm512_packus_epi32(even, odd), 8);
}

// Where each channel of sixteen threads' pixels is once packed to bytes
// (packedBytes): byte pixelByte(p, k) of x (below 64) and y (64 and above)
// is channel k of the step's pixel p (two a thread), k = 3 an opaque alpha.
// In quarter q (threads 4q to 4q + 3) of x the bytes of channels 0 and 1,
// even then odd pixels, four threads each; of y, channel 2's and then eight
// alpha bytes.
constexpr int pixelByte(int pixel, int channel) {
  const int thread = pixel / 2, quarter = thread / 4, within = 4 * (pixel % 2) + thread % 4;
  return channel < 2 ? 16 * quarter + 8 * channel + within : 64 + 16 * quarter + (channel == 2 ? within : 8);
}
struct PackedBytes {
  __m512i x, y;
};
template <int SampleBytes>
inline PackedBytes packedBytes(const RowChannels& c) {
  return {_mm512_packus_epi16(evenOdd<SampleBytes>(c[0][0], c[1][0]), evenOdd<SampleBytes>(c[0][1], c[1][1])),
          _mm512_packus_epi16(evenOdd<SampleBytes>(c[0][2], c[1][2]), _mm512_set1_epi16(255))};
}

// Which pixel and channel byte b of a step's output is (channel -1: a zero
// byte), for each output byte-permuted from the packed bytes: 32-bit pixels;
// 64-bit pixels of 8-bit samples, each channel n << 8 and alpha all ones;
// plane k in the low 32 bytes of vector k. kKept: the bytes that are not
// zero.
struct OutputByte {
  int pixel, channel;
};
struct Pixels32 {
  static constexpr OutputByte at(int b) { return {b / 4, b % 4}; }
  static constexpr __mmask64 kKept = ~__mmask64{0};
};
struct Pixels64 {
  static constexpr OutputByte at(int b) { return {b / 8, b % 2 == 1 || b % 8 >= 6 ? b % 8 / 2 : -1}; }
  static constexpr __mmask64 kKept = 0xEAEAEAEAEAEAEAEAull;
};
struct Planes {
  static constexpr OutputByte at(int b) { return {b % 32, b / 64}; }
  static constexpr __mmask64 kKept = ~__mmask64{0};
};
template <class Layout>
constexpr ByteTable byteTable(int vector) {
  ByteTable t{};
  for (int j = 0; j < 64; ++j) {
    const OutputByte o = Layout::at(64 * vector + j);
    t.byte[j] = static_cast<uint8_t>(o.channel < 0 ? 0 : pixelByte(o.pixel, o.channel));
  }
  return t;
}
template <class Layout, int Vector>
inline constexpr ByteTable kByteTable = byteTable<Layout>(Vector);
template <class Layout, int Vector>
inline __m512i outputBytes(const PackedBytes& p) {
  const __m512i table = _mm512_load_si512(kByteTable<Layout, Vector>.byte);
  if constexpr (Layout::kKept == ~__mmask64{0}) return _mm512_permutex2var_epi8(p.x, table, p.y);
  else return _mm512_maskz_permutex2var_epi8(Layout::kKept, p.x, table, p.y);
}

// 64-bit pixels of 16-bit samples from the channels packed to words: word
// w of vector v is channel w % 4 of pixel (32 v + w) / 4, picked from the
// words of channels 0 and 1 or of channel 2 and alpha (each source in
// quarters as pixelByte's, a word a sample).
struct alignas(64) WordTable {
  uint16_t word[32];
};
constexpr WordTable pixelWordTable(int vector) {
  WordTable t{};
  for (int j = 0; j < 32; ++j) {
    const int pixel = (32 * vector + j) / 4, channel = j % 4, thread = pixel / 2;
    t.word[j] = static_cast<uint16_t>(32 * (channel % 2) + 8 * (thread / 4) + 4 * (pixel % 2) + thread % 4);
  }
  return t;
}
template <int Vector>
inline constexpr WordTable kPixelWords = pixelWordTable(Vector);
struct PackedWords {
  __m512i c0, c1, c2;
};
inline PackedWords packedWords(const RowChannels& c) {
  return {_mm512_packus_epi32(c[0][0], c[1][0]), _mm512_packus_epi32(c[0][1], c[1][1]),
          _mm512_packus_epi32(c[0][2], c[1][2])};
}
template <int Vector>
inline __m512i outputWords(const PackedWords& p) {
  const __m512i table = _mm512_load_si512(kPixelWords<Vector>.word);
  const __m512i c01 = _mm512_permutex2var_epi16(p.c0, table, p.c1);
  const __m512i c2a = _mm512_permutex2var_epi16(p.c2, table, _mm512_set1_epi16(-1));
  return _mm512_mask_blend_epi16(0xCCCCCCCCu, c01, c2a);
}

// A whole vector of a row's pixels; `Stream`: past the cache.
template <bool Stream>
inline void store(uint8_t* at, __m512i v) {
  if constexpr (Stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(at), v);
  else _mm512_storeu_si512(at, v);
}

// Vector `Vector` of a step's packed pixels, `WordBytes` each, made by
// `make`: a last step of 8 threads writes the first half of the vectors.
template <int WordBytes, bool Stream, int Vector, class Make>
inline void storeVector(uint8_t* out, int i, int threads, Make make) {
  uint8_t* at = out + 2 * WordBytes * i + 64 * Vector;
  if (threads == kStep) store<Stream>(at, make());
  else if (Vector < WordBytes / 4) _mm512_storeu_si512(at, make());
}
template <int WordBytes, bool Stream, class Make, int... V>
inline void storeVectors(uint8_t* out, int i, int threads, Make make, std::integer_sequence<int, V...>) {
  (storeVector<WordBytes, Stream, V>(out, i, threads, [&] { return make(std::integral_constant<int, V>{}); }), ...);
}

// Threads i to i + threads - 1 (16, or 8 at a row's end) of a row written,
// as packed pixels or planes.
template <int SampleBytes, bool Stream, class Out>
inline void write(const Out& out, int i, int threads, const RowChannels& c) {
  if constexpr (std::is_same_v<Out, PlaneRows>) {
    const PackedBytes p = packedBytes<SampleBytes>(c);
    const __mmask64 bytes = (__mmask64{1} << (2 * threads)) - 1;
    _mm512_mask_storeu_epi8(out.plane[0] + 2 * i, bytes, outputBytes<Planes, 0>(p));
    _mm512_mask_storeu_epi8(out.plane[1] + 2 * i, bytes, outputBytes<Planes, 1>(p));
    _mm512_mask_storeu_epi8(out.plane[2] + 2 * i, bytes, outputBytes<Planes, 2>(p));
  } else {
    constexpr int kWordBytes = std::is_same_v<Out, PackedPixels<4>> ? 4 : 8;
    const auto vectors = std::make_integer_sequence<int, kWordBytes / 2>{};
    if constexpr (kWordBytes == 8 && SampleBytes == 2) {
      const PackedWords p = packedWords(c);
      storeVectors<8, Stream>(out.at, i, threads, [&](auto v) { return outputWords<decltype(v)::value>(p); }, vectors);
    } else {
      using Layout = std::conditional_t<kWordBytes == 4, Pixels32, Pixels64>;
      const PackedBytes p = packedBytes<SampleBytes>(c);
      storeVectors<kWordBytes, Stream>(out.at, i, threads, [&](auto v) { return outputBytes<Layout, decltype(v)::value>(p); },
                               vectors);
    }
  }
}

template <int SampleBytes, int RedChannel, Path P, bool Stream, class Out>
inline void convertLuma(const Matrix& m, const Terms& t, const PairLanes& y, const Out& out, int i, int threads) {
  RowChannels c;
  for (int odd = 0; odd < 2; ++odd)
    for (int k = 0; k < 3; ++k)
      c[odd][k] = sharedChannel<SampleBytes, P>(m, t, matrixRow(RedChannel, k), odd ? y.second : y.first);
  write<SampleBytes, Stream>(out, i, threads, c);
}

// Steps of whole kStep threads, then a shorter last one: the whole steps'
// size is a constant, which their code then tests nowhere.
template <class Step>
inline void forEachStep(int threads, const Step& step) {
  int i = 0;
  for (; i + kStep <= threads; i += kStep) step(i, kStep);
  if (i < threads) step(i, threads - i);
}

template <int SampleBytes, int RedChannel, Path P, bool Stream, class Out>
inline void convertThreads(const Matrix& m, const Yuv420RowAccesses<Out>& row, int threads) {
  constexpr int S = SampleBytes;
  // A copy that no store of the rows can alias: its pointers stay in registers.
  const auto at = row;
  // The next thread row's samples, asked for a row ahead: a frame that comes
  // from memory then waits on fewer of its lines. A prefetch cannot fault.
  const ptrdiff_t pitch = at.lumaBottom - at.lumaTop;
  forEachStep(threads, [&](int i, int n) {
    _mm_prefetch(reinterpret_cast<const char*>(at.lumaTop + 2 * pitch + 2 * S * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(at.lumaBottom + 2 * pitch + 2 * S * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(at.chroma + pitch + 2 * S * i), _MM_HINT_T0);
    const Terms terms = chromaTerms<S>(m, at.chroma + 2 * S * i, n);
    convertLuma<S, RedChannel, P, Stream>(m, terms, offsetPairs<S>(at.lumaTop + 2 * S * i, Samples<S>::kBlack, n),
                                          at.top, i, n);
    convertLuma<S, RedChannel, P, Stream>(m, terms, offsetPairs<S>(at.lumaBottom + 2 * S * i, Samples<S>::kBlack, n),
                                          at.bottom, i, n);
  });
}

template <int SampleBytes, int RedChannel, Path P, bool Stream, class Out>
inline void convertThreads(const Matrix& m, const Yuv444RowAccesses<Out>& at, int threads) {
  constexpr int S = SampleBytes;
  forEachStep(threads, [&](int i, int n) {
    const int offset = 2 * S * i;
    const PairLanes y = offsetPairs<S>(at.luma + offset, Samples<S>::kBlack, n);
    const PairLanes u = offsetPairs<S>(at.u + offset, Samples<S>::kZeroChroma, n);
    const PairLanes v = offsetPairs<S>(at.v + offset, Samples<S>::kZeroChroma, n);
    RowChannels c;
    for (int odd = 0; odd < 2; ++odd)
      for (int k = 0; k < 3; ++k)
        c[odd][k] = ownChannel<S, P>(m, matrixRow(RedChannel, k), odd ? y.second : y.first, odd ? u.second : u.first,
                                     odd ? v.second : v.first);
    write<S, Stream>(at.out, i, n, c);
  });
}

// Whether every row of packed pixels an access set writes starts on a
// 64-byte boundary, as a streaming store of a whole vector needs. Planes,
// written 32 bytes a step, do not stream.
inline bool onLines(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }
template <int WordBytes>
inline bool onLines(const PackedPixels<WordBytes>& out) { return onLines(out.at); }
inline bool onLines(const PlaneRows&) { return false; }
template <class Out>
inline bool rowsOnLines(const Yuv420RowAccesses<Out>& at) { return onLines(at.top) && onLines(at.bottom); }
template <class Out>
inline bool rowsOnLines(const Yuv444RowAccesses<Out>& at) { return onLines(at.out); }

// The rows on the matrix's path, their whole vectors past the cache or not.
template <int SampleBytes, int RedChannel, bool Stream, class At>
inline void convertOnPath(const float* m, const At& at, int threads) {
  using yuv_rows::Path;
  constexpr int S = SampleBytes, R = RedChannel;
  const Matrix lanes = matrixLanes(m);
  if (!yuv_rows::boundedMatrix(m, yuv_rows::Samples<S>::kPackedBound))
    convertThreads<S, R, Path::kClamped, Stream>(lanes, at, threads);
  else if (m[8] != 0.0f)
    convertThreads<S, R, Path::kPacked, Stream>(lanes, at, threads);
  else
    convertThreads<S, R, Path::kPackedBlueWithoutV, Stream>(lanes, at, threads);
}

}  // namespace yuv_rows_512

// `threads` consecutive threads (a multiple of 8) of one row of a
// conversion, as convertYuvRows: `stream` asks for stores that pass
// the cache, which the block runner fences once its blocks have run
// (cpurt::runBlocks).
template <int SampleBytes, int RedChannel, class At>
__attribute__((noinline)) void convertYuvRows512(const float* m, const At& at, int threads, bool stream) {
  static_assert(SampleBytes == 1 || SampleBytes == 2, "8-bit or 16-bit samples");
  if (stream && yuv_rows_512::rowsOnLines(at)) {
    yuv_rows_512::convertOnPath<SampleBytes, RedChannel, true>(m, at, threads);
  } else {
    yuv_rows_512::convertOnPath<SampleBytes, RedChannel, false>(m, at, threads);
  }
}

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX512_YUV_ROWS_H
