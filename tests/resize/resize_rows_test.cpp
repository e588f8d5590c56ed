// The resize kernel's rows of threads that the stand-in runs lane-wise (and,
// on the AVX2 and AVX-512 builds, through the build's hand-written rows,
// where it has them), against the kernel source run thread by thread: the same global
// threads launched in blocks 32 wide and 16 wide, every byte of both
// destinations compared, guard zones included, each source followed by a
// page that no read may touch.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "device/resize/resize_kernel.cuh"
#include "tests/support/byte_comparison.h"
#include "tests/support/colorspace_launch.h"  // randomBytes
#include "tests/support/device_buffer.h"
#include "tests/support/edge_memory.h"
#include "tests/support/param_names.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

struct RowsCase {
  std::string name;
  Geometry g;  // the kernel's arguments; a negative dstPitch stacks the frames bottom up
  // The views over the source: luma texels a row and rows, 0 for what the
  // export makes of g (srcWidth, every row of the stack).
  int32_t viewWidth = 0, viewRows = 0;
  // The views' last row ends at its last texel, with no pitch after it.
  bool tight = false;
  // The luma view holds only frame 0's luma rows, in memory of its own that
  // ends with them (where tight, at a page no access may touch).
  bool lumaAlone = false;

  int32_t lumaTexels() const { return viewWidth != 0 ? viewWidth : g.srcWidth; }
  int32_t rows() const { return viewRows != 0 ? viewRows : g.srcFrameRows() * g.batchCount; }
  int32_t lumaRows() const { return lumaAlone ? g.srcHeight : rows(); }
  size_t bytesOf(int32_t viewRows) const {
    return static_cast<size_t>(viewRows - 1) * g.srcPitch + (tight ? lumaTexels() : g.srcPitch);
  }
  size_t sourceBytes() const { return bytesOf(rows()); }
  size_t pitchBytes() const { return static_cast<size_t>(std::abs(g.dstPitch)); }
  size_t destinationRows() const { return static_cast<size_t>(g.dstFrameRows()) * g.frames(); }
  size_t destinationBytes() const { return destinationRows() * pitchBytes(); }
  // Rows of 32 threads whose every thread passes the bound test, in each slice of frames.
  size_t insideRows() const {
    return static_cast<size_t>(g.dstWidth / 2 / 32) * (g.dstHeight / 2) * std::min(g.batchCount, 32);
  }
};
void PrintTo(const RowsCase& c, std::ostream* os) {
  *os << c.name << ": " << c.g << ", views " << c.lumaTexels() << " texels x " << c.rows() << " rows"
      << (c.tight ? ", the last without pitch" : "") << (c.lumaAlone ? ", luma alone" : "");
}

// Geometries drawn with a fixed seed: sizes of either parity, scales both
// ways, pitch slack, frames bottom up, views narrower than srcWidth, views
// whose last row ends at its last texel.
void addRandomCases(std::vector<RowsCase>& cases) {
  std::mt19937 random(2026);
  const auto in = [&](int32_t low, int32_t high) { return low + static_cast<int32_t>(random() % (high - low + 1)); };
  for (int k = 1; k <= 16; ++k) {
    Geometry g;
    g.srcWidth = in(2, 3000);
    g.srcHeight = in(1, 300);
    g.srcPitch = (g.srcWidth + 31) / 32 * 32 + 32 * in(0, 1);
    g.dstWidth = in(2, 1500);
    g.dstHeight = in(2, 200);
    g.dstPitch = (in(0, 3) == 0 ? -1 : 1) * ((g.dstWidth + 1) / 2 * 2 + 2 * in(0, 20));
    g.batchCount = in(1, 12);
    RowsCase c{"random geometry " + std::to_string(k), g};
    if (in(0, 3) == 0) c.viewWidth = in(2, g.srcWidth);
    c.tight = in(0, 1) == 1;
    cases.push_back(c);
  }
}

