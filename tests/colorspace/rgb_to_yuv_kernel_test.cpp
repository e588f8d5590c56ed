// RgbToYuvKernel: BGRA64 pixels to a 16-bit semi-planar 4:2:0 frame through
// matRgb2Yuv. Exact vectors, saturation, then whole frames against the plain
// reference.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/rgb_to_yuv_reference.h"

namespace {

// The one row handed to both convert() and referenceFrame(), so kernel and reference cannot be set
// to different members.
const plimvard::test::ColorspaceMember& kMember =
    plimvard::test::colorspaceMember("RgbToYuvKernel<ushort2, BGRA64, ulonglong2>");

using plimvard::test::alignUp;
using plimvard::test::DeviceBuffer;
using plimvard::test::Layout;
using plimvard::test::Matrix;
using plimvard::test::pixelAt;
using plimvard::test::putPixel;
using plimvard::test::putSample;
using plimvard::test::randomBytes;
using plimvard::test::Rgb;
using plimvard::test::sameBytes;

// The result carries no guards: callers wrap it with withGuards() before comparing it with what
// convert() returns.
std::vector<uint8_t> referenceFrame(const Matrix& n, const std::vector<uint8_t>& image, int srcPitch, int dstPitch,
                                    int width, int height) {
  return plimvard::test::referenceDestination(kMember, n, image, srcPitch, dstPitch, width, height);
}

std::vector<uint8_t> convert(const Matrix& n, const std::vector<uint8_t>& image, int srcPitch, int dstPitch,
                             int width, int height) {
  return plimvard::test::convertWith(kMember, n, image, srcPitch, dstPitch, width, height);
}

// A destination allocation, guards included: 16-bit samples, for naming a differing byte.
Layout frameLayout(int width, int height, int dstPitch) {
  return plimvard::test::nv12Frames(width, height, static_cast<size_t>(dstPitch), 2).guarded(DeviceBuffer::kGuard);
}

// One 2x2 block, each pixel given in row order; alpha 0xFFFF.
std::vector<uint8_t> blockImage(const Rgb (&pixels)[4]) {
  // Four pixels of 8 bytes in two rows of pitch 16; i % 2 is the column and i / 2 the row.
  std::vector<uint8_t> image(32);
  for (int i = 0; i < 4; ++i) putPixel(image, 16, i % 2, i / 2, pixels[i], 0xFFFF);
  return image;
}

// Luma of rows 0 and 1, then U and V, as the destination holds them.
std::vector<uint8_t> blockFrame(const uint32_t (&luma)[4], uint32_t u, uint32_t v) {
  // Two luma rows of pitch 4 fill bytes 0 to 7, and the single U, V pair follows at 8 and 10.
  std::vector<uint8_t> frame(12);
  for (int i = 0; i < 4; ++i) putSample(frame, 2 * i, luma[i]);
  putSample(frame, 8, u);
  putSample(frame, 10, v);
  return frame;
}

class RgbToYuvKernelTest : public ::testing::Test {
 protected:
  // Reading the last error also clears it, so one left by an earlier test cannot show up in this
  // one.
  void SetUp() override { cudaGetLastError(); }
};

TEST_F(RgbToYuvKernelTest, LumaFusesRAndBAfterTheRoundedGProduct) {
  // 0.299, 0.587, 0.114 to single precision; U and V rows zero.
  const Matrix n = plimvard::test::matrixFromBits({0x3E991687, 0x3F1645A2, 0x3DE978D5, 0, 0, 0, 0, 0, 0});
  // Three rounded products added left to right would give 43923 and 37870;
  // rounding only the R or only the B product would give 28235 and 52896.
  const Rgb pixels[4] = {{49310, 38933, 19567}, {56261, 18484, 53525}, {30023, 17751, 41599}, {44409, 50173, 53247}};
  // The sums lie within thousandths of an integer and the fraction is dropped, so the order of
  // rounding decides the sample. For the first pixel 14743.690 + 22853.671 + 2230.638 + 4096 is
  // about 43923.999, which becomes 43924 only when rounded up on the way.
  EXPECT_TRUE(sameBytes(convert(n, blockImage(pixels), 16, 4, 2, 2),
                        DeviceBuffer::withGuards(blockFrame({43924, 37869, 28234, 52895}, 32768, 32768)), frameLayout(2, 2, 4)));
}

TEST_F(RgbToYuvKernelTest, ChromaComesFromTheMeanRoundedDown) {
  // U = mean R, V = mean B.
  const Matrix n = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  // R adds up to 7 and B to 11, so the means 1.75 and 2.75 must become 1 and 2; rounding to
  // nearest would give 2 and 3. The luma row is zero, which leaves its offset 4096.
  const Rgb pixels[4] = {{1, 9, 3}, {2, 9, 3}, {2, 9, 3}, {2, 9, 2}};
  EXPECT_TRUE(sameBytes(convert(n, blockImage(pixels), 16, 4, 2, 2),
                        DeviceBuffer::withGuards(blockFrame({4096, 4096, 4096, 4096}, 32768 + 1, 32768 + 2)), frameLayout(2, 2, 4)));
}

TEST_F(RgbToYuvKernelTest, ResultsSaturateAtBothEnds) {
  // Matrix rows are Y, U, V and columns R, G, B. Offsets are added before clamping: 65535 + 4096 =
  // 69631 for Y, 65535 + 32768 = 98303 for U, -65535 + 32768 = -32767 for V. In the last case
  // 61440 + 4096 = 65536, whose low 16 bits are zero, so a store without a clamp would show.
  const struct {
    const char* what;
    Matrix n;
    Rgb pixel;
    uint32_t y, u, v;
  } cases[] = {
      {"69631 and 98303 store 65535, -32767 stores 0", {1, 0, 0, 1, 0, 0, -1, 0, 0}, {65535, 0, 0}, 65535, 65535, 0},
      {"-5904 stores 0", {-1, 0, 0, 0, 0, 0, 0, 0, 0}, {10000, 0, 0}, 0, 32768, 32768},
      {"65536 stores 65535, not 0", {0, 0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 61440}, 65535, 32768, 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Four equal pixels make the block mean equal to the pixel, so one colour fixes luma and
    // chroma alike.
    EXPECT_TRUE(sameBytes(convert(c.n, blockImage({c.pixel, c.pixel, c.pixel, c.pixel}), 16, 4, 2, 2),
                          DeviceBuffer::withGuards(blockFrame({c.y, c.y, c.y, c.y}, c.u, c.v)), frameLayout(2, 2, 4)));
  }
}

struct Image {
  int width, height, srcPitch, dstPitch;
  std::vector<uint8_t> pixels;
};

// Random pixels, with slack at the end of every source and destination row.
Image randomImage(int width, int height, uint32_t seed) {
  // The added 16 and 4 bytes leave slack even where the row is already aligned. Width 7 gives 56,
  // aligned to 64, plus 16 = 80 for the source, and 14, aligned to 16, plus 4 = 20 for the
  // destination.
  const int srcPitch = alignUp(width * 8, 16) + 16;
  return {width, height, srcPitch, alignUp(width * 2, 4) + 4,
          randomBytes(static_cast<size_t>(height) * srcPitch, seed)};
}

struct Size {
  int width, height;
};
// Odd widths and heights, and sizes with nothing to convert.
const Size kSizes[] = {{2, 2}, {7, 5}, {9, 2}, {16, 3}, {4, 7}, {1, 4}, {6, 1}, {0, 0}};

TEST_F(RgbToYuvKernelTest, ZeroMatrixGivesBlackAndZeroChroma) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    const Image image = randomImage(size.width, size.height, 5);
    // Starts as fill everywhere, so slack, an odd last column or row, and whole frames too small
    // for a 2x2 block must come back untouched.
    std::vector<uint8_t> expected(static_cast<size_t>(size.height + size.height / 2) * image.dstPitch,
                                  DeviceBuffer::kFill);
    // Halving and doubling rounds down to whole blocks: 7x5 converts 6x4 pixels, and 1x4 or 6x1
    // none.
    for (int y = 0; y < size.height / 2 * 2; ++y)
      for (int x = 0; x < size.width / 2 * 2; ++x) {
        putSample(expected, static_cast<size_t>(y) * image.dstPitch + 2 * x, 4096);
        // Chroma starts after all size.height luma rows, the odd one included: row 5 for 7x5. Rows
        // y and y + 1 write the same chroma row, and x runs over U and V in turn.
        putSample(expected, static_cast<size_t>(size.height + y / 2) * image.dstPitch + 2 * x, 32768);
      }
    EXPECT_TRUE(sameBytes(convert(Matrix{}, image.pixels, image.srcPitch, image.dstPitch, size.width, size.height),
                          DeviceBuffer::withGuards(expected), frameLayout(size.width, size.height, image.dstPitch)));
  }
}

