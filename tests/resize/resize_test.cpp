// The batched NV12 resize: whole destination stacks, guard bytes included,
// compared frame by frame with a plain nearest-neighbour model.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/resize_reference.h"
#include "tests/support/worked_examples.h"

namespace plimvard::test {
namespace {

void resize(const Geometry& g, const uint8_t* src, uint8_t* dst) {
  CudaResizeNV12Batch(src, g.srcPitch, g.srcWidth, g.srcHeight, dst, g.dstPitch, g.dstWidth, g.dstHeight, g.batchCount);
}

std::vector<uint8_t> randomStack(const Geometry& g, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames());
  for (uint8_t& byte : stack) byte = static_cast<uint8_t>(random() >> 24);
  return stack;
}

// Every luma byte of frame b is lumaMark(b), every chroma byte chromaMark(b);
// pitch slack is 0, which neither mark is.
uint8_t lumaMark(int32_t b) { return static_cast<uint8_t>(1 + 2 * b); }
uint8_t chromaMark(int32_t b) { return static_cast<uint8_t>(255 - 2 * b); }

std::vector<uint8_t> markedStack(const Geometry& g) {
  std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames(), 0);
  for (int32_t b = 0; b < g.batchCount; ++b)
    for (int32_t row = 0; row < g.srcFrameRows(); ++row)
      std::fill_n(&stack[b * g.srcFrameBytes() + static_cast<size_t>(row) * g.srcPitch],
                  row < g.srcHeight ? g.srcWidth : g.srcWidth / 2 * 2, row < g.srcHeight ? lumaMark(b) : chromaMark(b));
  return stack;
}

// The destination stack of `g`, for naming a differing byte.
Layout frames(const Geometry& g) { return nv12Frames(g.dstWidth, g.dstHeight, static_cast<size_t>(g.dstPitch)); }

// Resizes `source` through the export and compares with the model.
::testing::AssertionResult resizesLikeTheReference(const Geometry& g, const std::vector<uint8_t>& source) {
  DeviceBuffer src(source.size()), dst(g.dstFrameBytes() * g.frames());
  src.upload(source);
  resize(g, src.data(), dst.data());
  return holdsOnly(dst, referenceResize(g, source, dst.untouched()), frames(g));
}

class ResizeTest : public ::testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
};

TEST_F(ResizeTest, TheResizeModuleRegistersItsKernelUnderItsDeviceName) {
  EXPECT_NE(cpurtFindKernel("resizeNV12BatchKernel"), nullptr);
}

TEST_F(ResizeTest, WorkedExamplesGiveExactBytesInOneLaunch) {
  for (const ResizeExample& e : resizeExamples()) {
    const Geometry& g = e.geometry;
    DeviceBuffer src(e.source.size()), dst(e.destination.size());
    src.upload(e.source);
    resize(g, src.data(), dst.data());
    EXPECT_TRUE(holdsOnly(dst, e.destination, frames(g))) << e.what;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << e.what;
    dim3 grid, block;
    ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block)) << e.what;
    EXPECT_EQ(grid.z, static_cast<uint32_t>(g.batchCount)) << e.what;
  }
}

struct Case {
  const char* what;
  Geometry g;
};

