// A plain scalar model of RgbToYuvKernel, written apart from the kernel:
// BGRA64 pixels to a 16-bit semi-planar 4:2:0 frame, saturated at both ends.
#ifndef PLIMVARD_TESTS_SUPPORT_RGB_TO_YUV_REFERENCE_H
#define PLIMVARD_TESTS_SUPPORT_RGB_TO_YUV_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/nv12_reference.h"

namespace plimvard::test {

struct Rgb {
  uint32_t r, g, b;
};

inline uint32_t channelAt(const std::vector<uint8_t>& image, size_t offset) {
  return image[offset] | uint32_t{image[offset + 1]} << 8;
}

// BGRA64: B, G, R, A as 16-bit little-endian channels.
inline Rgb pixelAt(const std::vector<uint8_t>& image, int pitch, int column, int row) {
  const size_t at = static_cast<size_t>(row) * pitch + static_cast<size_t>(column) * 8;
  return {channelAt(image, at + 4), channelAt(image, at + 2), channelAt(image, at)};
}

inline void putPixel(std::vector<uint8_t>& image, int pitch, int column, int row, const Rgb& p, uint32_t alpha) {
  const size_t at = static_cast<size_t>(row) * pitch + static_cast<size_t>(column) * 8;
  for (const auto& [offset, value] : {std::pair{0, p.b}, {2, p.g}, {4, p.r}, {6, alpha}}) {
    image[at + offset] = static_cast<uint8_t>(value);
    image[at + offset + 1] = static_cast<uint8_t>(value >> 8);
  }
}

// Row `row` of the matrix on raw channel values: G product, R fused, B fused,
// offset added; truncated and saturated to 16 bits.
inline uint32_t rgbToYuvSample(const Matrix& n, int row, float offset, const Rgb& p) {
  const float g = n[3 * row + 1] * static_cast<float>(p.g);
  const float s = std::fma(n[3 * row], static_cast<float>(p.r), g);
  const float t = std::fma(static_cast<float>(p.b), n[3 * row + 2], s);
  const float v = t + offset;
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint32_t>(v);
}

inline void putSample(std::vector<uint8_t>& frame, size_t offset, uint32_t value) {
  frame[offset] = static_cast<uint8_t>(value);
  frame[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Converts `image` into `frame`, which holds what the destination held
// before: only whole 2x2 blocks are written; the chroma plane starts at row
// `height`.
inline void referenceConvertRgbToYuv(const Matrix& n, const std::vector<uint8_t>& image, int srcPitch,
                                     std::vector<uint8_t>& frame, int dstPitch, int width, int height) {
  for (int y = 0; y + 1 < height; y += 2)
    for (int x = 0; x + 1 < width; x += 2) {
      Rgb sum{0, 0, 0};
      for (int row = y; row < y + 2; ++row)
        for (int column = x; column < x + 2; ++column) {
          const Rgb p = pixelAt(image, srcPitch, column, row);
          putSample(frame, static_cast<size_t>(row) * dstPitch + 2 * column, rgbToYuvSample(n, 0, 4096.0f, p));
          sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b};
        }
      const Rgb mean{sum.r / 4, sum.g / 4, sum.b / 4};
      const size_t chroma = static_cast<size_t>(height + y / 2) * dstPitch + 2 * x;
      putSample(frame, chroma, rgbToYuvSample(n, 1, 32768.0f, mean));
      putSample(frame, chroma + 2, rgbToYuvSample(n, 2, 32768.0f, mean));
    }
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_RGB_TO_YUV_REFERENCE_H
