// What a failed byte comparison says: the first differing offset, what the
// byte belongs to, the actual and the expected value.
#include "tests/support/byte_comparison.h"

#include <gtest/gtest.h>

namespace plimvard::test {
namespace {

// Offsets are written as sums of guard, frame, plane, row and column. 16 + 32 + 8 + 3 skips the
// guard and the four luma rows, then lands in chroma row 1 at column 3: pair 1, second byte, V.
TEST(ByteComparison, NamesWhatTheByteBelongsTo) {
  // Two 6x4 NV12 frames at pitch 8 (48 bytes each) inside 16-byte guards: 128 bytes.
  const Layout frames = nv12Frames(6, 4, 8).guarded(16);
  const struct {
    const Layout& layout;
    size_t offset, size;
    const char* where;
  } cases[] = {
      {frames, 3, 128, "guard zone before the payload, byte 3"},
      {frames, 16 + 5, 128, "frame 0, luma row 0, pixel 5"},
      {frames, 16 + 8 + 7, 128, "frame 0, luma row 1, pitch slack byte 1"},
      {frames, 16 + 32 + 8 + 3, 128, "frame 0, chroma row 1, pair 1, V"},
      {frames, 16 + 48 + 32, 128, "frame 1, chroma row 0, pair 0, U"},
      {frames, 16 + 96 + 2, 128, "guard zone after the payload, byte 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.layout.describe(c.offset, c.size), c.where) << c.offset;

  // Layouts the frames above do not reach: two-byte channels, BGR order, separate planes, a single
  // frame (no frame prefix) and layouts without planes. In the first case column 13 of row 1 is
  // pixel 1, byte 5 within it; at two bytes a channel that is R, byte 1.
  const struct {
    Layout layout;
    size_t offset, size;
    const char* where;
  } singles[] = {
      {packedPixels(3, 2, 32, 8, true), 32 + 8 + 5, 64, "BGRA row 1, pixel 1, R, byte 1"},
      {packedPixels(3, 2, 16, 4), 13, 32, "RGBA row 0, pitch slack byte 1"},
      {planarPixels(2, 2, 4, true), 2 * 8 + 5, 24, "R plane row 1, pixel 1"},
      {nv12Frames(2, 2, 4, 2), 11, 12, "chroma row 0, pair 0, V, byte 1"},
      {nv12Frames(0, 0, 4), 3, 8, ""},
      {Layout(), 7, 9, ""},
      {Layout().guarded(2), 4, 9, "payload byte 2"},
  };
  for (const auto& c : singles) EXPECT_EQ(c.layout.describe(c.offset, c.size), c.where) << c.offset;
}

TEST(ByteComparison, ReportsTheFirstDifferenceAndHowManyDiffer) {
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> actual = expected;
  EXPECT_TRUE(sameBytes(actual, expected));
  actual[9] = 200;
  actual[11] = 0;
  // Luma fills bytes 0 to 7, so offset 9 is the second chroma byte. Offset 11 differs too but only
  // adds to the count.
  const ::testing::AssertionResult differs = sameBytes(actual, expected, nv12Frames(4, 2, 4));
  EXPECT_FALSE(differs);
  EXPECT_STREQ(differs.message(), "offset 9 (chroma row 0, pair 0, V): 200 instead of 10; 2 of 12 bytes differ");
  EXPECT_STREQ(sameBytes(actual, expected).message(), "offset 9: 200 instead of 10; 2 of 12 bytes differ");
  // A size mismatch is reported before any byte is compared.
  EXPECT_STREQ(sameBytes({1, 2}, expected).message(), "2 bytes instead of 12");
}

}  // namespace
}  // namespace plimvard::test