TEST_F(ResizeTest, MatchesTheReferenceFrameByFrame) {
  const Case cases[] = {
      {"halving", {16, 8, 32, 8, 4, 8, 3}},
      {"doubling", {8, 6, 32, 16, 12, 16, 3}},
      {"odd everywhere, pitch slack", {7, 5, 32, 5, 3, 8, 2}},
      {"odd destination width and height", {6, 4, 32, 9, 7, 12, 3}},
      {"unscaled odd height", {2, 3, 32, 2, 3, 2, 2}},
      {"odd source width enlarged", {5, 4, 32, 20, 4, 20, 1}},
      {"1920 to 1366 columns", {1920, 4, 1920, 1366, 2, 1366, 1}},
      {"32 to 134: rounding decides column and row 67", {32, 32, 32, 134, 134, 134, 1}},
      {"32 to 100: rounding decides columns, pairs and rows 25, 50, 75", {32, 32, 32, 100, 100, 100, 2}},
      {"1920 to 1000: rounding decides columns and pairs 25 and 50", {1920, 2, 1920, 1000, 2, 1000, 1}},
      {"1366 to 1920: rounding decides column 960", {1366, 2, 1376, 1920, 2, 1920, 1}},
      {"720 to 1366: rounding decides column 683", {720, 2, 736, 1366, 2, 1366, 1}},
      {"1080 to 1366 rows: rounding decides row 683", {2, 1080, 32, 2, 1366, 2, 1}},
      {"one frame", {64, 16, 64, 33, 9, 40, 1}},
      {"32 frames, one per slice", {16, 8, 32, 10, 6, 10, 32}},
      {"40 frames, slice 3 makes frames 3 and 35", {16, 8, 32, 10, 6, 10, 40}},
      {"1200 to 576 rows", {4, 1200, 32, 4, 576, 4, 2}},
      {"800 to 540 rows", {4, 800, 32, 4, 540, 4, 2}},
      {"720 to 146 rows", {4, 720, 32, 4, 146, 4, 1}},
      {"1081 to 1080 rows, 40 frames", {4, 1081, 32, 4, 1080, 4, 40}},
      {"1080p to 720p", {1920, 1080, 1920, 1280, 720, 1280, 2}},
      {"strong enlargement", {30, 20, 32, 400, 300, 402, 2}},
      {"destination width 1 writes nothing", {8, 8, 32, 1, 8, 8, 2}},
      {"destination height 1 writes nothing", {8, 8, 32, 8, 1, 8, 2}},
      {"empty destination", {8, 8, 32, 0, 0, 2, 2}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) EXPECT_TRUE(resizesLikeTheReference(c.g, randomStack(c.g, seed++))) << c.what << ": " << c.g;
}

// Rows of 8 threads gather their texels from one 64-byte window of the
// source row when all of them lie in it, and one by one otherwise: scales on
// both sides of that limit, windows that would pass the end of the stack,
// and the widest sizes.
TEST_F(ResizeTest, GathersLikeTheReferenceAtEveryScale) {
  const Case cases[] = {
      {"reduced by 3", {1920, 1080, 1920, 640, 360, 640, 2}},
      {"8 threads' columns within 64 bytes in some rows of threads", {1920, 4, 1920, 428, 4, 428, 2}},
      {"8 threads' columns just beyond 64 bytes", {1920, 4, 1920, 420, 4, 420, 2}},
      {"strong reduction, one by one", {40000, 3, 40000, 66, 2, 66, 2}},
      {"the widest source", {131072, 2, 131072, 2002, 2, 2016, 1}},
      {"to 2^15 columns", {1000, 2, 1024, 32768, 2, 32768, 1}},
      {"beyond 2^15 columns, odd source", {333, 3, 352, 40000, 4, 40000, 2}},
      {"unscaled, no pitch slack: windows at the end of the stack", {64, 6, 64, 64, 6, 64, 3}},
      {"reduced, no pitch slack: windows at the end of the stack", {96, 6, 96, 62, 4, 62, 3}},
      {"one chroma pair a source row", {2, 2, 32, 64, 4, 64, 1}},
      {"one source row", {3, 1, 32, 16, 2, 16, 2}},
      {"enlarged by an odd factor", {97, 33, 128, 1001, 301, 1024, 2}},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) EXPECT_TRUE(resizesLikeTheReference(c.g, randomStack(c.g, seed++))) << c.what << ": " << c.g;
}

// A destination column, pair or row and the source one it reads.
struct Pin {
  int32_t destination, source;
};

struct PinnedCase {
  const char* what;
  Geometry g;
  std::vector<Pin> lumaColumns, chromaPairs, lumaRows, chromaRows;  // chroma rows counted within the chroma plane
};

// Luma (row, column) and chroma pair (row, pair) of source frame b: values
// that differ from every neighbour's, in the same and in the next frame.
uint8_t lumaAt(int32_t b, int32_t row, int32_t column) { return static_cast<uint8_t>(column + 5 * row + 17 * b); }
uint8_t chromaAt(int32_t b, int32_t row, int32_t pair, int32_t channel) {
  return static_cast<uint8_t>(128 + pair + 5 * row + 17 * b + 64 * channel);
}

TEST_F(ResizeTest, ColumnsAndRowsWhereSinglePrecisionRoundingDecides) {
  // Source column floor(fl(x * sx)), chroma pair floor(fl(k * sx)), rows the
  // same with sy, where fl() rounds to single precision. Each case pins the
  // columns and rows whose exact product lies just below an integer, which
  // rounding the product lifts onto that integer (a product kept in double
  // precision, or (x + 1) * sx computed as fl(x * sx) + sx, falls to the
  // source column or row below), and their neighbours.
  const PinnedCase cases[] = {
      // sx = sy = fl(32 / 134) = 0x3E74898D = 0.238805965
      //   66 * sx = 15.7611937, rounded 15.7611933: 15
      //   67 * sx = 15.9999996, rounded 16: 16 (fl(66 * sx) + sx = 15.9999990: 15)
      //   33 * sx = 7.8805968, rounded 7.8805966: 7
      //   (134 + 66) * sy = 47.7611929, rounded 47.7611923: row 47 of the frame, chroma row 15
      {"32 to 134", {32, 32, 32, 134, 134, 134, 1},
       {{66, 15}, {67, 16}}, {{33, 7}, {66, 15}}, {{66, 15}, {67, 16}}, {{0, 0}, {66, 15}}},
      // sx = sy = fl(32 / 100) = 0x3EA3D70A = 0.319999993
      //   24 * sx = 7.6799998, rounded 7.6799998: 7
      //   25 * sx = 7.9999998, rounded 8: 8; 50 * sx = 15.9999996, rounded 16; 75 * sx = 23.9999995, rounded 24
      //   (100 + 25) * sy = 39.9999991, rounded 40: row 40 of the frame, chroma row 8
      {"32 to 100, two frames", {32, 32, 32, 100, 100, 100, 2},
       {{24, 7}, {25, 8}, {50, 16}, {75, 24}}, {{24, 7}, {25, 8}},
       {{24, 7}, {25, 8}, {50, 16}, {75, 24}}, {{0, 0}, {24, 7}, {25, 8}}},
      // sx = fl(1920 / 1000) = 0x3FF5C28F = 1.91999996
      //   24 * sx = 46.0799990, rounded 46.079998: 46; 25 * sx = 47.9999989, rounded 48: 48
      //   50 * sx = 95.9999979, rounded 96: 96
      {"1920 to 1000", {1920, 2, 1920, 1000, 2, 1000, 1}, {{24, 46}, {25, 48}, {50, 96}}, {{24, 46}, {25, 48}},
       {{1, 1}}, {{0, 0}}},
      // sx = fl(1366 / 1920) = 0x3F362222 = 0.711458325
      //   959 * sx = 682.288534, rounded 682.288513: 682; 960 * sx = 682.9999924, rounded 683: 683
      //   480 * sx = 341.4999962, rounded 341.5: 341
      {"1366 to 1920", {1366, 2, 1376, 1920, 2, 1920, 1}, {{959, 682}, {960, 683}}, {{480, 341}}, {{1, 1}}, {{0, 0}}},
      // sx = fl(720 / 1366) = 0x3F06EF22 = 0.527086377
      //   682 * sx = 359.4729092, rounded 359.4729: 359; 683 * sx = 359.9999956, rounded 360: 360
      //   341 * sx = 179.7364546, rounded 179.73645: 179
      {"720 to 1366", {720, 2, 736, 1366, 2, 1366, 1}, {{682, 359}, {683, 360}}, {{341, 179}}, {{1, 1}}, {{0, 0}}},
      // sy = fl(1080 / 1366) = 0x3F4A66B3 = 0.790629566
      //   682 * sy = 539.2093638, rounded 539.209351: 539; 683 * sy = 539.9999934, rounded 540: 540
      //   (1366 + 341) * sy = 1349.6046687, rounded 1349.60461: row 1349 of the frame, chroma row 269
      {"1080 to 1366 rows", {2, 1080, 32, 2, 1366, 2, 1}, {{1, 1}}, {{0, 0}}, {{682, 539}, {683, 540}},
       {{0, 0}, {341, 269}}},
  };
  for (const PinnedCase& c : cases) {
    const Geometry& g = c.g;
    std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames(), 0);
    for (int32_t b = 0; b < g.batchCount; ++b)
      for (int32_t row = 0; row < g.srcFrameRows(); ++row)
        for (int32_t column = 0; column < g.srcWidth; ++column)
          stack[b * g.srcFrameBytes() + static_cast<size_t>(row) * g.srcPitch + column] =
              row < g.srcHeight ? lumaAt(b, row, column) : chromaAt(b, row - g.srcHeight, column / 2, column % 2);
    DeviceBuffer src(stack.size()), dst(g.dstFrameBytes() * g.frames());
    src.upload(stack);
    resize(g, src.data(), dst.data());
    const std::vector<uint8_t> out = dst.download();
    // Row 0 of either plane reads row 0 of that plane, and luma column 0 reads column 0 (both pinned too).
    const auto luma = [&](int32_t b, int32_t row, int32_t column) {
      return out[b * g.dstFrameBytes() + static_cast<size_t>(row) * g.dstPitch + column];
    };
    const auto chroma = [&](int32_t b, int32_t row, int32_t pair, int32_t channel) {
      return out[b * g.dstFrameBytes() + static_cast<size_t>(g.dstHeight + row) * g.dstPitch + 2 * pair + channel];
    };
    for (int32_t b = 0; b < g.batchCount; ++b) {
      SCOPED_TRACE(::testing::Message() << c.what << ", frame " << b);
      for (const Pin& p : c.lumaColumns)
        EXPECT_EQ(luma(b, 0, p.destination), lumaAt(b, 0, p.source))
            << "luma row 0, column " << p.destination << " from source column " << p.source;
      for (const Pin& p : c.lumaRows)
        EXPECT_EQ(luma(b, p.destination, 0), lumaAt(b, p.source, 0))
            << "luma row " << p.destination << ", column 0 from source row " << p.source;
      for (int32_t channel = 0; channel < 2; ++channel) {
        for (const Pin& p : c.chromaPairs)
          EXPECT_EQ(chroma(b, 0, p.destination, channel), chromaAt(b, 0, p.source, channel))
              << "chroma row 0, pair " << p.destination << ", channel " << channel << " from source pair " << p.source;
        for (const Pin& p : c.chromaRows)
          EXPECT_EQ(chroma(b, p.destination, 0, channel), chromaAt(b, p.source, 0, channel))
              << "chroma row " << p.destination << ", pair 0, channel " << channel << " from source chroma row "
              << p.source;
      }
    }
    EXPECT_TRUE(holdsOnly(dst, referenceResize(g, stack, dst.untouched()), frames(g))) << c.what;
  }
}

