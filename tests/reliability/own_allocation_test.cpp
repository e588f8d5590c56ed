// Accesses that leave the allocation their pointer lies in, as a buffer too
// small for its pitch and size makes them: the stand-in faults the thread and
// skips the access, where a GPU would read or write whatever allocation lies
// next, and a memory checker would see nothing wrong.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/support/colorspace_launch.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/reference_matrices.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

constexpr uint8_t kFill = 0x5A;
// A pitch well beyond the red zone that follows a block.
constexpr int64_t kWide = 16384;

// Bytes [lo, hi) around a pointer.
struct Span {
  int64_t lo, hi;
  size_t bytes() const { return static_cast<size_t>(hi - lo); }
  bool empty() const { return lo == hi; }
};

// A raw allocation holding `contents`; freed when it goes out of scope.
class Block {
 public:
  explicit Block(const std::vector<uint8_t>& contents) : bytes_(contents.size()) {
    if (cudaMalloc(reinterpret_cast<void**>(&data_), bytes_) != cudaSuccess ||
        cudaMemcpy(data_, contents.data(), bytes_, cudaMemcpyHostToDevice) != cudaSuccess)
      throw std::runtime_error("allocation failed");
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { cudaFree(data_); }
  uint8_t* data() const { return data_; }
  // Whether the block holds [address, address + bytes).
  bool holds(const uint8_t* address, size_t bytes) const {
    return address >= data_ && address + bytes <= data_ + bytes_;
  }
  std::vector<uint8_t> contents() const {
    std::vector<uint8_t> now(bytes_);
    if (cudaMemcpy(now.data(), data_, bytes_, cudaMemcpyDeviceToHost) != cudaSuccess) now.clear();
    return now;
  }

 private:
  size_t bytes_;
  uint8_t* data_ = nullptr;
};

using Launch = std::function<void(const uint8_t* src, uint8_t* dst)>;

Launch nv12ToRgba(int32_t srcPitch, int32_t dstPitch, int32_t width, int32_t height) {
  return [=](const uint8_t* src, uint8_t* dst) { CudaNv12ToColor32(src, srcPitch, dst, dstPitch, width, height, 1); };
}
// A colour-space member launched by name as one block of 32 x `threadRows` threads.
Launch member(const char* name, int32_t srcPitch, int32_t dstPitch, int32_t width, int32_t height,
              unsigned int threadRows) {
  return [=](const uint8_t* src, uint8_t* dst) mutable {
    void* args[] = {&src, &srcPitch, &dst, &dstPitch, &width, &height};
    cudaLaunchKernel(cpurtFindKernel(name), dim3(1, 1), dim3(32, threadRows), args, 0, nullptr);
  };
}
Launch resize(int32_t dstPitch, int32_t dstHeight, int32_t frames) {
  return [=](const uint8_t* src, uint8_t* dst) { CudaResizeNV12Batch(src, 64, 64, 4, dst, dstPitch, 62, dstHeight, frames); };
}

const char* const k444 = "Yuv444ToRgbKernel<uchar2, RGBA32, uint2>";
const char* const kRgbTo420 = "RgbToYuvKernel<ushort2, BGRA64, ulonglong2>";

enum class Cut { kSource, kDestination };

// A call with one side allocated too small. The call's frames fit one block
// of threads (two for a batch), so that every thread runs.
struct OverrunCase {
  const char* what;
  Launch call;
  Span src, dst;            // what the call reads and writes around its pointers
  Cut cut;                  // the side allocated too small
  Span allocated;           // that side's allocation, around its pointer
  Span reach;               // an access that lands in the next or previous allocation; empty: in the red zone
  std::vector<Span> open;   // destination bytes of threads whose loads fault: what they write is open
};

std::vector<OverrunCase> overrunCases() {
  const int64_t p = kWide;
  // 4:2:0 and 4:4:4 destinations of 64 RGBA32 pixels a row; 4:2:0 sources
  // of 64 bytes a row, 4:4:4 ones of three planes.
  return {
      {"a conversion one destination row short, pitch below the red zone", nv12ToRgba(64, 1024, 64, 4), {0, 384},
       {0, 3 * 1024 + 256}, Cut::kDestination, {0, 2 * 1024 + 256}, {0, 0}, {}},
      {"a conversion one destination row short, pitch above the red zone", nv12ToRgba(64, p, 64, 4), {0, 384},
       {0, 3 * p + 256}, Cut::kDestination, {0, 2 * p + 256}, {3 * p, 3 * p + 256}, {}},
      {"a conversion whose chroma row lies in the next allocation", nv12ToRgba(p, 256, 64, 2), {0, 2 * p + 64},
       {0, 512}, Cut::kSource, {0, p + 64}, {2 * p, 2 * p + 64}, {{0, 512}}},
      {"a bottom-up conversion whose last row lies in the allocation before", nv12ToRgba(64, -p, 64, 4), {0, 384},
       {-3 * p, 256}, Cut::kDestination, {-2 * p, 256}, {-3 * p, -3 * p + 256}, {}},

      {"a 4:4:4 conversion one destination row short, pitch below the red zone", member(k444, 64, 1024, 64, 4, 4),
       {0, 768}, {0, 3 * 1024 + 256}, Cut::kDestination, {0, 2 * 1024 + 256}, {0, 0}, {}},
      {"a 4:4:4 conversion one destination row short, pitch above the red zone", member(k444, 64, p, 64, 4, 4),
       {0, 768}, {0, 3 * p + 256}, Cut::kDestination, {0, 2 * p + 256}, {3 * p, 3 * p + 256}, {}},
      {"a 4:4:4 conversion whose V plane lies in the next allocation", member(k444, p, 256, 64, 1, 1),
       {0, 2 * p + 64}, {0, 256}, Cut::kSource, {0, p + 64}, {2 * p, 2 * p + 64}, {{0, 256}}},
      {"a bottom-up 4:4:4 conversion whose last row lies in the allocation before", member(k444, 64, -p, 64, 4, 4),
       {0, 768}, {-3 * p, 256}, Cut::kDestination, {-2 * p, 256}, {-3 * p, -3 * p + 256}, {}},

      // 64 BGRA64 pixels a source row, 64 16-bit samples a destination row.
      {"an RGB to 4:2:0 conversion one destination row short, pitch below the red zone",
       member(kRgbTo420, 512, 512, 64, 4, 2), {0, 2048}, {0, 5 * 512 + 128}, Cut::kDestination,
       {0, 4 * 512 + 128}, {0, 0}, {}},
      {"an RGB to 4:2:0 conversion one destination row short, pitch above the red zone",
       member(kRgbTo420, 512, p, 64, 2, 2), {0, 1024}, {0, 2 * p + 128}, Cut::kDestination, {0, p + 128},
       {2 * p, 2 * p + 128}, {}},
      {"an RGB to 4:2:0 conversion whose last source row lies in the next allocation",
       member(kRgbTo420, p, 128, 64, 4, 2), {0, 3 * p + 512}, {0, 768}, Cut::kSource, {0, 2 * p + 512},
       {3 * p, 3 * p + 512}, {{256, 512}, {640, 768}}},
      {"a bottom-up RGB to 4:2:0 conversion whose chroma row lies in the allocation before",
       member(kRgbTo420, 512, -p, 64, 2, 2), {0, 1024}, {-2 * p, 128}, Cut::kDestination, {-p, 128},
       {-2 * p, -2 * p + 128}, {}},

      // 64x4 source frames of 64 bytes a row; 62 pixels a destination row.
      {"a resize one destination row short, pitch below the red zone", resize(64, 62, 1), {0, 384},
       {0, 92 * 64 + 62}, Cut::kDestination, {0, 91 * 64 + 62}, {0, 0}, {}},
      {"a resize one destination row short, pitch above the red zone", resize(p, 2, 1), {0, 384}, {0, 2 * p + 62},
       Cut::kDestination, {0, p + 62}, {2 * p, 2 * p + 62}, {}},
      {"a resize whose second frame runs past the destination into the next allocation", resize(p, 2, 2),
       {0, 768}, {0, 5 * p + 62}, Cut::kDestination, {0, 3 * p + 62}, {5 * p, 5 * p + 62}, {}},
      {"a bottom-up resize whose chroma row lies in the allocation before", resize(-p, 2, 1), {0, 384},
       {-2 * p, 62}, Cut::kDestination, {-p, 62}, {-2 * p, -2 * p + 62}, {}},
  };
}

// Every test starts and ends without a fault.
class OwnAllocation : public ::testing::Test {
 protected:
  void SetUp() override { clearFault(); }
  void TearDown() override {
    clearFault();
    cpurtSetWorkerCount(0);
  }
  static void clearFault() {
    cudaDeviceReset();
    cudaGetLastError();
  }
};

// Blocks of one size, filled; the one whose pointer's `reach` lands in
// another of them is the cut side's allocation (any, for an empty reach).
struct Neighbourhood {
  std::vector<std::unique_ptr<Block>> blocks;
  size_t cut = 0;
  uint8_t* pointer = nullptr;

