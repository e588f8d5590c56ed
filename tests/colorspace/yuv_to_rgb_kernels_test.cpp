// The 4:4:4 packed family and both planar families: worked examples as exact
// bytes, then whole frames against the plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"

namespace {

using plimvard::test::alignUp;
using plimvard::test::colorspaceMember;
using plimvard::test::convertWith;
using plimvard::test::DeviceBuffer;
using plimvard::test::Layout;
using plimvard::test::Matrix;
using plimvard::test::Output;
using plimvard::test::randomBytes;
using plimvard::test::referenceDestination;
using plimvard::test::Sampling;
using plimvard::test::sameBytes;
using Member = plimvard::test::ColorspaceMember;

const Matrix kBt709 = plimvard::test::bt709();
const Matrix kBt2020 = plimvard::test::bt2020();

// The YUV-to-RGB members that no export launches; the 4:2:0 packed family is
// the conversion suite's.
const std::vector<Member> kMembers = plimvard::test::colorspaceMembers(
    [](const Member& m) { return !m.toYuv() && !plimvard::test::isNv12Family(m); });

// --- Runs ------------------------------------------------------------------

// A destination allocation, guards included, for naming a differing byte.
Layout destinationLayout(const Member& m, int width, int height, int dstPitch) {
  // Comparison offsets count from the start of the allocation, so the image layout is moved behind
  // the leading guard of kGuard bytes. Without that shift a differing byte would be reported
  // against the wrong pixel.
  const Layout image = m.output == Output::kPacked
                           ? plimvard::test::packedPixels(width, height, static_cast<size_t>(dstPitch),
                                                          static_cast<size_t>(m.pixels.bytes), m.pixels.bgr)
                           : plimvard::test::planarPixels(width, height, static_cast<size_t>(dstPitch), m.pixels.bgr);
  return image.guarded(DeviceBuffer::kGuard);
}

struct Frame {
  int width, height, srcPitch, dstPitch;
  std::vector<uint8_t> source;
};

// Random samples, slack bytes included, with slack at the end of every row.
Frame randomFrame(const Member& m, int width, int height, uint32_t seed) {
  // Five 16-bit samples take 10 bytes, rounded up to 12, plus 4, which gives a pitch of 16. The
  // extra 4 bytes keep the pitch above zero even for the 0x0 frame.
  Frame f{width, height, alignUp(width * m.samples.bytes, 4) + 4, 0, {}};
  // Five 4-byte pixels take 20 bytes, rounded up to 32, plus 16, which gives 48; a planar row of
  // five gives 6 plus 4, so 10. The roundings equal the size of a ulonglong2 (16 bytes) and of a
  // uchar2 (2 bytes), the widest destination types of the packed and planar members in the
  // examples below.
  f.dstPitch = m.output == Output::kPacked ? alignUp(width * m.pixels.bytes, 16) + 16 : alignUp(width, 2) + 4;
  f.source = randomBytes(static_cast<size_t>(m.sourceRows(height)) * f.srcPitch, seed);
  return f;
}

class YuvToRgbKernelsTest : public ::testing::Test {
 protected:
  // The runtime holds an error until somebody reads it, so one left by an earlier test is dropped
  // here.
  void SetUp() override { cudaGetLastError(); }
};

// The matrix is held by reference and must outlive the example, as the namespace-scope constants
// do. Both pitches are in bytes, and the expected destination is written without guards.
struct Example {
  const char* what;
  const char* member;
  const Matrix& matrix;
  int width, height, srcPitch, dstPitch;
  std::vector<uint8_t> source;
  std::vector<uint8_t> destination;
};

TEST_F(YuvToRgbKernelsTest, WorkedExamplesGiveExactBytes) {
  // One row per component at pitch 2: Y 113 and 200, U 8 and 64, V 53 and 200. The second pixel
  // gives 255, 188, 75.
  const std::vector<uint8_t> example8 = {0x71, 0xC8, 0x08, 0x40, 0x35, 0xC8};
  // Little-endian samples: Y 0x6000 and 0xEB00, U 0x8000 and 0x4000, V 0x8000 and 0xC000. Neutral
  // chroma makes the first pixel grey, 0x5D83 in all three channels.
  const std::vector<uint8_t> example16 = {0x00, 0x60, 0x00, 0xEB, 0x00, 0x80, 0x00, 0x40, 0x00, 0x80, 0x00, 0xC0};
  // Two luma rows of four, then the U,V pairs (128,128) and (64,200), each shared by a 2x2 block.
  // The last pixel has Y 200, U 64, V 200 like the second pixel of example8, and so ends in the
  // same 188 and 75.
  const std::vector<uint8_t> nv12 = {16, 235, 128, 128, 0, 255, 100, 200, 128, 128, 64, 200};
  // Luma 4096, 60160 over 32768, 51200; U 23040, V 61440.
  const std::vector<uint8_t> p016 = {0x00, 0x10, 0x00, 0xEB, 0x00, 0x80, 0x00, 0xC8, 0x00, 0x5A, 0x00, 0xF0};
  // Y 113, U 8, V 53 in every pixel.
  const std::vector<uint8_t> grey444 = {113, 113, 8, 8, 53, 53};
  // The samples of grey444 in the 4:2:0 arrangement, so that the differing G, 179 there and 180
  // here, comes from the arithmetic and not from the input.
  const std::vector<uint8_t> grey420 = {113, 113, 113, 113, 8, 53};
  // Y' 219 and 220 with zero chroma: channels 255.996 and 257.165.
  const std::vector<uint8_t> nearByte = {0xDB, 0x10, 0xDC, 0x10, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
  // Planar destinations list all of plane 0, then 1, then 2, and BGRA members put blue in plane 0.
  // Eight-bit results widened to 64-bit pixels sit in the high byte, so 0xB3 is stored as 00 B3.
  // Sixteen-bit results narrowed to 8 bits keep the high byte: in the nearByte case 255 is 0x00FF
  // and gives 0x00, while 257 is 0x0101 and gives 0x01, where saturating to a byte would give 255
  // for both.
  const Example examples[] = {
      {"A", "Yuv444ToRgbKernel<uchar2, RGBA32, uint2>", kBt709, 2, 1, 2, 8, example8,
       {0x00, 0xB3, 0x00, 0xFF, 0xFF, 0xBC, 0x4B, 0xFF}},
      {"A", "Yuv444ToRgbKernel<uchar2, BGRA32, uint2>", kBt709, 2, 1, 2, 8, example8,
       {0x00, 0xB3, 0x00, 0xFF, 0x4B, 0xBC, 0xFF, 0xFF}},
      {"A", "Yuv444ToRgbKernel<uchar2, RGBA64, ulonglong2>", kBt709, 2, 1, 2, 16, example8,
       {0x00, 0x00, 0x00, 0xB3, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xBC, 0x00, 0x4B, 0xFF, 0xFF}},
      {"A", "Yuv444ToRgbKernel<uchar2, BGRA64, ulonglong2>", kBt709, 2, 1, 2, 16, example8,
       {0x00, 0x00, 0x00, 0xB3, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x4B, 0x00, 0xBC, 0x00, 0xFF, 0xFF, 0xFF}},
      {"B", "Yuv444ToRgbKernel<ushort2, RGBA64, ulonglong2>", kBt2020, 2, 1, 4, 16, example16,
       {0x83, 0x5D, 0x83, 0x5D, 0x83, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0xE1, 0x3E, 0x73, 0xFF, 0xFF}},
      {"B", "Yuv444ToRgbKernel<ushort2, BGRA64, ulonglong2>", kBt2020, 2, 1, 4, 16, example16,
       {0x83, 0x5D, 0x83, 0x5D, 0x83, 0x5D, 0xFF, 0xFF, 0x3E, 0x73, 0x90, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"B", "Yuv444ToRgbKernel<ushort2, RGBA32, uint2>", kBt2020, 2, 1, 4, 8, example16,
       {0x5D, 0x5D, 0x5D, 0xFF, 0xFF, 0xE1, 0x73, 0xFF}},
      {"B", "Yuv444ToRgbKernel<ushort2, BGRA32, uint2>", kBt2020, 2, 1, 4, 8, example16,
       {0x5D, 0x5D, 0x5D, 0xFF, 0x73, 0xE1, 0xFF, 0xFF}},
      {"planar 1", "YuvToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709, 4, 2, 4, 4, nv12,
       {0, 255, 255, 255, 0, 255, 229, 255, 0, 255, 105, 105, 0, 255, 72, 188, 0, 255, 0, 0, 0, 255, 0, 75}},
      {"planar 1", "YuvToRgbPlanarKernel<uchar2, BGRA32, uchar2>", kBt709, 4, 2, 4, 4, nv12,
       {0, 255, 0, 0, 0, 255, 0, 75, 0, 255, 105, 105, 0, 255, 72, 188, 0, 255, 255, 255, 0, 255, 229, 255}},
      {"16-bit 4:2:0 block", "YuvToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020, 2, 2, 4, 2, p016,
       {0xC1, 0xFF, 0xFF, 0xFF, 0x00, 0xBC, 0x3F, 0x93, 0x00, 0xAC, 0x2F, 0x83}},
      {"16-bit 4:2:0 block", "YuvToRgbPlanarKernel<ushort2, BGRA32, uchar2>", kBt2020, 2, 2, 4, 2, p016,
       {0x00, 0xAC, 0x2F, 0x83, 0x00, 0xBC, 0x3F, 0x93, 0xC1, 0xFF, 0xFF, 0xFF}},
      {"A planar", "Yuv444ToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709, 2, 1, 2, 2, example8,
       {0x00, 0xFF, 0xB3, 0xBC, 0x00, 0x4B}},
      {"A planar", "Yuv444ToRgbPlanarKernel<uchar2, BGRA32, uchar2>", kBt709, 2, 1, 2, 2, example8,
       {0x00, 0x4B, 0xB3, 0xBC, 0x00, 0xFF}},
      {"planar 2", "Yuv444ToRgbPlanarKernel<ushort2, BGRA32, uchar2>", kBt2020, 2, 1, 4, 2, example16,
       {0x5D, 0x73, 0x5D, 0xE1, 0x5D, 0xFF}},
      {"planar 2", "Yuv444ToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020, 2, 1, 4, 2, example16,
       {0x5D, 0xFF, 0x5D, 0xE1, 0x5D, 0x73}},
      {"high byte of 16 bits", "Yuv444ToRgbPlanarKernel<ushort2, RGBA32, uchar2>", kBt2020, 2, 1, 4, 2, nearByte,
       {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {"fused V term: G 179", "Yuv444ToRgbKernel<uchar2, RGBA32, uint2>", kBt709, 2, 1, 2, 8, grey444,
       {0x00, 0xB3, 0x00, 0xFF, 0x00, 0xB3, 0x00, 0xFF}},
      {"fused V term: G 179", "Yuv444ToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709, 2, 1, 2, 2, grey444,
       {0x00, 0x00, 0xB3, 0xB3, 0x00, 0x00}},
      {"separate V term: G 180", "YuvToRgbKernel<uchar2, RGBA32, uint2>", kBt709, 2, 2, 2, 8, grey420,
       {0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF, 0x00, 0xB4, 0x00, 0xFF}},
      {"separate V term: G 180", "YuvToRgbPlanarKernel<uchar2, RGBA32, uchar2>", kBt709, 2, 2, 2, 2, grey420,
       {0x00, 0x00, 0x00, 0x00, 0xB4, 0xB4, 0xB4, 0xB4, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(std::string(e.what) + ": " + e.member);
    const Member& m = colorspaceMember(e.member);
    // Checks the table entry itself before it is compared. A planar destination has three planes
    // of rows, so "planar 1" at height 2 and pitch 4 needs 6 times 4, or 24 bytes.
    ASSERT_EQ(e.destination.size(), static_cast<size_t>(m.destinationRows(e.height)) * e.dstPitch);
    // The expected bytes are wrapped in guards too, so a write before or after the image also
    // counts as a difference.
    EXPECT_TRUE(sameBytes(convertWith(m, e.matrix, e.source, e.srcPitch, e.dstPitch, e.width, e.height),
                          DeviceBuffer::withGuards(e.destination), destinationLayout(m, e.width, e.height, e.dstPitch)));
  }
}

// Every entry non-zero, so that a swapped or dropped term shows.
const Matrix kDense = {1.1f, 0.37f, 1.61f, 1.2f, -0.31f, -0.52f, 0.9f, 2.05f, 0.23f};

struct Size {
  int width, height;
};
// Odd widths and heights, and sizes with nothing to convert.
const Size kSizes[] = {{2, 1}, {2, 2}, {5, 3}, {8, 6}, {33, 7}, {1, 4}, {6, 1}, {0, 0}};

// The reference receives the same source bytes and pitches as the kernel, and whole allocations
// are compared, so row slack and unpaired columns or rows are checked along with the pixels.
TEST_F(YuvToRgbKernelsTest, WholeFramesMatchTheReference) {
  const struct {
    const char* name;
    const Matrix& matrix;
  } matrices[] = {{"BT.709", kBt709}, {"BT.2020", kBt2020}, {"dense", kDense}};
  // Three matrices and eight sizes use 24 seeds per member, so the first member runs on seeds 1 to
  // 24 and the second on 25 to 48. The sequence is fixed, which makes a failure repeatable.
  uint32_t seed = 1;
  for (const Member& m : kMembers)
    for (const auto& [matrixName, matrix] : matrices)
      for (const Size& size : kSizes) {
        SCOPED_TRACE(::testing::Message() << m.name << " " << size.width << "x" << size.height << " " << matrixName);
        const Frame f = randomFrame(m, size.width, size.height, seed++);
        EXPECT_TRUE(sameBytes(convertWith(m, matrix, f.source, f.srcPitch, f.dstPitch, f.width, f.height),
                              DeviceBuffer::withGuards(referenceDestination(m, matrix, f.source, f.srcPitch,
                                                                            f.dstPitch, f.width, f.height)),
                              destinationLayout(m, f.width, f.height, f.dstPitch)));
      }
}

// Swaps channels 0 and 2 of every converted pixel, or planes 0 and 2.
std::vector<uint8_t> exchangeRedAndBlue(const Member& m, std::vector<uint8_t> image, const Frame& f) {
  // The image comes from convertWith with its leading guard still in front.
  const size_t base = DeviceBuffer::kGuard;
  // 4:2:0 members convert rows in pairs, so height 5 leaves row 4 unconverted, while 4:4:4 members
  // convert it. Unconverted bytes must stay where they are, because the sibling image holds them
  // unexchanged.
  const int rows = m.sampling == Sampling::k420 ? f.height / 2 * 2 : f.height;
  // Planes are spaced by the full height, not by the converted rows: at height 5 and pitch 14
  // plane 2 starts 140 bytes after plane 0.
  const size_t plane = static_cast<size_t>(f.height) * f.dstPitch;
  // A pixel has four equal channels, so this is 1 byte for 4-byte pixels and 2 for 8-byte ones.
  const int channelBytes = m.pixels.bytes / 4;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < f.width / 2 * 2; ++column) {
      const size_t at = base + row * static_cast<size_t>(f.dstPitch);
      if (m.output == Output::kPlanar) {
        std::swap(image[at + column], image[at + 2 * plane + column]);
        continue;
      }
      const size_t pixel = at + column * static_cast<size_t>(m.pixels.bytes);
      // Moves whole channels, so the two bytes of a 16-bit channel keep their order. The ranges
      // are one channel apart and cannot overlap.
      std::swap_ranges(image.begin() + pixel, image.begin() + pixel + channelBytes,
                       image.begin() + pixel + 2 * channelBytes);
    }
  return image;
}

TEST_F(YuvToRgbKernelsTest, BgraMembersExchangeChannelsZeroAndTwo) {
  for (const Member& rgba : kMembers) {
    // BGRA members are reached as siblings of the RGBA ones.
    if (rgba.pixels.bgr) continue;
    std::string siblingName = rgba.name;
    // The name must contain "RGBA"; otherwise find returns npos and replace throws. Only the first
    // occurrence changes, which turns RGBA32 into BGRA32 and leaves the other type names alone.
    siblingName.replace(siblingName.find("RGBA"), 4, "BGRA");
    const Member& bgra = colorspaceMember(siblingName);
    SCOPED_TRACE(rgba.name);
    // Width and height are both odd, so the exchange also has to respect the unconverted edge. The
    // sibling reads the same frame with the same pitches.
    const Frame f = randomFrame(rgba, 9, 5, 77);
    const std::vector<uint8_t> image = convertWith(rgba, kDense, f.source, f.srcPitch, f.dstPitch, f.width, f.height);
    const std::vector<uint8_t> sibling = convertWith(bgra, kDense, f.source, f.srcPitch, f.dstPitch, f.width, f.height);
    // Were the two images equal, the exchange below could pass without showing any difference in
    // channel order.
    EXPECT_FALSE(sameBytes(image, sibling));
    EXPECT_TRUE(sameBytes(exchangeRedAndBlue(rgba, image, f), sibling, destinationLayout(bgra, f.width, f.height, f.dstPitch)));
  }
}

}  // namespace