TEST_F(ResizeTest, EveryFrameReadsOnlyItsOwnFrameAndPlane) {
  // With rows mapped through the whole stack in single precision, these read
  // another frame's chroma as luma, luma as chroma, or drift into the previous frame.
  const Case cases[] = {
      {"1200 to 576 rows", {4, 1200, 32, 4, 576, 4, 2}},
      {"800 to 540 rows", {4, 800, 32, 4, 540, 4, 2}},
      {"1081 to 1080 rows, 40 frames", {4, 1081, 32, 4, 1080, 4, 40}},
      {"720 to 146 rows, one frame", {4, 720, 32, 4, 146, 4, 1}},
      {"unscaled odd height", {2, 3, 32, 2, 3, 2, 2}},
  };
  for (const Case& c : cases) {
    const Geometry& g = c.g;
    const std::vector<uint8_t> stack = markedStack(g);
    DeviceBuffer src(stack.size()), dst(g.dstFrameBytes() * g.frames());
    src.upload(stack);
    resize(g, src.data(), dst.data());
    // Every written luma byte carries its frame's luma mark, every chroma byte its chroma mark.
    std::vector<uint8_t> marks = dst.untouched();
    const auto mark = [&](int32_t b, int32_t row, int32_t rows, uint8_t value) {
      for (int32_t r = row; r < row + rows; ++r)
        std::fill_n(&marks[b * g.dstFrameBytes() + static_cast<size_t>(r) * g.dstPitch], g.dstWidth / 2 * 2, value);
    };
    for (int32_t b = 0; b < g.batchCount; ++b) {
      mark(b, 0, g.dstHeight / 2 * 2, lumaMark(b));
      mark(b, g.dstHeight, g.dstHeight / 2, chromaMark(b));
    }
    EXPECT_TRUE(sameBytes(dst.download(), marks, frames(g))) << c.what << ": samples from another frame or plane";
    EXPECT_TRUE(holdsOnly(dst, referenceResize(g, stack, dst.untouched()), frames(g))) << c.what;
  }
}

