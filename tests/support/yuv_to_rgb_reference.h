// Plain scalar models of the YUV-to-RGB kernels that no export launches,
// written apart from the kernels: 4:4:4 to packed pixels, and 4:2:0 or 4:4:4
// to three planes. The 4:2:0 step and the pixel writer are nv12_reference.h's.
#ifndef PLIMVARD_TESTS_SUPPORT_YUV_TO_RGB_REFERENCE_H
#define PLIMVARD_TESTS_SUPPORT_YUV_TO_RGB_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/colorspace_member.h"
#include "tests/support/nv12_reference.h"

namespace plimvard::test {

// 4:4:4 order: the rounded U product, luma fused into it, then V fused too.
inline Channels convert444(const Matrix& m, const SampleFormat& s, int32_t y, int32_t u, int32_t v) {
  const float yo = static_cast<float>(y - s.black);
  const float uo = static_cast<float>(u - s.zeroChroma);
  const float vo = static_cast<float>(v - s.zeroChroma);
  Channels out;
  for (int r = 0; r < 3; ++r)
    out.c[r] = clampTruncate(std::fma(vo, m[3 * r + 2], std::fma(yo, m[3 * r], m[3 * r + 1] * uo)), s.ceiling);
  return out;
}

// The channels of pixel (column, row) of the source frame.
inline Channels yuvToRgbPixel(const ColorspaceMember& m, const Matrix& matrix, const std::vector<uint8_t>& src,
                              size_t pitch, int height, int column, int row) {
  const int s = m.samples.bytes;
  auto at = [&](size_t row, size_t byte) { return readSample(&src[row * pitch + byte], s); };
  if (m.sampling == Sampling::k420) {
    const size_t chroma = height + row / 2;
    return convert420(matrix, m.samples, at(row, column * s), at(chroma, column / 2 * 2 * s),
                      at(chroma, (column / 2 * 2 + 1) * s));
  }
  return convert444(matrix, m.samples, at(row, column * s), at(height + row, column * s),
                    at(2 * height + row, column * s));
}

// Plane k holds the channel that stands k-th in the pixel type, high byte of
// a 16-bit value.
inline void writePlanes(const ColorspaceMember& m, std::vector<uint8_t>& dst, size_t planeStride, size_t at,
                        const Channels& n) {
  const int shift = 8 * m.samples.bytes - 8;
  const uint32_t ordered[3] = {n.c[m.pixels.bgr ? 2 : 0], n.c[1], n.c[m.pixels.bgr ? 0 : 2]};
  for (int k = 0; k < 3; ++k) dst[k * planeStride + at] = static_cast<uint8_t>(ordered[k] >> shift);
}

// Converts `src` into `dst`, which holds what the destination held before:
// only whole pairs (4:4:4) or whole 2x2 blocks (4:2:0) are written.
inline void referenceConvertYuvToRgb(const ColorspaceMember& m, const Matrix& matrix, const std::vector<uint8_t>& src,
                                     int srcPitch, std::vector<uint8_t>& dst, int dstPitch, int width, int height) {
  const int rows = m.sampling == Sampling::k420 ? height / 2 * 2 : height;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < width / 2 * 2; ++column) {
      const Channels n = yuvToRgbPixel(m, matrix, src, srcPitch, height, column, row);
      const size_t at = static_cast<size_t>(row) * dstPitch + static_cast<size_t>(column) * m.destinationPixelBytes();
      if (m.output == Output::kPacked)
        writePixel(&dst[at], n, m.samples, m.pixels);
      else
        writePlanes(m, dst, static_cast<size_t>(height) * dstPitch, at, n);
    }
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_YUV_TO_RGB_REFERENCE_H
