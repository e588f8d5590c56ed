// Rows of the batched resize's threads that the stand-in has cleared to run
// unchecked, with AVX-512 (F, BW, VL, VBMI). The columns are the AVX2 rows'
// (cpu/avx2/resize_rows.h: the kernel's single-precision steps, the
// saturating truncation, the view's clamp), worked out once for all rows and
// frames of a call; each 64 destination bytes of a row are then one or two
// byte permutes of the one to four 64-byte loads that their source bytes lie
// in. A row whose chunks spread wider takes the AVX2 rows' gathers.
#ifndef PLIMVARD_CPU_AVX512_RESIZE_ROWS_H
#define PLIMVARD_CPU_AVX512_RESIZE_ROWS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/avx2/resize_rows.h"
#include "cpu/build.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || !defined(__AVX512VBMI__)
#error "the AVX-512 rows are compiled for AVX-512 F, BW, VL and VBMI"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {
namespace resize_rows_512 {

// Destination bytes a permute gives, and a piece's chunks of them per row.
constexpr int kChunkBytes = 64;
constexpr int kChunks = resize_rows::kPieceBytes / kChunkBytes;
// A chunk's source bytes lie in at most this many loads of 64 bytes from
// its first: two permutes of two loads each, an index's top bit picking.
constexpr int kMostLoads = 4;

// One destination row of a piece's threads as chunks from one source row:
// chunk c is the source row's bytes base[c] + index[c][j]; every chunk's
// from `loads` loads, or 0 where some chunk's spread more.
struct RowChunks {
  alignas(64) uint8_t index[kChunks][kChunkBytes];
  int32_t base[kChunks];
  int loads;
  int32_t reach;  // bytes from a source row's start that the chunks then load
};

// The chunks of a row whose `bytes` source offsets the AVX2 columns hold.
inline void chunksOf(RowChunks& r, const int32_t* offsets, int bytes) {
  constexpr int kLanes = 16;
  r.loads = 1;
  int32_t farthest = 0;
  for (int c = 0; c * kChunkBytes < bytes; ++c) {
    __m512i parts[kChunkBytes / kLanes];
    __mmask16 valid[kChunkBytes / kLanes];
    __m512i low = _mm512_set1_epi32(INT32_MAX), high = _mm512_set1_epi32(INT32_MIN);
    for (int k = 0; k < kChunkBytes / kLanes; ++k) {
      const int left = bytes - c * kChunkBytes - kLanes * k;
      valid[k] = static_cast<__mmask16>(left >= kLanes ? 0xFFFFu : left > 0 ? (1u << left) - 1 : 0u);
      parts[k] = _mm512_maskz_loadu_epi32(valid[k], offsets + c * kChunkBytes + kLanes * k);
      low = _mm512_mask_min_epi32(low, valid[k], low, parts[k]);
      high = _mm512_mask_max_epi32(high, valid[k], high, parts[k]);
    }
    const int32_t base = _mm512_reduce_min_epi32(low);
    // In 32-bit arithmetic that wraps, as the AVX2 gathers' spread.
    const uint32_t spread = static_cast<uint32_t>(_mm512_reduce_max_epi32(high)) - static_cast<uint32_t>(base);
    const int loads = spread < 64u * kMostLoads ? static_cast<int>(spread / 64 + 1) : 0;
    r.loads = loads == 0 || r.loads == 0 ? 0 : (loads > r.loads ? loads : r.loads);
    for (int k = 0; k < kChunkBytes / kLanes; ++k)
      _mm_store_si128(reinterpret_cast<__m128i*>(r.index[c] + kLanes * k),
                      _mm512_cvtepi32_epi8(_mm512_maskz_sub_epi32(valid[k], parts[k], _mm512_set1_epi32(base))));
    r.base[c] = base;
    farthest = base > farthest ? base : farthest;
  }
  r.reach = farthest + kChunkBytes * r.loads;
}

// The bytes from `p` short of `end`, at most 64, as a load's mask.
inline __mmask64 bytesBefore(const uint8_t* p, const uint8_t* end) {
  const ptrdiff_t left = end - p;
  return left >= 64 ? ~__mmask64{0} : left > 0 ? (__mmask64{1} << left) - 1 : __mmask64{0};
}

// A chunk's 64 bytes from `Loads` loads from `from`; where `Edge`, none of
// them loads a byte at or past `end` (a masked load cannot fault there).
template <int Loads, bool Edge>
inline __m512i chunkBytes(const uint8_t* from, const uint8_t* end, __m512i index) {
  __m512i line[Loads];
  for (int k = 0; k < Loads; ++k)
    line[k] = Edge ? _mm512_maskz_loadu_epi8(bytesBefore(from + 64 * k, end), from + 64 * k)
                   : _mm512_loadu_si512(from + 64 * k);
  if constexpr (Loads == 1) return _mm512_permutexvar_epi8(index, line[0]);
  else {
    const __m512i near = _mm512_permutex2var_epi8(line[0], index, line[1]);
    if constexpr (Loads == 2) return near;
    else {
      __m512i far;
      if constexpr (Loads == 3) far = _mm512_permutexvar_epi8(index, line[2]);
      else far = _mm512_permutex2var_epi8(line[2], index, line[3]);
      return _mm512_mask_mov_epi8(near, _mm512_movepi8_mask(index), far);
    }
  }
}

// One destination row of `bytes` bytes from `row`, chunk by chunk; the last
// chunk's store masked to the row.
template <int Loads, bool Edge>
inline void permuteRow(const RowChunks& r, int bytes, const uint8_t* row, const uint8_t* end, uint8_t* out) {
  int i = 0, c = 0;
  for (; i + kChunkBytes <= bytes; i += kChunkBytes, ++c)
    _mm512_storeu_si512(out + i, chunkBytes<Loads, Edge>(row + r.base[c], end, _mm512_load_si512(r.index[c])));
  if (i < bytes)
    _mm512_mask_storeu_epi8(out + i, ~__mmask64{0} >> (kChunkBytes - (bytes - i)),
                            chunkBytes<Loads, Edge>(row + r.base[c], end, _mm512_load_si512(r.index[c])));
}

template <bool Edge>
inline void permuteRowOf(const RowChunks& r, int bytes, const uint8_t* row, const uint8_t* end, uint8_t* out) {
  switch (r.loads) {
    case 1:
      return permuteRow<1, Edge>(r, bytes, row, end, out);
    case 2:
      return permuteRow<2, Edge>(r, bytes, row, end, out);
    case 3:
      return permuteRow<3, Edge>(r, bytes, row, end, out);
    default:
      return permuteRow<kMostLoads, Edge>(r, bytes, row, end, out);
  }
}

// A piece's threads' columns (resizeRows' Columns): the AVX2 rows' and, from
// their offsets, the chunks of a luma and of a chroma row.
struct PieceColumns {
  resize_rows::PieceColumns gathers;
  RowChunks luma, chroma;
  void workOut(int32_t tx0, int threads, float sx, int32_t lumaWidth, int32_t chromaWidth) {
    gathers.workOut(tx0, threads, sx, lumaWidth, chromaWidth);
    chunksOf(luma, gathers.luma.offsets, 2 * threads);
    chunksOf(chroma, gathers.chroma.offsets, 2 * threads);
  }
  void gather(bool chromaView, int bytes, const uint8_t* row, const uint8_t* ahead, const uint8_t* end,
              uint8_t* out) const {
    const RowChunks& r = chromaView ? chroma : luma;
    if (r.loads == 0) return gathers.gather(chromaView, bytes, row, ahead, end, out);
    resize_rows::prefetchRow(ahead, r.base[0], r.reach, end);
    if (end - row >= r.reach) permuteRowOf<false>(r, bytes, row, end, out);
    else permuteRowOf<true>(r, bytes, row, end, out);
  }
};

}  // namespace resize_rows_512
}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX512_RESIZE_ROWS_H