std::vector<RowsCase> rowsCases() {
  std::vector<RowsCase> cases = {
      {"1920x1080 to 640x360, a third, 8 frames", {1920, 1080, 1920, 640, 360, 640, 8}},
      {"1920x1080 to 960x540", {1920, 1080, 1920, 960, 540, 960, 1}},
      {"1920x1080 to 1280x720", {1920, 1080, 1920, 1280, 720, 1280, 1}},
      {"1919x1079 to 641x359, odd everywhere", {1919, 1079, 1920, 641, 359, 642, 2}},
      {"100x60 to 1000x600, tenfold", {100, 60, 128, 1000, 600, 1000, 1}},
      {"320x180 to 640x360, doubled", {320, 180, 320, 640, 360, 640, 3}},
      {"100x50 to 370x185, 3.7 times", {100, 50, 128, 370, 185, 370, 2}},
      {"640x360 unscaled", {640, 360, 640, 640, 360, 640, 3}},
      {"4096 to 128 columns, 32 source columns apart", {4096, 16, 4096, 128, 8, 128, 2}},
      {"4096 to 34 columns, one row of threads the edge cuts", {4096, 16, 4096, 34, 8, 34, 2}},
      {"1001 wide, a thread half outside in a row the edge cuts", {1280, 720, 1280, 1001, 563, 1002, 1}},
      {"odd source width 1001 enlarged, pairs clamped to the chroma view", {1001, 64, 1024, 2048, 128, 2048, 1}},
      {"the widest view, 131072 to 2048 columns", {131072, 4, 131072, 2048, 4, 2048, 1}},
      {"131040 to 4002 columns, near the widest view", {131040, 4, 131072, 4002, 4, 4002, 2}},
      {"unscaled, pitch = width: the last sample ends the source", {1920, 8, 1920, 1920, 8, 1920, 3}},
      {"unscaled, no pitch after the last texel", {992, 6, 1024, 992, 6, 992, 3}, 0, 0, true},
      {"halved, no pitch after the last texel", {992, 6, 1024, 496, 6, 496, 3}, 0, 0, true},
      {"enlarged, no pitch after the last texel", {1000, 6, 1024, 2048, 12, 2048, 3}, 0, 0, true},
      {"unscaled, each view ending at a page of its own", {992, 6, 1024, 992, 6, 992, 3}, 0, 0, true, true},
      // 16 columns of 4.3 source columns: gathers 64 bytes wide, more than four pieces hold.
      {"4300 to 1000 columns, gathers 64 bytes wide", {4300, 8, 4320, 1000, 8, 1000, 2}},
      // The last gather reads 16 bytes from column 945, up to the luma view's last byte.
      {"960 to 1024 columns, the last gather ending at its own view's end", {960, 8, 960, 1024, 8, 1024, 2}, 0, 0,
       true, true},
      // 64 destination bytes from one to four loads of 64 source bytes, or, spread wider, as gathers of 16.
      {"4000 to 1000 columns, 64 bytes from four loads", {4000, 8, 4000, 1000, 8, 1000, 2}},
      {"4080 to 1000 columns, luma spread past four loads, chroma within", {4080, 8, 4096, 1000, 8, 1000, 2}},
      {"1920 to 800 columns, 64 bytes from three loads", {1920, 8, 1920, 800, 8, 800, 3}},
      {"8400 to 4200 columns, halved, a piece of 2048 threads and one of 52", {8400, 4, 8448, 4200, 4, 4200, 2}},
      // The last 64 bytes' two, three or four loads reach past each view's end, at a page of its own.
      {"960 to 640 columns, loads past the views' ends", {960, 6, 960, 640, 6, 640, 2}, 0, 0, true, true},
      {"1344 to 640 columns, loads past the views' ends", {1344, 6, 1344, 640, 6, 640, 3}, 0, 0, true, true},
      {"2048 to 640 columns, loads past the views' ends", {2048, 6, 2048, 640, 6, 640, 2}, 0, 0, true, true},
      {"srcWidth 2000 over views 1000 wide: columns clamp", {2000, 60, 1024, 1024, 64, 1024, 2}, 1000, 0, true},
      {"srcHeight 100 over frames of 60 rows: later frames clamp to the last row",
       {640, 100, 640, 320, 64, 320, 3}, 0, 270},
      {"srcHeight 40 over frames of 60 rows", {640, 40, 640, 320, 64, 320, 3}, 0, 270},
      {"33 frames, slice 0 makes frames 0 and 32", {64, 36, 64, 128, 72, 128, 33}},
      {"70 frames, two or three a slice", {96, 54, 96, 64, 36, 64, 70}},
      {"pitch 650, not a multiple of 32", {1280, 720, 1280, 640, 360, 650, 3}},
      {"pitch -330, frames bottom up from the last row", {640, 360, 640, 320, 180, -330, 3}},
  };
  addRandomCases(cases);
  return cases;
}

