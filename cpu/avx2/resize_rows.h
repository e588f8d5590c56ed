// Rows of the batched resize's threads that the stand-in
// has cleared to run unchecked, with AVX2. Each thread's columns are the
// kernel's (its single-precision steps, the saturating truncation, the
// view's clamp), worked out once for all rows and frames of the call; each
// destination row is then a byte gather from one source row, sixteen bytes
// at a time by byte shuffles of the 16-byte pieces that the sixteen source
// bytes lie in.
#ifndef PLIMVARD_CPU_AVX2_RESIZE_ROWS_H
#define PLIMVARD_CPU_AVX2_RESIZE_ROWS_H

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "cpu/build.h"
#include "device/resize/resize_kernel.cuh"

#if !defined(__AVX2__)
#error "the AVX2 rows are compiled for AVX2"
#endif

namespace plimvard::cpu::PLIMVARD_CPU_BUILD {
namespace resize_rows {

// Threads whose columns are worked out at once, and the bytes they give per
// row.
constexpr int kPieceThreads = 2048;
constexpr int kPieceBytes = 2 * kPieceThreads;
// A gather's sixteen source bytes lie in at most this many pieces of 16.
constexpr int kMostPieces = 4;

// __float2int_rz: truncation toward zero, saturating, NaN to 0.
inline __m256i truncateSaturating(__m256 f) {
  const __m256i truncated = _mm256_cvttps_epi32(f);  // 0x80000000 for NaN and beyond the range
  const __m256 high = _mm256_cmp_ps(f, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  const __m256i saturated = _mm256_blendv_epi8(truncated, _mm256_set1_epi32(0x7FFFFFFF), _mm256_castps_si256(high));
  return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(f, f, _CMP_UNORD_Q)), saturated);
}

// A fetch's column: 0 below 0 and for NaN, the last texel from the width
// on, else the truncation (the width is exact in single precision).
inline __m256i clampColumns(__m256 column, int32_t width) {
  const __m256 low = _mm256_and_ps(column, _mm256_cmp_ps(column, _mm256_setzero_ps(), _CMP_GE_OQ));
  const __m256 beyond = _mm256_cmp_ps(low, _mm256_set1_ps(static_cast<float>(width)), _CMP_GE_OQ);
  return _mm256_blendv_epi8(_mm256_cvttps_epi32(low), _mm256_set1_epi32(width - 1), _mm256_castps_si256(beyond));
}

// The kernel's luma column trunc(x sx), as a float, for eight x.
inline __m256 lumaColumns(__m256i x, __m256 sx) {
  return _mm256_cvtepi32_ps(truncateSaturating(_mm256_mul_ps(_mm256_cvtepi32_ps(x), sx)));
}

// Sixteen destination bytes, 8 threads' units, as a gather from one source
// row: `base` plus `spread` (each below 16 kMostPieces) bytes, over `pieces`
// pieces of 16 from the base; no pieces where the spread is larger.
struct Gather {
  alignas(16) uint8_t spread[16];
  int32_t base;
  int32_t pieces;
};

// Sixteen destination bytes' source offsets, in two vectors of eight, as a
// gather.
inline Gather gatherOf(__m256i first, __m256i second) {
  __m256i low = _mm256_min_epi32(first, second), high = _mm256_max_epi32(first, second);
  // Within each half: swap 64-bit pairs, then neighbouring words (the
  // shuffles take their order as an immediate).
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
  high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0x4E));
  low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0xB1));
  high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0xB1));
  low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 1));
  high = _mm256_max_epi32(high, _mm256_permute2x128_si256(high, high, 1));
  Gather g;
  g.base = _mm256_cvtsi256_si32(low);
  // In 32-bit arithmetic that wraps: an offset of a cleared row is a column
  // of a view, far below 2^31.
  const uint32_t range = static_cast<uint32_t>(_mm256_cvtsi256_si32(high)) - static_cast<uint32_t>(g.base);
  g.pieces = range < 16u * kMostPieces ? static_cast<int32_t>(range / 16 + 1) : 0;
  const __m256i spreadWords = _mm256_packus_epi32(_mm256_sub_epi32(first, low), _mm256_sub_epi32(second, low));
  const __m128i spread =
      _mm_packus_epi16(_mm256_castsi256_si128(spreadWords), _mm256_extracti128_si256(spreadWords, 1));
  // packus interleaves the halves of its two sources: bytes 0-3 of the first,
  // 0-3 of the second, 4-7 of the first, 4-7 of the second.
  _mm_store_si128(reinterpret_cast<__m128i*>(g.spread), _mm_shuffle_epi32(spread, 0xD8));
  return g;
}