TEST_F(ResizeTest, OddSourceWidthNeverReadsTheLastHalfPair) {
  // srcWidth 5 to 20: pair k has u = k / 4; pairs 8 and 9 clamp to pair 1 of the two whole pairs.
  const Geometry g{5, 2, 32, 20, 2, 20, 1};
  std::vector<uint8_t> stack(g.srcFrameBytes(), 0);
  const uint8_t chroma[6] = {10, 11, 20, 21, 30, 31};
  std::copy_n(chroma, 6, &stack[2 * 32]);
  DeviceBuffer src(stack.size()), dst(g.dstFrameBytes());
  src.upload(stack);
  resize(g, src.data(), dst.data());
  const std::vector<uint8_t> out = dst.download();
  std::vector<uint8_t> expected;
  for (int k = 0; k < 10; ++k) expected.insert(expected.end(), {chroma[2 * std::min(k / 4, 1)], chroma[2 * std::min(k / 4, 1) + 1]});
  EXPECT_TRUE(sameBytes(std::vector<uint8_t>(out.begin() + 2 * 20, out.end()), expected,
                        Layout({{"chroma", 1, 20, 10, 2, {"U", "V"}, "pair"}})));
}

TEST_F(ResizeTest, LaunchGeometry) {
  // One block column more than needed whenever size / 2 is a multiple of 32.
  const struct {
    int32_t size;
    uint32_t blocks;
  } sizes[] = {{1920, 31}, {1280, 21}, {64, 2}, {62, 1}, {1, 1}, {0, 1}};
  const struct {
    int32_t batchCount;
    uint32_t slices;
  } batches[] = {{1, 1}, {31, 31}, {32, 32}, {40, 32}};
  const auto launched = [](const Geometry& g, dim3 expected) {
    DeviceBuffer src(g.srcFrameBytes() * g.frames()), dst(g.dstFrameBytes() * g.frames());
    resize(g, src.data(), dst.data());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << g;
    dim3 grid, block;
    ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
    EXPECT_EQ(grid.x, expected.x) << g;
    EXPECT_EQ(grid.y, expected.y) << g;
    EXPECT_EQ(grid.z, expected.z) << g;
    EXPECT_EQ(block.x, 32u);
    EXPECT_EQ(block.y, 32u);
    EXPECT_EQ(block.z, 1u);
  };
  for (const auto& s : sizes) {
    launched(Geometry{4, 4, 32, s.size, 2, std::max(s.size, 2), 1}, dim3(s.blocks, 1, 1));
    launched(Geometry{4, 4, 32, 2, s.size, 2, 1}, dim3(1, s.blocks, 1));
  }
  for (const auto& b : batches) launched(Geometry{4, 2, 32, 2, 2, 2, b.batchCount}, dim3(1, 1, b.slices));
}