  Neighbourhood(const std::vector<uint8_t>& cutContents, Span allocated, Span reach) {
    const std::vector<uint8_t> filled(allocated.bytes(), kFill);
    for (int i = 0; i < 64 && pointer == nullptr; ++i) {
      blocks.push_back(std::make_unique<Block>(filled));
      for (size_t a = 0; a < blocks.size() && pointer == nullptr; ++a) {
        uint8_t* at = blocks[a]->data() - allocated.lo;
        const bool lands = reach.empty() ? i == 8 : std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) {
          return b != blocks[a] && b->holds(at + reach.lo, reach.bytes());
        });
        if (lands) cut = a, pointer = at;
      }
    }
    if (pointer != nullptr) {
      cudaMemcpy(blocks[cut]->data(), cutContents.data(), cutContents.size(), cudaMemcpyHostToDevice);
    }
  }
};

// Bytes `inner` of a span's bytes `outer`.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, Span outer, Span inner) {
  return std::vector<uint8_t>(bytes.begin() + (inner.lo - outer.lo), bytes.begin() + (inner.hi - outer.lo));
}

TEST_F(OwnAllocation, AccessesBeyondTheirOwnAllocationFaultAndLeaveItsNeighboursAlone) {
  writeMatrix("matYuv2Rgb", bt709());
  writeMatrix("matRgb2Yuv", bt2020());
  for (unsigned int workers : {1u, 0u}) {
    cpurtSetWorkerCount(workers);
    for (const OverrunCase& c : overrunCases()) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << workers << " workers");
      const std::vector<uint8_t> source = randomBytes(c.src.bytes(), 31);
      const std::vector<uint8_t> untouched(c.dst.bytes(), kFill);

      // The same call with both sides whole: what every access inside writes.
      const Block wholeSrc(source), wholeDst(untouched);
      c.call(wholeSrc.data() - c.src.lo, wholeDst.data() - c.dst.lo);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      std::vector<uint8_t> expected = wholeDst.contents();
      ASSERT_NE(expected, untouched) << "the call writes";

      const bool cutSource = c.cut == Cut::kSource;
      const Span whole = cutSource ? c.src : c.dst;
      const std::vector<uint8_t> cutContents = slice(cutSource ? source : untouched, whole, c.allocated);
      const Neighbourhood around(cutContents, c.allocated, c.reach);
      ASSERT_NE(around.pointer, nullptr) << "no allocation lies where the access lands";
      const Block otherSide(cutSource ? untouched : source);
      uint8_t* const otherPointer = otherSide.data() - (cutSource ? c.dst.lo : c.src.lo);
      if (cutSource)
        c.call(around.pointer, otherPointer);
      else
        c.call(otherPointer, around.pointer);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch is accepted";
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "sticky";
      clearFault();

      const std::vector<uint8_t> neighbour(c.allocated.bytes(), kFill);
      for (size_t b = 0; b < around.blocks.size(); ++b)
        if (b != around.cut) {
          EXPECT_EQ(around.blocks[b]->contents(), neighbour) << "the neighbours are as they were";
        }
      if (cutSource) {
        EXPECT_EQ(around.blocks[around.cut]->contents(), cutContents) << "the source is only read";
        const std::vector<uint8_t> written = otherSide.contents();
        for (const Span& o : c.open)
          std::copy_n(written.begin() + (o.lo - c.dst.lo), o.bytes(), expected.begin() + (o.lo - c.dst.lo));
        EXPECT_EQ(written, expected) << "the destination as the whole call writes it, but for the threads that faulted";
      } else {
        EXPECT_EQ(around.blocks[around.cut]->contents(), slice(expected, c.dst, c.allocated))
            << "every access inside the destination's allocation writes as the whole call does";
      }
    }
  }
}