// Sixteen bytes of `row` as the gather says, from P pieces; a gather over
// fewer adds nothing from the others, whose shuffles clear every byte.
// Piece k's shuffle: spread - 16 k, moved to [0x70, 0x80) where it lies in
// the piece; 0x80 and above (saturated) clears the byte elsewhere.
template <int P>
inline __m128i gatheredBytes(const Gather& g, const uint8_t* row) {
  const uint8_t* from = row + g.base;
  const __m128i bias = _mm_set1_epi8(0x70), next = _mm_set1_epi8(16);
  __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(g.spread));
  __m128i bytes =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), _mm_adds_epu8(spread, bias));
  for (int k = 1; k < P; ++k) {
    spread = _mm_sub_epi8(spread, next);
    bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k)),
                                                 _mm_adds_epu8(spread, bias)));
  }
  return bytes;
}

// The source byte offsets of one destination row of a piece's threads, two
// per thread, from one view, and their gathers.
struct RowGathers {
  alignas(32) int32_t offsets[kPieceBytes];
  Gather gathers[kPieceBytes / 16];
  int pieces;     // the most of any gather, or 0 where some spread is too wide
  int32_t reach;  // bytes from a source row's start that the gathers then load
};

template <int P>
inline void gatherRowOf(const RowGathers& r, int bytes, const uint8_t* row, uint8_t* out) {
  for (int i = 0; i + 16 <= bytes; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), gatheredBytes<P>(r.gathers[i / 16], row));
}

// The lines of `row` from byte `from` to byte `to`, short of `end`, asked
// for at once, so that the gathers do not wait for them one by one where the
// hardware's prefetcher meets each sampled row anew. A prefetch cannot fault.
inline void prefetchRow(const uint8_t* row, int32_t from, int32_t to, const uint8_t* end) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(row) + static_cast<uintptr_t>(from);
  const uintptr_t last = std::min(reinterpret_cast<uintptr_t>(row) + static_cast<uintptr_t>(to),
                                  reinterpret_cast<uintptr_t>(end));
  for (uintptr_t line = first; line < last; line += 64) _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// One destination row of `bytes` bytes gathered from `row`. No piece past
// `end` is loaded: where the row's pieces would reach past it, each gather
// is checked, and gathers that cannot use pieces take their bytes one by one.
inline void gatherRow(const RowGathers& r, int bytes, const uint8_t* row, const uint8_t* ahead, const uint8_t* end,
                      uint8_t* out) {
  const int whole = bytes & ~15;
  // Gathers over pieces read every line between their first and their last.
  if (r.pieces != 0 && whole != 0) prefetchRow(ahead, r.gathers[0].base, r.reach, end);
  if (r.pieces != 0 && end - row >= r.reach) {
    switch (r.pieces) {
      case 1:
        gatherRowOf<1>(r, bytes, row, out);
        break;
      case 2:
        gatherRowOf<2>(r, bytes, row, out);
        break;
      case 3:
        gatherRowOf<3>(r, bytes, row, out);
        break;
      default:
        gatherRowOf<kMostPieces>(r, bytes, row, out);
        break;
    }
  } else {
    for (int i = 0; i < whole; i += 16) {
      const Gather& g = r.gathers[i / 16];
      if (g.pieces != 0 && end - (row + g.base) >= 16 * kMostPieces)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), gatheredBytes<kMostPieces>(g, row));
      else
        for (int k = i; k < i + 16; ++k) out[k] = row[r.offsets[k]];
    }
  }
  for (int i = whole; i < bytes; ++i) out[i] = row[r.offsets[i]];
}

// A piece's threads' columns: luma, columns x and x + 1 of luma texels;
// chroma, both bytes of the pair's texel. The rows of a build take its
// columns as a type with these two members (resizeRows' Columns).
struct PieceColumns {
  RowGathers luma, chroma;
  // Threads tx0, tx0 + 1, ... of a piece, in a view `lumaWidth` texels wide
  // and its chroma view; scale sx.
  void workOut(int32_t tx0, int threads, float sx, int32_t lumaWidth, int32_t chromaWidth);
  // One destination row of `bytes` bytes gathered from `row` of the view
  // that ends at `end`, with the luma or the chroma columns.
  void gather(bool chromaView, int bytes, const uint8_t* row, const uint8_t* ahead, const uint8_t* end,
              uint8_t* out) const {
    gatherRow(chromaView ? chroma : luma, bytes, row, ahead, end, out);
  }
};

