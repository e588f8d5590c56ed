// Worked examples: small frames and the exact bytes each kernel must make of
// them, worked out by hand from the published matrices and the order of each
// kernel's rounding steps. The colour-space and resize suites run them on the
// backend under test and through the exports, the CUDA build check on the PTX
// interpreter: every example is kept here once.
#ifndef PLIMVARD_TESTS_SUPPORT_WORKED_EXAMPLES_H
#define PLIMVARD_TESTS_SUPPORT_WORKED_EXAMPLES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/colorspace_member_table.h"
#include "tests/support/reference_matrices.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {

// One conversion case: a source frame, the geometry and colour code to convert it with, and the
// bytes expected. The sizes of both vectors follow from the member and the geometry, so a change
// to a width, height or pitch needs new bytes in both.
struct ColorspaceExample {
  // Not unique, since "A" names four examples; only together with `member` does it tell one
  // example from another.
  const char* what;
  const char* member;  // as registered
  int32_t code;        // the colour-standard code whose matrix converts
  // Both pitches are in bytes, not samples: two 16-bit samples a row make srcPitch 4, and two
  // RGBA64 pixels make dstPitch 16. For a planar member dstPitch is the row length of one plane.
  int width, height, srcPitch, dstPitch;
  // Luma rows first, then chroma, all at srcPitch. A 2x2 4:2:0 block at pitch 2 takes 3 rows, 6
  // bytes; a 2x1 4:4:4 frame at pitch 4 has one row each of Y, U and V, 12 bytes.
  std::vector<uint8_t> source;
  // A planar member has three planes of height * dstPitch bytes one after another: 4x2 at pitch 4
  // makes 24 bytes. Their order is that of the pixel type, so BGRA32 puts blue first.
  std::vector<uint8_t> destination;  // every row at dstPitch, slack included

  // Looks the row up by range, so a code that no row names yields BT.709 instead of an error.
  Matrix matrix() const { return matrixForCode(code); }
};