TEST_F(ResizeTest, NegativeDestinationSizesGiveAnEmptyGridAndWriteNothing) {
  // Below -65 an unsigned shift of the width would give up to 2^27 - 1 block
  // columns whose wrapped thread indices pass the bound test.
  const struct {
    int32_t width, height;
  } sizes[] = {{-1, 4},    {-2, 4},       {-65, 4},        {-66, 4},         {-1000, 4}, {-(1 << 30), 4},
               {INT_MIN, 4}, {4, -1},     {4, -66},        {4, INT_MIN},     {-66, -66}, {INT_MIN, INT_MIN}};
  const Geometry source{4, 4, 32, 0, 0, 0, 2};
  const std::vector<uint8_t> stack = randomStack(source, 5);
  DeviceBuffer src(stack.size()), dst(4096);
  src.upload(stack);
  for (const auto& s : sizes) {
    CudaResizeNV12Batch(src.data(), 32, 4, 4, dst.data(), 8, s.width, s.height, 2);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.width << "x" << s.height;
    dim3 grid, block;
    ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
    EXPECT_EQ(grid.x == 0, s.width < 0) << s.width << "x" << s.height;
    EXPECT_EQ(grid.y == 0, s.height < 0) << s.width << "x" << s.height;
    EXPECT_TRUE(holdsOnly(dst, dst.untouched())) << s.width << "x" << s.height;
  }
}

