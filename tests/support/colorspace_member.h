// What the tests know of one kernel of the colour-space module: its layouts on
// both sides, the plain reference that models it, and the sizes that follow.
// The members themselves are listed in colorspace_member_table.h.
#ifndef PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_H
#define PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_H

#include <cstdint>
#include <vector>

#include "tests/support/nv12_reference.h"

namespace plimvard::test {

// Sampling of the YUV side.
enum class Sampling { k420, k444 };
// What the kernel writes: packed RGB pixels, three RGB planes, or (from
// packed pixels) a semi-planar YUV frame.
enum class Output { kPacked, kPlanar, kSemiPlanarYuv };

struct ColorspaceMember;
// Converts `src` into `dst`, which holds what the destination held before,
// exactly as the member does.
using ReferenceConversion = void (*)(const ColorspaceMember& m, const Matrix& matrix, const std::vector<uint8_t>& src,
                                     int srcPitch, std::vector<uint8_t>& dst, int dstPitch, int width, int height);

struct ColorspaceMember {
  const char* name;  // as registered
  Sampling sampling;
  Output output;
  SampleFormat samples;  // of the YUV side
  PixelFormat pixels;    // of the RGB side; for planar output only the order of the planes
  ReferenceConversion reference;

  bool toYuv() const { return output == Output::kSemiPlanarYuv; }
  const char* matrixSymbol() const { return toYuv() ? "matRgb2Yuv" : "matYuv2Rgb"; }
  // Frame rows per GPU thread: a 2x2 block in 4:2:0, a pixel pair in 4:4:4.
  int rowsPerThread() const { return sampling == Sampling::k420 ? 2 : 1; }
  int threadRows(int height) const { return height / rowsPerThread(); }

  // Bytes per pixel in one row of one plane; load and store units are two pixels.
  int sourcePixelBytes() const { return toYuv() ? pixels.bytes : samples.bytes; }
  int destinationPixelBytes() const {
    return toYuv() ? samples.bytes : output == Output::kPacked ? pixels.bytes : 1;
  }
  int loadUnit() const { return 2 * sourcePixelBytes(); }
  int storeUnit() const { return 2 * destinationPixelBytes(); }

  // Rows of all planes, at one pitch, of a frame `height` rows tall.
  int64_t sourceRows(int64_t height) const { return toYuv() ? height : yuvRows(height); }
  int64_t destinationRows(int64_t height) const {
    return toYuv() ? yuvRows(height) : output == Output::kPacked ? height : 3 * height;
  }

 private:
  int64_t yuvRows(int64_t height) const { return sampling == Sampling::k420 ? height + height / 2 : 3 * height; }
};

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_H