inline const std::vector<ColorspaceExample>& colorspaceExamples() {
  // The lambda runs once, on the first call, and lets several examples share one named input. Each
  // example holds its own copy of the bytes, and the returned reference stays valid between calls.
  static const std::vector<ColorspaceExample> examples = [] {
    // A 2x2 block: luma 16, 235 over 128, 200, chroma U 90, V 240.
    const std::vector<uint8_t> block = {16, 235, 128, 200, 90, 240};
    // Two 4:4:4 pixels: Y 113, 200; U 8, 64; V 53, 200.
    const std::vector<uint8_t> example8 = {0x71, 0xC8, 0x08, 0x40, 0x35, 0xC8};
    // Little-endian 16-bit samples: Y 24576, 60160; U 32768, 16384; V 32768, 49152. The first
    // pixel has zero chroma, so its channels are all (24576 - 4096) * 1.168932 = 23939.7,
    // truncated to 23939, bytes 0x83 0x5D.
    const std::vector<uint8_t> example16 = {0x00, 0x60, 0x00, 0xEB, 0x00, 0x80, 0x00, 0x40, 0x00, 0x80, 0x00, 0xC0};
    // A 4x2 frame, 4:2:0: rows 16 235 128 128 / 0 255 100 200, chroma 128 128 64 200.
    const std::vector<uint8_t> nv12 = {16, 235, 128, 128, 0, 255, 100, 200, 128, 128, 64, 200};
    // Luma 4096, 60160 over 32768, 51200; U 23040, V 61440.
    const std::vector<uint8_t> p016 = {0x00, 0x10, 0x00, 0xEB, 0x00, 0x80, 0x00, 0xC8, 0x00, 0x5A, 0x00, 0xF0};
    // Y 113, U 8, V 53 in every pixel.
    const std::vector<uint8_t> grey444 = {113, 113, 8, 8, 53, 53};
    // The exact green sum is almost 180: 112.945 from luma, 26.174 from U and 40.881 from V.
    // Truncation turns the last rounding step into a whole code value, so the fused 4:4:4 order
    // gives 179 and the separate V addition of 4:2:0 gives 180.
    const std::vector<uint8_t> grey420 = {113, 113, 113, 113, 8, 53};
    // Y' 219 and 220 with zero chroma: channels 255.996 and 257.165.
    const std::vector<uint8_t> nearByte = {0xDB, 0x10, 0xDC, 0x10, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
    // Where sample and channel widths differ, 8-bit results fill the high byte of a 64-bit pixel's
    // channels (179 becomes 0x00 0xB3) and 16-bit results keep only their high byte (0x5D83
    // becomes 0x5D). In "high byte of 16 bits", 255.996 must truncate to 255, high byte 0;
    // rounding it to 256 would give 1.
    return std::vector<ColorspaceExample>{
        {"published block", kExportedMember.name, kBt709Code, 2, 2, 2, 8, block,
         {0xCD, 0x00, 0x00, 0xFF, 0xFF, 0xCA, 0xAC, 0xFF, 0xFF, 0x4D, 0x30, 0xFF, 0xFF, 0xA1, 0x84, 0xFF}},
        {"published block", "YuvToRgbKernel<uchar2, BGRA32, uint2>", kBt709Code, 2, 2, 2, 8, block,
         {0x00, 0x00, 0xCD, 0xFF, 0xAC, 0xCA, 0xFF, 0xFF, 0x30, 0x4D, 0xFF, 0xFF, 0x84, 0xA1, 0xFF, 0xFF}},
        {"A", "Yuv444ToRgbKernel<uchar2, RGBA32, uint2>", kBt709Code, 2, 1, 2, 8, example8,
         {0x00, 0xB3, 0x00, 0xFF, 0xFF, 0xBC, 0x4B, 0xFF}},
        {"A", "Yuv444ToRgbKernel<uchar2, BGRA32, uint2>", kBt709Code, 2, 1, 2, 8, example8,
         {0x00, 0xB3, 0x00, 0xFF, 0x4B, 0xBC, 0xFF, 0xFF}},
        {"A", "Yuv444ToRgbKernel<uchar2, RGBA64, ulonglong2>", kBt709Code, 2, 1, 2, 16, example8,
         {0x00, 0x00, 0x00, 0xB3, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xBC, 0x00, 0x4B, 0xFF, 0xFF}},
        {"A", "Yuv444ToRgbKernel<uchar2, BGRA64, ulonglong2>", kBt709Code, 2, 1, 2, 16, example8,
         {0x00, 0x00, 0x00, 0xB3, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x4B, 0x00, 0xBC, 0x00, 0xFF, 0xFF, 0xFF}},
        {"B", "Yuv444ToRgbKernel<ushort2, RGBA64, ulonglong2>", kBt2020Code, 2, 1, 4, 16, example16,
         {0x83, 0x5D, 0x83, 0x5D, 0x83, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0xE1, 0x3E, 0x73, 0xFF, 0xFF}},
        {"B", "Yuv444ToRgbKernel<ushort2, BGRA64, ulonglong2>", kBt2020Code, 2, 1, 4, 16, example16,
         {0x83, 0x5D, 0x83, 0x5D, 0x83, 0x5D, 0xFF, 0xFF, 0x3E, 0x73, 0x90, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"B", "Yuv444ToRgbKernel<ushort2, RGBA32, uint2>", kBt2020Code, 2, 1, 4, 8, example16,
         {0x5D, 0x5D, 0x5D, 0xFF, 0xFF, 0xE1, 0x73, 0xFF}},
        {"B", "Yuv444ToRgbKernel<ushort2, BGRA32, uint2>", kBt2020Code, 2, 1, 4, 8, example16,
         {0x5D, 0x5D, 0x5D, 0xFF, 0x73, 0xE1, 0xFF, 0xFF}},
        {"planar 1", "YuvToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709Code, 4, 2, 4, 4, nv12,
         {0, 255, 255, 255, 0, 255, 229, 255, 0, 255, 105, 105, 0, 255, 72, 188, 0, 255, 0, 0, 0, 255, 0, 75}},
        {"planar 1", "YuvToRgbPlanarKernel<uchar2, BGRA32, uchar2>", kBt709Code, 4, 2, 4, 4, nv12,
         {0, 255, 0, 0, 0, 255, 0, 75, 0, 255, 105, 105, 0, 255, 72, 188, 0, 255, 255, 255, 0, 255, 229, 255}},
        {"16-bit 4:2:0 block", "YuvToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020Code, 2, 2, 4, 2, p016,
         {0xC1, 0xFF, 0xFF, 0xFF, 0x00, 0xBC, 0x3F, 0x93, 0x00, 0xAC, 0x2F, 0x83}},
        {"16-bit 4:2:0 block", "YuvToRgbPlanarKernel<ushort2, BGRA32, uchar2>", kBt2020Code, 2, 2, 4, 2, p016,
         {0x00, 0xAC, 0x2F, 0x83, 0x00, 0xBC, 0x3F, 0x93, 0xC1, 0xFF, 0xFF, 0xFF}},
        {"A planar", "Yuv444ToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709Code, 2, 1, 2, 2, example8,
         {0x00, 0xFF, 0xB3, 0xBC, 0x00, 0x4B}},
        {"A planar", "Yuv444ToRgbPlanarKernel<uchar2, BGRA32, uchar2>", kBt709Code, 2, 1, 2, 2, example8,
         {0x00, 0x4B, 0xB3, 0xBC, 0x00, 0xFF}},
        {"planar 2", "Yuv444ToRgbPlanarKernel<ushort2, BGRA32, uchar2>", kBt2020Code, 2, 1, 4, 2, example16,
         {0x5D, 0x73, 0x5D, 0xE1, 0x5D, 0xFF}},
        {"planar 2", "Yuv444ToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020Code, 2, 1, 4, 2, example16,
         {0x5D, 0xFF, 0x5D, 0xE1, 0x5D, 0x73}},
        {"high byte of 16 bits", "Yuv444ToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020Code, 2, 1, 4, 2, nearByte,
         {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
        {"fused V term: G 179", "Yuv444ToRgbKernel<uchar2, RGBA32, uint2>", kBt709Code, 2, 1, 2, 8, grey444,
         {0x00, 0xB3, 0x00, 0xFF, 0x00, 0xB3, 0x00, 0xFF}},
        {"fused V term: G 179", "Yuv444ToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709Code, 2, 1, 2, 2, grey444,
         {0x00, 0x00, 0xB3, 0xB3, 0x00, 0x00}},
        {"separate V term: G 180", kExportedMember.name, kBt709Code, 2, 2, 2, 8, grey420,
         {0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF}},
        {"separate V term: G 180", "YuvToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709Code, 2, 2, 2, 2, grey420,
         {0x00, 0x00, 0x00, 0x00, 0xB4, 0xB4, 0xB4, 0xB4, 0x00, 0x00, 0x00, 0x00}},
    };
  }();
  return examples;
}

// One batched resize: the frames of a stack lie back to back, srcFrameBytes() apart in the source
// and dstFrameBytes() apart in the destination.
struct ResizeExample {
  const char* what;
  Geometry geometry;
  std::vector<uint8_t> source;       // the whole stack
  std::vector<uint8_t> destination;  // the whole stack
};

// Two 4x4 frames (luma 0..15 row by row, chroma 100..107; frame 1 adds 16).
inline std::vector<uint8_t> twoNumberedFrames(const Geometry& g) {
  // Only the pitch and frame size come from `g`; the loops below assume two 4x4 frames. Another
  // srcHeight would part the 6-row step from srcFrameBytes(). Bytes past column 3 stay zero as
  // pitch slack.
  std::vector<uint8_t> stack(g.srcFrameBytes() * 2, 0);
  // Rows 0 to 3 are luma, rows 4 and 5 chroma. Frame 1, row 5, column 1 gets 16 + 104 + 1 = 121;
  // the largest value is 123, so the cast loses nothing.
  for (int32_t b = 0; b < 2; ++b)
    for (int32_t row = 0; row < 6; ++row)
      for (int32_t column = 0; column < 4; ++column)
        stack[(6 * b + row) * g.srcPitch + column] =
            static_cast<uint8_t>(16 * b + (row < 4 ? 4 * row : 100 + 4 * (row - 4)) + column);
  return stack;
}

// A 2x2 frame of samples 10 20 / 30 40, chroma 50 60.
inline std::vector<uint8_t> smallFrame(const Geometry& g) {
  std::vector<uint8_t> stack(g.srcFrameBytes(), 0);
  // The third row is the single U, V pair that serves the whole 2x2 block.
  const uint8_t samples[3][2] = {{10, 20}, {30, 40}, {50, 60}};
  for (int row = 0; row < 3; ++row) std::copy_n(samples[row], 2, &stack[row * g.srcPitch]);
  return stack;
}

// The source pitch is 32, the texture alignment.
inline const std::vector<ResizeExample>& resizeExamples() {
  // Scale 2 picks source columns and rows 0 and 2, hence 0, 2, 8, 10. Chroma row 2 maps to source
  // row 4, pair 0: 100, 101. Frame 1 must read its own samples, each 16 higher.
  const Geometry reduce{4, 4, 32, 2, 2, 2, 2};
  // Scale 0.5 maps positions 0 to 3 to 0, 0, 1, 1, so each luma sample fills a 2x2 block. Chroma
  // rows 4 and 5 map to 2 and 2.5, both source row 2, whose one pair is repeated throughout.
  const Geometry enlarge{2, 2, 32, 4, 4, 4, 1};
  // Each geometry goes both into the example and to the function that builds its source, so the
  // stack's pitch cannot differ from the one the resize is given.
  static const std::vector<ResizeExample> examples = {
      {"two frames reduced", reduce, twoNumberedFrames(reduce), {0, 2, 8, 10, 100, 101, 16, 18, 24, 26, 116, 117}},
      {"a frame enlarged", enlarge, smallFrame(enlarge),
       {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40, 50, 60, 50, 60, 50, 60, 50, 60}},
  };
  return examples;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_WORKED_EXAMPLES_H