// Launches a resize whose grid no case below has, as a marker for "no launch since".
void markLastLaunch() {
  const Geometry g{4, 2, 32, 130, 2, 130, 3};
  DeviceBuffer src(g.srcFrameBytes() * 3), dst(g.dstFrameBytes() * 3);
  resize(g, src.data(), dst.data());
}
bool launchedSinceMark() {
  dim3 grid, block;
  return !cpurtGetLastLaunch(&grid, &block) || grid.x != 3 || grid.y != 1 || grid.z != 3;
}

TEST_F(ResizeTest, NoLaunchWhenAViewCannotBeCreated) {
  const Case cases[] = {
      {"more source rows than one view may have", {4, 2, 32, 4, 2, 4, 21667}},
      {"the same in one frame", {4, 43334, 32, 4, 2, 4, 1}},
      {"no frames", {4, 4, 32, 4, 4, 4, 0}},
      {"a negative frame count", {4, 4, 32, 4, 4, 4, -1}},
      {"the most negative frame count", {4, 4, 32, 4, 4, 4, INT_MIN}},
      {"a chroma view without pairs", {1, 4, 32, 4, 4, 4, 2}},
      {"a luma view too wide", {131074, 2, 131104, 4, 2, 4, 1}},
      {"a negative source width", {-4, 4, 32, 4, 4, 4, 1}},
      {"no source rows", {4, 0, 32, 4, 4, 4, 2}},
      {"a source pitch not a multiple of 32", {4, 4, 48, 4, 4, 4, 2}},
      {"a stack whose row count wraps to 128 in 32 bits", {64, 954437156, 64, 32, 4, 32, 3}},
  };
  for (const Case& c : cases) {
    const Geometry& g = c.g;
    // No view is created, so nothing is fetched: a few MiB stand for any larger stack.
    DeviceBuffer src(std::min(std::max<size_t>(g.srcFrameBytes(), 1) * g.frames(), size_t{4} << 20)),
        dst(g.dstFrameBytes() * g.frames());
    markLastLaunch();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    resize(g, src.data(), dst.data());
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << c.what << ": the failed creation stays for the caller";
    EXPECT_FALSE(launchedSinceMark()) << c.what;
    EXPECT_TRUE(holdsOnly(dst, dst.untouched(), frames(g))) << c.what;
  }
  const Geometry g{4, 4, 32, 4, 4, 4, 1};
  DeviceBuffer src(g.srcFrameBytes() + 16), dst(g.dstFrameBytes());
  markLastLaunch();
  CudaResizeNV12Batch(src.data() + 16, g.srcPitch, g.srcWidth, g.srcHeight, dst.data(), g.dstPitch, g.dstWidth,
                      g.dstHeight, g.batchCount);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_FALSE(launchedSinceMark()) << "a source not aligned for a view";
  EXPECT_TRUE(holdsOnly(dst, dst.untouched(), frames(g)));
}