// Eight threads' sixteen offsets into r, as their gather.
inline void addGather(RowGathers& r, int t, __m256i first, __m256i second) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(r.offsets + 2 * t), first);
  _mm256_store_si256(reinterpret_cast<__m256i*>(r.offsets + 2 * t + 8), second);
  r.gathers[t / 8] = gatherOf(first, second);
}

// What a row's gathers then load, from their widest.
inline void finishGathers(RowGathers& r, int groups) {
  r.pieces = 1;
  int32_t farthest = 0;
  for (int g = 0; g < groups; ++g) {
    const int pieces = r.gathers[g].pieces;
    r.pieces = pieces == 0 || r.pieces == 0 ? 0 : (pieces > r.pieces ? pieces : r.pieces);
    farthest = r.gathers[g].base > farthest ? r.gathers[g].base : farthest;
  }
  r.reach = farthest + 16 * r.pieces;
}

// Threads tx0, tx0 + 1, ... (in the built-ins' wrapping arithmetic): their
// first luma column x = 2 tx, as the kernel computes it.
inline void pieceColumns(PieceColumns& c, int32_t tx0, int threads, float sx, int32_t lumaWidth,
                                       int32_t chromaWidth) {
  const __m256 scale = _mm256_set1_ps(sx);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), one = _mm256_set1_epi32(1);
  for (int t = 0; t < threads; t += 8) {
    const __m256i tx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(tx0) + t)), lanes);
    const __m256i x = _mm256_add_epi32(tx, tx);
    const __m256i column0 = clampColumns(lumaColumns(x, scale), lumaWidth);
    const __m256i column1 = clampColumns(lumaColumns(_mm256_add_epi32(x, one), scale), lumaWidth);
    const __m256i pair = clampColumns(_mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(tx), scale)), chromaWidth);
    const __m256i u = _mm256_add_epi32(pair, pair), v = _mm256_add_epi32(u, one);
    // Thread order across both 128-bit halves: units of threads 0-3, then 4-7.
    const __m256i luma0 = _mm256_unpacklo_epi32(column0, column1), luma1 = _mm256_unpackhi_epi32(column0, column1);
    const __m256i chroma0 = _mm256_unpacklo_epi32(u, v), chroma1 = _mm256_unpackhi_epi32(u, v);
    addGather(c.luma, t, _mm256_permute2x128_si256(luma0, luma1, 0x20), _mm256_permute2x128_si256(luma0, luma1, 0x31));
    addGather(c.chroma, t, _mm256_permute2x128_si256(chroma0, chroma1, 0x20),
              _mm256_permute2x128_si256(chroma0, chroma1, 0x31));
  }
  // Only whole gathers, of 8 threads, use pieces.
  finishGathers(c.luma, threads / 8);
  finishGathers(c.chroma, threads / 8);
}

inline void PieceColumns::workOut(int32_t tx0, int threads, float sx, int32_t lumaWidth, int32_t chromaWidth) {
  pieceColumns(*this, tx0, threads, sx, lumaWidth, chromaWidth);
}

// The columns of a piece, worked out once for the rows of a block that
// follow one another through the same threads: the last piece this host
// thread worked out, kept with everything its columns depend on. Not
// inlined: the caller then holds the columns' address, instead of looking
// the thread-local copy up again after each store that might alias it.
// Where no copy can be allocated, `scratch` holds them.
template <class Columns>
__attribute__((noinline)) const Columns& columnsOf(Columns& scratch, int32_t tx0, int threads, float sx,
                                                   int32_t lumaWidth, int32_t chromaWidth) {
  struct Key {
    int32_t tx0, threads, lumaWidth, chromaWidth;
    uint32_t sxBits;
    bool operator==(const Key& o) const {
      return tx0 == o.tx0 && threads == o.threads && lumaWidth == o.lumaWidth && chromaWidth == o.chromaWidth &&
             sxBits == o.sxBits;
    }
  };
  struct Cached {
    Key key;
    Columns columns;
  };
  // On the heap: a library's static thread-local block is small.
  static thread_local std::unique_ptr<Cached> cached;
  uint32_t sxBits;
  memcpy(&sxBits, &sx, sizeof(sxBits));
  const Key key{tx0, threads, lumaWidth, chromaWidth, sxBits};
  if (!cached) cached.reset(new (std::nothrow) Cached);
  if (!cached) {
    scratch.workOut(tx0, threads, sx, lumaWidth, chromaWidth);
    return scratch;
  }
  if (!(cached->key == key)) {
    cached->columns.workOut(tx0, threads, sx, lumaWidth, chromaWidth);
    cached->key = key;
  }
  return cached->columns;
}

}  // namespace resize_rows