// Mixed signs and sums above one, so that both saturations occur.
const Matrix kDense = {0.299f, 0.587f, 0.114f, -0.17f, -0.33f, 0.5f, 0.9f, -0.42f, 0.48f};

TEST_F(RgbToYuvKernelTest, WholeFramesMatchTheReference) {
  uint32_t seed = 11;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    // A new seed for each size, so the frames do not repeat the same leading pixels.
    const Image image = randomImage(size.width, size.height, seed++);
    EXPECT_TRUE(sameBytes(convert(kDense, image.pixels, image.srcPitch, image.dstPitch, size.width, size.height),
                          DeviceBuffer::withGuards(referenceFrame(kDense, image.pixels, image.srcPitch,
                                                                  image.dstPitch, size.width, size.height)),
                          frameLayout(size.width, size.height, image.dstPitch)));
  }
}

TEST_F(RgbToYuvKernelTest, AlphaHasNoInfluence) {
  const Image image = randomImage(7, 5, 23);
  // A copy, so the slack bytes and colours stay equal and alpha alone can differ.
  std::vector<uint8_t> otherAlpha = image.pixels;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      putPixel(otherAlpha, image.srcPitch, x, y, pixelAt(image.pixels, image.srcPitch, x, y),
               static_cast<uint32_t>(x * 7919 + y * 104729) & 0xFFFF);
  // Were the alphas unchanged, the comparison below would hold for any kernel.
  ASSERT_NE(otherAlpha, image.pixels);
  EXPECT_TRUE(sameBytes(convert(kDense, otherAlpha, image.srcPitch, image.dstPitch, image.width, image.height),
                        convert(kDense, image.pixels, image.srcPitch, image.dstPitch, image.width, image.height),
                        frameLayout(image.width, image.height, image.dstPitch)));
}

}  // namespace