TEST_F(ResizeTest, NegativeSourceHeightAndFrameCountLaunchAGridThatWritesNothing) {
  // ceil(3 * -2 / 2) rows a frame times -1 frames: a stack of 3 rows, which both views admit.
  const Geometry g{4, -2, 32, 4, 4, 4, -1};
  DeviceBuffer src(3 * 32), dst(g.dstFrameBytes());
  markLastLaunch();
  resize(g, src.data(), dst.data());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  dim3 grid, block;
  ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
  EXPECT_EQ(grid.x, 1u);
  EXPECT_EQ(grid.y, 1u);
  EXPECT_EQ(grid.z, 32u) << "a negative count is a huge one, cut to 32 slices";
  EXPECT_TRUE(holdsOnly(dst, dst.untouched(), frames(g)));
}

TEST_F(ResizeTest, EveryCreatedViewIsReleased) {
  // More calls than the runtime has texture slots: a view left behind on any
  // path would make later creations fail.
  const Geometry lumaOnly{1, 4, 32, 4, 4, 4, 1};
  const Geometry chromaOnly{131074, 2, 131104, 4, 2, 4, 1};
  const Geometry both{4, 4, 32, 2, 2, 2, 1};
  DeviceBuffer small(both.srcFrameBytes()), wide(chromaOnly.srcFrameBytes()), dst(both.dstFrameBytes());
  for (int call = 0; call < 4200; ++call) {
    resize(lumaOnly, small.data(), dst.data());
    resize(chromaOnly, wide.data(), dst.data());
    resize(both, small.data(), dst.data());
  }
  cudaGetLastError();
  EXPECT_TRUE(resizesLikeTheReference(both, randomStack(both, 9)));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(ResizeTest, TheCallersErrorStateIsNeitherReadNorCleared) {
  std::vector<uint8_t> host(4);
  DeviceBuffer buffer(4);
  ASSERT_EQ(cudaMemcpy(host.data(), buffer.data(), 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  const Geometry g{16, 8, 32, 8, 4, 8, 2};
  EXPECT_TRUE(resizesLikeTheReference(g, randomStack(g, 3)));
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(ResizeTest, AKernelFaultReachesTheCallersNextSynchronisingCall) {
  const Geometry g{8, 4, 32, 4, 2, 4, 1};
  DeviceBuffer src(g.srcFrameBytes()), dst(g.dstFrameBytes() + 2);
  // An odd destination: every 2-byte store is misaligned.
  resize(g, src.data(), dst.data() + 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMisalignedAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMisalignedAddress);
  // Sticky: the next resize creates no view and launches nothing, and the copy fails too.
  resize(g, src.data(), dst.data());
  EXPECT_EQ(cudaGetLastError(), cudaErrorMisalignedAddress);
  std::vector<uint8_t> host(dst.size());
  EXPECT_EQ(static_cast<int>(CudaMemcpy(host.data(), dst.data(), host.size(), PlimvardMemcpyDeviceToHost)),
            static_cast<int>(cudaErrorMisalignedAddress));
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
  EXPECT_TRUE(holdsOnly(dst, dst.untouched()));
}

TEST_F(ResizeTest, HostThreadsResizeDifferentBatchesAtOnce) {
  const Geometry geometries[] = {
      {64, 36, 64, 32, 18, 32, 5},   {33, 17, 64, 70, 30, 72, 3},   {16, 8, 32, 10, 6, 10, 40},
      {4, 1081, 32, 4, 1080, 4, 6},  {100, 50, 128, 64, 32, 64, 2}, {7, 5, 32, 5, 3, 8, 9},
      {128, 72, 128, 256, 144, 256, 1}, {20, 10, 32, 20, 10, 20, 33},
  };
  constexpr int kRounds = 4;
  std::vector<std::vector<::testing::AssertionResult>> results(std::size(geometries));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(geometries); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        results[t].push_back(resizesLikeTheReference(geometries[t], randomStack(geometries[t], static_cast<uint32_t>(100 * t + round))));
    });
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < std::size(geometries); ++t)
    for (size_t round = 0; round < results[t].size(); ++round)
      EXPECT_TRUE(results[t][round]) << "thread " << t << ", call " << round << ": " << geometries[t];
}

}  // namespace
}  // namespace plimvard::test
