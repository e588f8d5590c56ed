// A plain nearest-neighbour model of the batched NV12 resize, written apart
// from the kernel: the tests and fuzz targets compare the kernel's bytes with it.
#ifndef PLIMVARD_TESTS_SUPPORT_RESIZE_REFERENCE_H
#define PLIMVARD_TESTS_SUPPORT_RESIZE_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace plimvard::test {

struct Geometry {
  int32_t srcWidth, srcHeight, srcPitch;
  int32_t dstWidth, dstHeight, dstPitch;
  int32_t batchCount;

  // A source frame rounds its chroma rows up, a destination frame down.
  int32_t srcFrameRows() const { return srcHeight + (srcHeight + 1) / 2; }
  int32_t dstFrameRows() const { return dstHeight + dstHeight / 2; }
  size_t srcFrameBytes() const { return static_cast<size_t>(srcFrameRows()) * srcPitch; }
  size_t dstFrameBytes() const { return static_cast<size_t>(dstFrameRows()) * dstPitch; }
  // Room for at least one frame, also when the call is to write nothing.
  size_t frames() const { return static_cast<size_t>(std::max(batchCount, 1)); }
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.srcWidth << "x" << g.srcHeight << " (pitch " << g.srcPitch << ") to " << g.dstWidth << "x"
             << g.dstHeight << " (pitch " << g.dstPitch << "), " << g.batchCount << " frames";
}

// floor(scale * position) in single precision, kept inside [first, last].
inline int32_t nearest(float scale, int32_t position, int32_t first, int32_t last) {
  return std::clamp(static_cast<int32_t>(std::floor(scale * static_cast<float>(position))), first, last);
}

// Each destination frame from its own source frame: luma rows from its luma
// rows, chroma rows from its chroma rows, pair k from one of the srcWidth / 2
// whole pairs. Only whole 2x2 luma blocks and their chroma pairs are written.
inline std::vector<uint8_t> referenceResize(const Geometry& g, const std::vector<uint8_t>& src, std::vector<uint8_t> dst) {
  const int32_t rows = g.dstHeight / 2 * 2, columns = g.dstWidth / 2 * 2;
  if (rows <= 0 || columns <= 0) return dst;
  const float sx = static_cast<float>(g.srcWidth) / static_cast<float>(g.dstWidth);
  const float sy = static_cast<float>(g.srcHeight) / static_cast<float>(g.dstHeight);
  for (int32_t b = 0; b < g.batchCount; ++b) {
    const uint8_t* in = &src[b * g.srcFrameBytes()];
    uint8_t* out = &dst[b * g.dstFrameBytes()];
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c)
        out[r * g.dstPitch + c] = in[nearest(sy, r, 0, g.srcHeight - 1) * g.srcPitch + nearest(sx, c, 0, g.srcWidth - 1)];
    for (int32_t j = 0; j < rows / 2; ++j)
      for (int32_t k = 0; k < columns / 2; ++k) {
        const int32_t row = nearest(sy, g.dstHeight + j, g.srcHeight, g.srcFrameRows() - 1);
        const uint8_t* pair = &in[row * g.srcPitch + 2 * nearest(sx, k, 0, g.srcWidth / 2 - 1)];
        std::copy_n(pair, 2, &out[(g.dstHeight + j) * g.dstPitch + 2 * k]);
      }
  }
  return dst;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_RESIZE_REFERENCE_H
