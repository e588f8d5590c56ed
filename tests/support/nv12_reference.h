// A plain scalar model of the 4:2:0 to packed-pixel conversion, written apart
// from the kernels: the tests compare the kernels' bytes with it.
#ifndef PLIMVARD_TESTS_SUPPORT_NV12_REFERENCE_H
#define PLIMVARD_TESTS_SUPPORT_NV12_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/reference_matrices.h"

namespace plimvard::test {

struct SampleFormat {
  int bytes;  // 1 or 2
  int32_t black;
  int32_t zeroChroma;
  float ceiling;
};
constexpr SampleFormat k8Bit{1, 16, 128, 255.0f};
constexpr SampleFormat k16Bit{2, 4096, 32768, 65535.0f};

struct PixelFormat {
  int bytes;       // 4 or 8
  bool bgr;        // channel 0 holds B
};
constexpr PixelFormat kRgba32{4, false}, kBgra32{4, true}, kRgba64{8, false}, kBgra64{8, true};

// Truncated, clamped channel values of one pixel, before width adaptation.
struct Channels {
  uint32_t c[3];
};

inline uint32_t clampTruncate(float v, float ceiling) {
  if (v < 0.0f) v = 0.0f;
  else if (v > ceiling) v = ceiling;
  if (std::isnan(v)) return 0;
  return static_cast<uint32_t>(v);
}

// 4:2:0 order: rounded chroma products, luma fused into the U product, V added.
inline Channels convert420(const Matrix& m, const SampleFormat& s, int32_t y, int32_t u, int32_t v) {
  const float yo = static_cast<float>(y - s.black);
  const float uo = static_cast<float>(u - s.zeroChroma);
  const float vo = static_cast<float>(v - s.zeroChroma);
  Channels out;
  for (int r = 0; r < 3; ++r) {
    const float pu = m[3 * r + 1] * uo;
    const float pv = m[3 * r + 2] * vo;
    out.c[r] = clampTruncate(pv + std::fma(yo, m[3 * r], pu), s.ceiling);
  }
  return out;
}

// Writes one pixel's bytes, little-endian, alpha fully opaque.
inline void writePixel(uint8_t* p, const Channels& n, const SampleFormat& s, const PixelFormat& f) {
  const int channelBytes = f.bytes / 4;
  const int sampleBits = s.bytes * 8;
  const int channelBits = channelBytes * 8;
  const uint32_t ordered[3] = {n.c[f.bgr ? 2 : 0], n.c[1], n.c[f.bgr ? 0 : 2]};
  for (int i = 0; i < 4; ++i) {
    uint32_t value = (1u << channelBits) - 1u;  // alpha
    if (i < 3 && channelBits > sampleBits) value = ordered[i] << (channelBits - sampleBits);
    if (i < 3 && channelBits <= sampleBits) value = ordered[i] >> (sampleBits - channelBits);
    for (int b = 0; b < channelBytes; ++b) p[i * channelBytes + b] = static_cast<uint8_t>(value >> (8 * b));
  }
}

inline int32_t readSample(const uint8_t* p, int bytes) { return bytes == 1 ? p[0] : p[0] | (p[1] << 8); }

// Converts `src` (semi-planar 4:2:0) into `dst`, which holds what the
// destination held before: only whole 2x2 blocks inside the frame are written.
inline void referenceConvert420(const Matrix& m, const SampleFormat& s, const PixelFormat& f,
                                const std::vector<uint8_t>& src, int srcPitch, std::vector<uint8_t>& dst,
                                int dstPitch, int width, int height) {
  for (int y = 0; y + 1 < height; y += 2)
    for (int x = 0; x + 1 < width; x += 2) {
      const uint8_t* chroma = &src[static_cast<size_t>(height + y / 2) * srcPitch + x * s.bytes];
      const int32_t u = readSample(chroma, s.bytes);
      const int32_t v = readSample(chroma + s.bytes, s.bytes);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int32_t luma = readSample(&src[static_cast<size_t>(y + dy) * srcPitch + (x + dx) * s.bytes], s.bytes);
          writePixel(&dst[static_cast<size_t>(y + dy) * dstPitch + (x + dx) * f.bytes], convert420(m, s, luma, u, v), s, f);
        }
    }
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_NV12_REFERENCE_H