// A cleared row of the resize's threads, with the kernel's arguments: the
// same bytes as the body's run(). The row's columns are worked out once,
// for all its rows and frames, as `Columns` (resize_rows::PieceColumns or a
// wider build's) works them out and gathers with them.
template <class Columns>
inline void resizeRows(const cpurt::ClearedRow& row, cudaTextureObject_t texLuma, cudaTextureObject_t texChroma,
                       uint8_t* dst, int32_t srcWidth, int32_t srcHeight, int32_t dstPitch, int32_t dstWidth,
                       int32_t dstHeight, int32_t batchCount) {
  using resize_rows::kPieceThreads;
  const int32_t ty = static_cast<int32_t>(row.y);
  const int32_t y = wrapAdd(ty, ty);
  const auto geometry = rowGeometry(srcWidth, srcHeight, dstWidth, dstHeight, y, ty);
  // The next thread row's, whose source rows the gathers ask for ahead.
  const auto next = rowGeometry(srcWidth, srcHeight, dstWidth, dstHeight, wrapAdd(y, 2), wrapAdd(ty, 1));
  const auto luma = row.view(texLuma);
  const auto chroma = row.view(texChroma);
  const int64_t frameBytes = destinationFrameBytes(dstPitch, dstHeight);
  const int64_t lumaRowOffset = static_cast<int64_t>(wrapMul(y, dstPitch));
  const int64_t chromaRowOffset = lumaRowOffset + static_cast<int64_t>(wrapMul(wrapSub(dstHeight, ty), dstPitch));
  // Read once: the gathers' byte stores might alias the built-ins.
  const int64_t firstFrame = blockIdx.z, frameStep = gridDim.z;
  Columns scratch;
  for (int done = 0; done < row.threads; done += kPieceThreads) {
    const int threads = row.threads - done < kPieceThreads ? row.threads - done : kPieceThreads;
    const int32_t tx0 = static_cast<int32_t>(row.firstX + static_cast<unsigned int>(done));
    const auto& columns = resize_rows::columnsOf(scratch, tx0, threads, geometry.sx, static_cast<int32_t>(luma.width()),
                                                 static_cast<int32_t>(chroma.width()));
    const int64_t x0 = wrapAdd(tx0, tx0);
    for (int64_t b = firstFrame; b < batchCount; b += frameStep) {
      // Addressed as the stores address: in integer arithmetic from the frame.
      const uintptr_t frame = reinterpret_cast<uintptr_t>(dst + b * frameBytes);
      const auto at = [&](int64_t offset) {
        return reinterpret_cast<uint8_t*>(frame + static_cast<uint64_t>(offset + x0));
      };
      const int32_t firstRow = wrapMul(static_cast<int32_t>(b), geometry.sourceFrameRows);
      const auto lumaRow = [&](int32_t r) { return luma.row(__int2float_rn(wrapAdd(firstRow, r))); };
      const auto chromaRow = [&](int32_t r) { return chroma.row(__int2float_rn(wrapAdd(firstRow, r))); };
      columns.gather(false, 2 * threads, lumaRow(geometry.lumaRow0), lumaRow(next.lumaRow0), luma.end(),
                     at(lumaRowOffset));
      columns.gather(false, 2 * threads, lumaRow(geometry.lumaRow1), lumaRow(next.lumaRow1), luma.end(),
                     at(lumaRowOffset + dstPitch));
      columns.gather(true, 2 * threads, chromaRow(geometry.chromaRow), chromaRow(next.chromaRow), chroma.end(),
                     at(chromaRowOffset));
    }
  }
}

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD

#endif  // PLIMVARD_CPU_AVX2_RESIZE_ROWS_H
