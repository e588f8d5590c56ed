// The 4:4:4 packed family and both planar families: the worked examples as
// exact bytes, then whole frames against the plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/worked_examples.h"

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
  // Packed pixels take one interleaved image whose pixel size comes from the member; planar output
  // ignores that size and needs only the order of red and blue. Both hand the pitch on, so that
  // slack bytes at the row ends can be told from pixels.
  const Layout image = m.output == Output::kPacked
                           ? plimvard::test::packedPixels(width, height, static_cast<size_t>(dstPitch),
                                                          static_cast<size_t>(m.pixels.bytes), m.pixels.bgr)
                           : plimvard::test::planarPixels(width, height, static_cast<size_t>(dstPitch), m.pixels.bgr);
  // The compared buffers begin with kGuard bytes, so the image's offsets have to be shifted by the
  // same amount.
  return image.guarded(DeviceBuffer::kGuard);
}

// The pitches are in bytes and belong to the member the frame was made for; another member can
// reuse the frame only if its sample and pixel sizes agree.
struct Frame {
  int width, height, srcPitch, dstPitch;
  std::vector<uint8_t> source;
};

// Random samples, slack bytes included, with slack at the end of every row.
Frame randomFrame(const Member& m, int width, int height, uint32_t seed) {
  // For a width of 5, one-byte samples give a pitch of 8 + 4 = 12 and two-byte samples 12 + 4 =
  // 16. The destination pitch stays 0 until the next statement sets it.
  Frame f{width, height, alignUp(width * m.samples.bytes, 4) + 4, 0, {}};
  // A width of 5 with 4-byte pixels gives 32 + 16 = 48; one planar row gives 6 + 4 = 10. The added
  // slack keeps the pitch above zero even for an empty frame.
  f.dstPitch = m.output == Output::kPacked ? alignUp(width * m.pixels.bytes, 16) + 16 : alignUp(width, 2) + 4;
  f.source = randomBytes(static_cast<size_t>(m.sourceRows(height)) * f.srcPitch, seed);
  return f;
}

class YuvToRgbKernelsTest : public ::testing::Test {
 protected:
  // Reading the last error also clears it, so one left by an earlier test is not taken for this
  // test's.
  void SetUp() override { cudaGetLastError(); }
};

TEST_F(YuvToRgbKernelsTest, WorkedExamplesGiveExactBytes) {
  for (const plimvard::test::ColorspaceExample& e : plimvard::test::colorspaceExamples()) {
    SCOPED_TRACE(std::string(e.what) + ": " + e.member);
    const Member& m = colorspaceMember(e.member);
    // A mismatch ends the whole test, so the examples after it do not run.
    ASSERT_EQ(e.destination.size(), static_cast<size_t>(m.destinationRows(e.height)) * e.dstPitch);
    EXPECT_TRUE(sameBytes(convertWith(m, e.matrix(), e.source, e.srcPitch, e.dstPitch, e.width, e.height),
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

TEST_F(YuvToRgbKernelsTest, WholeFramesMatchTheReference) {
  const struct {
    const char* name;
    const Matrix& matrix;
  } matrices[] = {{"BT.709", kBt709}, {"BT.2020", kBt2020}, {"dense", kDense}};
  // Each run gets its own seed, repeatable between runs of the program; adding a member, matrix or
  // size shifts the seeds of those after it.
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
  const size_t base = DeviceBuffer::kGuard;
  // A 4:2:0 thread covers two rows, so of 5 rows only 4 are exchanged and the last keeps its
  // bytes.
  const int rows = m.sampling == Sampling::k420 ? f.height / 2 * 2 : f.height;
  // Planes are spaced by the full height, not by the converted rows: 9 x 5 planar has a pitch of
  // 14, so plane 2 starts 140 bytes after the first.
  const size_t plane = static_cast<size_t>(f.height) * f.dstPitch;
  const int channelBytes = m.pixels.bytes / 4;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < f.width / 2 * 2; ++column) {
      const size_t at = base + row * static_cast<size_t>(f.dstPitch);
      if (m.output == Output::kPlanar) {
        std::swap(image[at + column], image[at + 2 * plane + column]);
        continue;
      }
      const size_t pixel = at + column * static_cast<size_t>(m.pixels.bytes);
      // With 8-byte pixels a channel is 2 bytes, so bytes 0-1 trade places with bytes 4-5, while
      // channels 1 and 3 stay.
      std::swap_ranges(image.begin() + pixel, image.begin() + pixel + channelBytes,
                       image.begin() + pixel + 2 * channelBytes);
    }
  return image;
}

TEST_F(YuvToRgbKernelsTest, BgraMembersExchangeChannelsZeroAndTwo) {
  for (const Member& rgba : kMembers) {
    // Starting from the RGBA side only, each pair is checked once.
    if (rgba.pixels.bgr) continue;
    std::string siblingName = rgba.name;
    // The name must contain "RGBA": otherwise find gives npos and replace throws.
    siblingName.replace(siblingName.find("RGBA"), 4, "BGRA");
    const Member& bgra = colorspaceMember(siblingName);
    SCOPED_TRACE(rgba.name);
    const Frame f = randomFrame(rgba, 9, 5, 77);
    const std::vector<uint8_t> image = convertWith(rgba, kDense, f.source, f.srcPitch, f.dstPitch, f.width, f.height);
    const std::vector<uint8_t> sibling = convertWith(bgra, kDense, f.source, f.srcPitch, f.dstPitch, f.width, f.height);
    // Without this, two destinations left at their fill bytes would pass the exchange below, since
    // swapping equal bytes changes nothing.
    EXPECT_FALSE(sameBytes(image, sibling));
    EXPECT_TRUE(sameBytes(exchangeRedAndBlue(rgba, image, f), sibling, destinationLayout(bgra, f.width, f.height, f.dstPitch)));
  }
}

}  // namespace