// A frame that starts inside a larger buffer: every access lies in the
// buffer's allocation, which its pointer lies in too.
TEST_F(OwnAllocation, FramesInsideALargerBufferStillConvertAndResize) {
  constexpr int32_t width = 64, height = 8, pitch = 128;
  const std::vector<uint8_t> frame = randomBytes(static_cast<size_t>(pitch) * height * 3 / 2, 7);
  std::vector<uint8_t> buffer(frame.size() + 8192, kFill);
  std::copy(frame.begin(), frame.end(), buffer.begin() + 4096);
  const Block src(buffer), dst(std::vector<uint8_t>(65536, kFill));
  const size_t at = 12288;  // bytes into the destination buffer

  CudaNv12ToColor32(src.data() + 4096, pitch, dst.data() + at, width * 4, width, height, 1);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<uint8_t> image(static_cast<size_t>(width) * 4 * height, kFill);
  referenceConvert420(bt709(), k8Bit, kRgba32, frame, pitch, image, width * 4, width, height);
  std::vector<uint8_t> expected(65536, kFill);
  std::copy(image.begin(), image.end(), expected.begin() + at);
  EXPECT_EQ(dst.contents(), expected) << "the conversion";

  // The same rows as two 64x4 frames, each to 32x4.
  const Geometry g{width, height / 2, pitch, 32, 4, 64, 2};
  const Block out(std::vector<uint8_t>(65536, kFill));
  CudaResizeNV12Batch(src.data() + 4096, g.srcPitch, g.srcWidth, g.srcHeight, out.data() + at, g.dstPitch, g.dstWidth,
                      g.dstHeight, g.batchCount);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<uint8_t> resized = referenceResize(g, frame, std::vector<uint8_t>(g.dstFrameBytes() * 2, kFill));
  std::fill(expected.begin(), expected.end(), kFill);
  std::copy(resized.begin(), resized.end(), expected.begin() + at);
  EXPECT_EQ(out.contents(), expected) << "the resize of two frames";
}

}  // namespace
}  // namespace plimvard::test