// The luma view (1-byte texels) and the chroma view (2-byte texels, half as
// many a row) over the source, as the export creates them, or the luma view
// over memory of its own.
class Views {
 public:
  Views(const uint8_t* luma, const uint8_t* src, const RowsCase& c) {
    for (int k = 0; k < 2; ++k) {
      cudaResourceDesc resource{};
      resource.resType = cudaResourceTypePitch2D;
      resource.res.pitch2D.devPtr = const_cast<uint8_t*>(k == 0 ? luma : src);
      resource.res.pitch2D.desc = cudaCreateChannelDesc(8, 8 * k, 0, 0, cudaChannelFormatKindUnsigned);
      resource.res.pitch2D.width = static_cast<size_t>(c.lumaTexels()) >> k;
      resource.res.pitch2D.height = static_cast<size_t>(k == 0 ? c.lumaRows() : c.rows());
      resource.res.pitch2D.pitchInBytes = static_cast<size_t>(c.g.srcPitch);
      const cudaTextureDesc point{};
      EXPECT_EQ(cudaCreateTextureObject(&view_[k], &resource, &point, nullptr), cudaSuccess) << "view " << k;
    }
  }
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;
  ~Views() {
    for (cudaTextureObject_t view : view_) cudaDestroyTextureObject(view);
  }
  cudaTextureObject_t luma() const { return view_[0]; }
  cudaTextureObject_t chroma() const { return view_[1]; }

 private:
  cudaTextureObject_t view_[2] = {};
};

// Blocks of 32 threads, one per two samples, as the export launches them.
uint32_t blocksFor(int32_t size) { return static_cast<uint32_t>(size / 2 + 32) >> 5; }

// The export's threads, in blocks of `block`.
dim3 gridFor(const Geometry& g, dim3 block) {
  return dim3(blocksFor(g.dstWidth) * 32 / block.x, blocksFor(g.dstHeight) * 32 / block.y,
              g.batchCount <= 32 ? g.batchCount : 32);
}

// Frame 0's first row; with a negative pitch the last row of the allocation.
uint8_t* firstRow(const RowsCase& c, const DeviceBuffer& dst) {
  return dst.data() + (c.g.dstPitch < 0 ? (c.destinationRows() - 1) * c.pitchBytes() : 0);
}

// The kernel into `frames` in blocks of `block`: what the device reports after it.
cudaError_t resizeInto(const RowsCase& c, const Views& views, uint8_t* frames, dim3 block) {
  cudaTextureObject_t luma = views.luma(), chroma = views.chroma();
  Geometry g = c.g;
  void* args[] = {&luma, &chroma, &frames, &g.srcWidth, &g.srcHeight, &g.dstPitch, &g.dstWidth, &g.dstHeight,
                  &g.batchCount};
  EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel("resizeNV12BatchKernel"), gridFor(g, block), block, args, 0, nullptr),
            cudaSuccess);
  const cudaError_t status = cudaDeviceSynchronize();
  cudaDeviceReset();
  cudaGetLastError();
  return status;
}

// The whole destination allocation, guards included, after the kernel ran
// over `before` in blocks of `block`.
std::vector<uint8_t> resized(const RowsCase& c, const Views& views, const std::vector<uint8_t>& before, dim3 block) {
  DeviceBuffer dst(before.size());
  dst.upload(before);
  EXPECT_EQ(resizeInto(c, views, firstRow(c, dst), block), cudaSuccess);
  return dst.downloadAll();
}

// How many of the rows of 32 threads of blocks 32 wide the stand-in's probe
// clears for the lane path, and how many there are.
struct ClearedRows {
  size_t cleared = 0, rows = 0;
};
ClearedRows clearedRows(const RowsCase& c, const Views& views, uint8_t* frames) {
  const Geometry& g = c.g;
  cpurt::refreshDeviceCache();
  gridDim = gridFor(g, dim3(32, 1));
  ClearedRows count;
  for (unsigned int z = 0; z < gridDim.z; ++z)
    for (unsigned int y = 0; y < gridDim.y; ++y)
      for (unsigned int x = 0; x < gridDim.x; ++x) {
        blockIdx = uint3{x, y, z};
        cpurt::RowPlan<false> plan;
        cpurt::probeRow<ResizeNV12Batch>(plan, 32 * x, y, views.luma(), views.chroma(), frames, g.srcWidth,
                                         g.srcHeight, g.dstPitch, g.dstWidth, g.dstHeight, g.batchCount);
        count.cleared += plan.verdict == cpurt::RowVerdict::Lanes;
        ++count.rows;
      }
  return count;
}

// A difference is named by frame, plane, row and pixel; in frames stacked
// bottom up by its offset alone.
Layout destinationLayout(const RowsCase& c) {
  const Layout plain = c.g.dstPitch < 0 ? Layout() : nv12Frames(c.g.dstWidth, c.g.dstHeight, c.pitchBytes());
  return plain.guarded(DeviceBuffer::kGuard);
}

class ResizeRowsTest : public ::testing::TestWithParam<RowsCase> {
 protected:
  void SetUp() override { cudaGetLastError(); }
};

TEST_P(ResizeRowsTest, LaneRowsGiveTheKernelSourcesBytes) {
  const RowsCase& c = GetParam();
  uint32_t seed = 0;
  for (const char ch : c.name) seed = 31 * seed + static_cast<uint8_t>(ch);
  const std::vector<uint8_t> stack = randomBytes(c.sourceBytes(), seed);
  const TrappedSource src(stack);
  std::unique_ptr<TrappedSource> luma;
  if (c.lumaAlone) luma = std::make_unique<TrappedSource>(std::vector<uint8_t>(stack.begin(), stack.begin() + c.bytesOf(c.lumaRows())));
  const Views views(luma ? luma->data() : src.data(), src.data(), c);
  const std::vector<uint8_t> before = randomBytes(c.destinationBytes(), seed + 1);

  const std::vector<uint8_t> expected = resized(c, views, before, dim3(16, 32));
  const std::vector<uint8_t> guard(DeviceBuffer::kGuard, DeviceBuffer::kFill);
  EXPECT_TRUE(std::equal(guard.begin(), guard.end(), expected.begin()) &&
              std::equal(guard.begin(), guard.end(), expected.end() - guard.size()))
      << "thread by thread, the kernel wrote into a guard zone";
  for (const dim3 block : {dim3(32, 32), dim3(32, 1)})
    EXPECT_TRUE(sameBytes(resized(c, views, before, block), expected, destinationLayout(c)))
        << "blocks " << block.x << "x" << block.y << " against blocks 16x32";

  // Verdicts depend on where the accesses lie in their allocation: one of the same size stands in.
  DeviceBuffer probed(c.destinationBytes());
  const ClearedRows lanes = clearedRows(c, views, firstRow(c, probed));
  EXPECT_EQ(lanes.cleared, c.insideRows()) << "of " << lanes.rows << " rows of 32 threads, cleared for the lane path";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeRowsTest, ::testing::ValuesIn(rowsCases()), paramName<RowsCase>);

// The views and the destination of an unscaled 64 x 8 frame at their
// allocations' ends: a cleared row's fetches and stores run unchecked and
// succeed; with the views one byte past the source, or the destination one
// byte short, the rows fault as the checked path does, and nothing is
// written past the destination's end. On one worker, so that the blocks
// that run before the fault are the same in both.
TEST(ResizeRowEdges, ViewsAndStoresEndingAtTheAllocationsEnd) {
  cpurtSetWorkerCount(1);
  const RowsCase frame{"64x8 unscaled", {64, 8, 64, 64, 8, 64, 1}};
  const struct {
    const char* what;
    size_t sourceShort, destinationShort;  // bytes the allocations lack of the views and the stores
    cudaError_t expected;
  } cases[] = {
      {"the views and the last lane's store end at their allocations' ends", 0, 0, cudaSuccess},
      {"the views one byte past the source's end", 1, 0, cudaErrorIllegalAddress},
      {"the destination one byte short of the last lane's store", 0, 1, cudaErrorIllegalAddress},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out[2];
    for (const dim3 block : {dim3(32, 1), dim3(16, 1)}) {
      const EdgeBlock src(randomBytes(frame.sourceBytes() - c.sourceShort, 64));
      const EdgeBlock dst(std::vector<uint8_t>(frame.destinationBytes() - c.destinationShort, DeviceBuffer::kFill));
      const Views views(src.data(), src.data(), frame);
      EXPECT_EQ(resizeInto(frame, views, dst.data(), block), c.expected) << c.what << ", blocks " << block.x << " wide";
      out[block.x == 16] = dst.all();
    }
    EXPECT_TRUE(sameBytes(out[0], out[1])) << c.what << ": rows of 32 threads against one by one";
    EXPECT_TRUE(EdgeBlock::redZoneUntouched(out[0])) << c.what << ": the red zone after the destination";
  }
  cpurtSetWorkerCount(0);
}

}  // namespace
}  // namespace plimvard::test
