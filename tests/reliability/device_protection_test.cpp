// Kernel accesses outside every live allocation, as a bad pointer, size or
// pitch causes them: the stand-in skips them and reports an illegal address at
// the next synchronising call, as a device does, instead of touching host
// memory; the fault is sticky and stops the grid. Copies that reach outside
// their allocation, or into freed memory, are refused before any byte moves.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/reliability/live_objects.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/reference_matrices.h"

namespace plimvard::test {
namespace {

// A 4x2 NV12 frame.
const std::vector<uint8_t> kFrame = {16, 235, 128, 200, 60, 70, 80, 90, 90, 240, 100, 110};

// Clears the sticky fault and the calling thread's error state.
void clearFault() {
  // The reset ends the fault that the whole process sees, while cudaGetLastError returns and
  // clears only the calling thread's error. Reading the error second also drops whatever the calls
  // before it left there.
  cudaDeviceReset();
  cudaGetLastError();
}

// Every test starts and ends without a fault.
class DeviceProtection : public ::testing::Test {
 protected:
  void SetUp() override { clearFault(); }
  // GoogleTest runs this even when a failed ASSERT leaves the test body early, so a fault caused
  // on purpose does not reach the next test.
  void TearDown() override { clearFault(); }
};

// The 4x2 image at a pitch of 16 needs 2 x 16 = 32 bytes, but only 16 are allocated. Row 0
// therefore lies inside the block and row 1 wholly outside it, which lets the test check both the
// reported fault and the stores that were still valid.
TEST_F(DeviceProtection, StoresPastTheEndOfTheDestinationAreSkippedAndReported) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  uint8_t* firstRowOnly = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&firstRowOnly), 16), cudaSuccess);
  CudaNv12ToColor32(src.data(), 4, firstRowOnly, 16, 4, 2, 1);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch itself is accepted";
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  // The line before cleared the thread's error state, so this second failure can only come from
  // the fault that the device itself still holds.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "sticky";
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "until reset";
  // This copy has to wait for the reset above, because copies fail for as long as the fault
  // stands.
  std::vector<uint8_t> row(16);
  ASSERT_EQ(cudaMemcpy(row.data(), firstRowOnly, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  std::vector<uint8_t> expected(32, 0);
  referenceConvert420(bt709(), k8Bit, kRgba32, kFrame, 4, expected, 16, 4, 2);
  // The reference converts both rows into 32 bytes; only its first 16 are compared, since row 1
  // had no memory to land in.
  EXPECT_TRUE(sameBytes(row, std::vector<uint8_t>(expected.begin(), expected.begin() + 16), packedPixels(4, 1, 16, 4)))
      << "the row inside is written";
  cudaFree(firstRowOnly);
}

// A 4x2 frame has 8 luma bytes followed by 4 chroma bytes. With 8 bytes allocated, the luma loads
// stay inside and the chroma loads, at offsets 8 to 11, reach past the end.
TEST_F(DeviceProtection, LoadsPastTheEndOfTheSourceAreReported) {
  uint8_t* src = nullptr;  // the luma rows alone
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), 8), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(src, kFrame.data(), 8, cudaMemcpyHostToDevice), cudaSuccess);
  DeviceBuffer dst(32);
  CudaNv12ToColor32(src, 4, dst.data(), 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  cudaDeviceReset();
  // What the faulting threads write is open; the guards stay as they were.
  std::vector<uint8_t> expected = DeviceBuffer::withGuards(dst.untouched());
  const std::vector<uint8_t> all = dst.downloadAll();
  // Takes the downloaded pixels over into the expected bytes, so that the comparison below can
  // fail only on the guards before and after them.
  std::copy_n(all.begin() + DeviceBuffer::kGuard, dst.size(), expected.begin() + DeviceBuffer::kGuard);
  EXPECT_TRUE(sameBytes(all, expected, packedPixels(4, 2, 16, 4).guarded(DeviceBuffer::kGuard)));
  cudaFree(src);
}

TEST_F(DeviceProtection, FetchesPastTheEndOfTheSourceStackAreReported) {
  // Two 64x2 frames claimed, the first one's luma allocated: the views reach
  // past the allocation, so their fetches are checked one by one.
  uint8_t* src = nullptr;
  // Allocates 128 bytes, while the call below claims two frames of 64 x 3 = 192 bytes each, 384 in
  // all.
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), 64 * 2), cudaSuccess);
  ASSERT_EQ(cudaMemset(src, 50, 64 * 2), cudaSuccess);
  DeviceBuffer dst(2 * 3 * 64);
  // Source and destination are both 64x2, so frame 0's luma keeps its size, and its constant value
  // 50 must come out as 50.
  CudaResizeNV12Batch(src, 64, 64, 2, dst.data(), 64, 64, 2, 2);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  cudaDeviceReset();
  // Frame 0's luma is read from inside the allocation; what the faulting fetches give is open.
  const std::vector<uint8_t> all = dst.downloadAll();
  // Starting from the downloaded bytes makes each position equal to itself. The three fills then
  // put fixed values on the parts that are known: the leading guard, the 128 luma bytes of frame 0
  // and the trailing guard.
  std::vector<uint8_t> expected = all;
  std::fill_n(expected.begin(), DeviceBuffer::kGuard, DeviceBuffer::kFill);
  std::fill_n(expected.begin() + DeviceBuffer::kGuard, 128, 50);
  std::fill_n(expected.end() - DeviceBuffer::kGuard, DeviceBuffer::kGuard, DeviceBuffer::kFill);
  EXPECT_TRUE(sameBytes(all, expected, nv12Frames(64, 2, 64).guarded(DeviceBuffer::kGuard)))
      << "luma inside the allocation is read, nothing is written outside the destination";
  cudaFree(src);

  // The same stack wholly allocated reads without a fault.
  DeviceBuffer whole(2 * 3 * 64);
  // The contents of this stack do not matter, only the status. The reset further up is needed for
  // that, or the earlier fault would be reported again here.
  CudaResizeNV12Batch(whole.data(), 64, 64, 2, dst.data(), 64, 64, 2, 2);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST_F(DeviceProtection, HostMemoryIsNeverWritten) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  std::vector<uint8_t> host(64, 0x5A);
  // The image would cover bytes 16 to 47 of the 64, so the comparison also sees a stray store in
  // the 16 bytes on either side.
  CudaNv12ToColor32(src.data(), 4, host.data() + 16, 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_TRUE(sameBytes(host, std::vector<uint8_t>(64, 0x5A)));
}

TEST_F(DeviceProtection, AFreedBlockIsNoLongerAccessible) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  uint8_t* dst = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dst), 32), cudaSuccess);
  // The same call first succeeds while the block is live. That shows its arguments to be valid, so
  // the fault after the free can come only from the free.
  CudaNv12ToColor32(src.data(), 4, dst, 16, 4, 2, 1);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaFree(dst), cudaSuccess);
  CudaNv12ToColor32(src.data(), 4, dst, 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
}

// A raw allocation filled with one byte value, for tests about what lies
// around a block; freed when it goes out of scope.
class FilledBlock {
 public:
  FilledBlock(size_t bytes, uint8_t fill) : bytes_(bytes), fill_(fill) {
    // The || stops at a failed allocation, so the memset runs only on a block that exists.
    if (cudaMalloc(&data_, bytes) != cudaSuccess || cudaMemset(data_, fill, bytes) != cudaSuccess)
      throw std::runtime_error("allocation failed");
  }
  // The object owns its allocation; a copy would free the same pointer a second time.
  FilledBlock(const FilledBlock&) = delete;
  FilledBlock& operator=(const FilledBlock&) = delete;
  ~FilledBlock() { cudaFree(data_); }
  uint8_t* data() const { return static_cast<uint8_t*>(data_); }
  size_t size() const { return bytes_; }
  // Downloads the block and compares it with the fill value. It also returns false when the
  // download fails, so a standing fault has to be cleared before calling it.
  bool untouched() const {
    std::vector<uint8_t> now(bytes_);
    return cudaMemcpy(now.data(), data_, bytes_, cudaMemcpyDeviceToHost) == cudaSuccess &&
           now == std::vector<uint8_t>(bytes_, fill_);
  }

 private:
  size_t bytes_;
  uint8_t fill_;
  void* data_ = nullptr;
};

// Holds a call that has not run yet together with the status it must return. A table of these can
// be built up front and run in order, with `what` naming the case in a failure message.
struct CallCase {
  const char* what;
  std::function<cudaError_t()> call;
  cudaError_t expected;
};

TEST_F(DeviceProtection, CopiesReachingOutsideTheirBlockOrIntoFreedMemoryAreRefusedBeforeAnyByteMoves) {
  FilledBlock block(1000, 0x11);
  void* freed = nullptr;
  ASSERT_EQ(CudaMalloc(&freed, 4096), PlimvardSuccess);
  // Nothing is allocated between this free and the copies that use the pointer, so its address
  // cannot already belong to a new block when they run.
  ASSERT_EQ(CudaFree(freed), PlimvardSuccess);
  // Both host buffers hold 8192 bytes, more than the largest plain copy of 5096, so those cases
  // are refused for their device side and not for the host side.
  std::vector<uint8_t> host(8192, 0x33);
  std::vector<uint8_t> sink(8192, 0x44);
  uint8_t* d = block.data();
  // The returned closure captures its arguments by value and copies nothing until the loop calls
  // it. The cast brings the export's status to the type that the table compares.
  const auto copy = [](void* dst, const void* src, size_t count, PlimvardMemcpyKind kind) {
    return [=] { return static_cast<cudaError_t>(CudaMemcpy(dst, src, count, kind)); };
  };
  // The block is 1000 bytes long, and the sizes are chosen around that. A count of 5096 runs 4096
  // bytes over, 1001 runs one byte over, and d + 8 with 1000 bytes ends at 1008. The range of 32
  // bytes from d - 16 starts outside and ends 16 bytes inside. The last two cases are valid
  // copies, which shows that the checks do not refuse everything.
  const CallCase cases[] = {
      {"default kind past the end of a block", copy(d, host.data(), 5096, PlimvardMemcpyDefault), cudaErrorInvalidValue},
      {"host-to-host kind past the end of a block", copy(d, host.data(), 5096, PlimvardMemcpyHostToHost), cudaErrorInvalidValue},
      {"host-to-device kind past the end of a block", copy(d, host.data(), 5096, PlimvardMemcpyHostToDevice), cudaErrorInvalidValue},
      {"default kind from past the end of a block", copy(sink.data(), d, 1001, PlimvardMemcpyDefault), cudaErrorInvalidValue},
      {"host-to-host kind from past the end of a block", copy(sink.data(), d, 1001, PlimvardMemcpyHostToHost), cudaErrorInvalidValue},
      {"device to device past the end of the source", copy(d, d + 8, 1000, PlimvardMemcpyDeviceToDevice), cudaErrorInvalidValue},
      {"default kind into a freed block", copy(freed, host.data(), 4096, PlimvardMemcpyDefault), cudaErrorInvalidValue},
      {"host-to-host kind into a freed block", copy(freed, host.data(), 16, PlimvardMemcpyHostToHost), cudaErrorInvalidValue},
      {"device-to-host kind from a freed block", copy(sink.data(), freed, 16, PlimvardMemcpyDeviceToHost), cudaErrorInvalidValue},
      {"default kind starting after the bytes asked for", copy(d + 1000, host.data(), 16, PlimvardMemcpyDefault), cudaErrorInvalidValue},
      {"default kind starting in the red zone", copy(d + 2048, host.data(), 16, PlimvardMemcpyDefault), cudaErrorInvalidValue},
      {"a host range that runs into a block", copy(d - 16, host.data(), 32, PlimvardMemcpyHostToHost), cudaErrorInvalidValue},
      {"a host range that wraps the address space", copy(sink.data(), host.data(), SIZE_MAX, PlimvardMemcpyHostToHost), cudaErrorInvalidValue},
      {"an allocation of 2^40 bytes", [] { void* p = nullptr; return static_cast<cudaError_t>(CudaMalloc(&p, size_t{1} << 40)); }, cudaErrorMemoryAllocation},
      {"default kind from a block to host memory", copy(sink.data(), d, 1000, PlimvardMemcpyDefault), cudaSuccess},
      {"host-to-host kind between host buffers", copy(sink.data() + 4096, host.data(), 4096, PlimvardMemcpyHostToHost), cudaSuccess},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // Clears the thread's error state, so nothing from a refused copy stays behind for later
    // calls.
    cudaGetLastError();
  }
  EXPECT_TRUE(block.untouched()) << "no refused copy wrote the block";
  std::vector<uint8_t> expectedSink(8192, 0x44);
  // The accepted copy from the block filled bytes 0 to 999 with 0x11, and the accepted host copy
  // filled 4096 to 8191 with 0x33. The bytes in between must still hold 0x44.
  std::fill(expectedSink.begin(), expectedSink.begin() + 1000, 0x11);
  std::fill(expectedSink.begin() + 4096, expectedSink.end(), 0x33);
  EXPECT_EQ(sink, expectedSink) << "only the accepted copies wrote host memory";
  void* next = nullptr;
  EXPECT_EQ(CudaMalloc(&next, 4096), PlimvardSuccess) << "the heap is intact";
  EXPECT_EQ(CudaFree(next), PlimvardSuccess);
}

TEST_F(DeviceProtection, RedZonesKeepEveryBlockAwayFromTheNext) {
  // Keeps all 40 blocks, eight of each of five sizes, live together, so that the gaps are measured
  // between blocks that exist at the same time.
  std::vector<std::unique_ptr<FilledBlock>> blocks;
  for (size_t bytes : {size_t{16}, size_t{1000}, size_t{4096}, size_t{65536}, size_t{1} << 20})
    for (int i = 0; i < 8; ++i) blocks.push_back(std::make_unique<FilledBlock>(bytes, 0xA5));
  std::vector<std::pair<uintptr_t, size_t>> spans;
  for (const auto& b : blocks) spans.emplace_back(reinterpret_cast<uintptr_t>(b->data()), b->size());
  // Blocks need not be placed in the order they were allocated; sorting by address makes
  // neighbours in memory neighbours in the list.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 0; i + 1 < spans.size(); ++i) {
    const size_t gap = spans[i + 1].first - (spans[i].first + spans[i].second);
    // The required gap is an eighth of the block before it, but at least 4096 bytes. For 65536
    // bytes that is 8192 and for 1 MiB it is 131072, while blocks of 16, 1000 and 4096 bytes all
    // fall under the 4096 minimum.
    EXPECT_GE(gap, std::max<size_t>(4096, spans[i].second / 8)) << "after a block of " << spans[i].second << " bytes";
  }
}

TEST_F(DeviceProtection, OverrunsFaultInsteadOfReachingAnotherBlock) {
  // A 1024 x 2 grey frame.
  DeviceBuffer src(1024 * 3);
  src.upload(std::vector<uint8_t>(1024 * 3, 128));
  // Each case carries its destination size, because the loop allocates the destination and its
  // neighbours anew for every call.
  const struct {
    const char* what;
    std::function<void(uint8_t* dst)> call;
    size_t dstBytes;
  } cases[] = {
      // Row 1 begins where the 4096-byte destination ends.
      {"a conversion one row longer than its destination",
       [&](uint8_t* dst) { CudaNv12ToColor32(src.data(), 1024, dst, 4096, 1024, 2, 1); }, 4096},
      // The chroma row's offset (2 x 2147483646) wraps to 4 bytes before dst.
      {"a resize whose chroma offset wraps to before its destination",
       [&](uint8_t* dst) { CudaResizeNV12Batch(src.data(), 64, 64, 2, dst, 2147483646, 4, 2, 1); }, 256},
  };
  for (const auto& c : cases) {
    // Eight blocks of the same size are allocated before the destination and eight after it, so
    // that a store leaving the destination has filled blocks nearby to show it.
    std::vector<std::unique_ptr<FilledBlock>> around;
    for (int i = 0; i < 8; ++i) around.push_back(std::make_unique<FilledBlock>(c.dstBytes, 0x5A));
    FilledBlock dst(c.dstBytes, 0x5A);
    for (int i = 0; i < 8; ++i) around.push_back(std::make_unique<FilledBlock>(c.dstBytes, 0x5A));
    c.call(dst.data());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": the launch is accepted";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.what;
    // Must come before the untouched() checks: they download the blocks, and those copies would
    // fail while the fault stands.
    clearFault();
    for (const auto& block : around) EXPECT_TRUE(block->untouched()) << c.what;
  }
}

// Sizes whose grids have millions of blocks, all of which fault.
TEST_F(DeviceProtection, HugeGridsStopAtTheirFirstFault) {
  // 64 x 96 bytes is exactly one 64x64 NV12 frame, 4096 luma and 2048 chroma bytes. The resize
  // case therefore has a complete source, and its faults come from the destination.
  DeviceBuffer src(64 * 96);
  FilledBlock dst(16, 0);
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"a conversion of 2147483584 x 2 pixels into small buffers",
       [&] { CudaNv12ToColor32(src.data(), 64, dst.data(), 256, 2147483584, 2, 1); }},
      {"a conversion of 46341 x 46341 pixels into small buffers",
       [&] { CudaNv12ToColor32(src.data(), 46342, dst.data(), 185368, 46341, 46341, 1); }},
      {"a resize to a width of 2^30",
       [&] { CudaResizeNV12Batch(src.data(), 64, 64, 64, dst.data(), 64, 1 << 30, 2, 1); }},
  };
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps the limit at
  // one block or more.
  const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  // With one worker the limit on blocks run is exactly 1; with a setting of 0 it is the number of
  // cores.
  for (unsigned int workers : {1u, 0u}) {
    cpurtSetWorkerCount(workers);
    for (const auto& c : cases) {
      c.call();
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": the launch is accepted";
      dim3 grid, block;
      ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
      // The cast comes first so that the product is formed in 64 bits. A grid above a million
      // blocks shows that the low count checked next comes from stopping early and not from a
      // small launch.
      EXPECT_GT(static_cast<unsigned long long>(grid.x) * grid.y * grid.z, 1000000ull) << c.what;
      // Every block faults, so each worker runs at most the one it started with.
      EXPECT_LE(cpurtLastLaunchBlocksRun(), workers == 1 ? 1u : cores) << c.what << ", " << workers << " workers";
      // At least one block has to run, which shows that the fault came from the kernel itself.
      EXPECT_GE(cpurtLastLaunchBlocksRun(), 1u) << c.what;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.what;
      // Without this the next case would meet the fault of this one instead of causing its own.
      clearFault();
    }
  }
  cpurtSetWorkerCount(0);
}

// Causes one fault, then runs one call of each kind and expects the same error from all of them.
// After the reset it checks that none of those calls had an effect, and that the same buffers can
// be used again.
TEST_F(DeviceProtection, AfterAKernelFaultEveryDeviceCallFailsWithItUntilReset) {
  DeviceBuffer src(kFrame.size()), dst(32);
  src.upload(kFrame);
  const void* matrixSymbol = cpurtFindSymbol("matYuv2Rgb");
  // Different fill values for host and out show which buffer a call wrote by mistake.
  std::vector<uint8_t> host(64, 0x5A), out(32, 0x77);
  float matrix[9] = {};
  const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Counted after the buffers exist, so the later comparison catches both a view left behind and
  // an allocation lost in the reset.
  const LiveObjects before = LiveObjects::now();
  // BT.709 is uploaded; the kernel then stores into host memory and faults.
  CudaNv12ToColor32(src.data(), 4, host.data(), 16, 4, 2, 1);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypePitch2D;
  resource.res.pitch2D = {src.data(), cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned), 4, 2, 32};
  const cudaTextureDesc texture{};
  // Starts at 0 and must still be 0 at the end, as the sign that the refused call stored no
  // handle.
  cudaTextureObject_t view = 0;
  // The exports for converting and resizing return no status, so their cases hand back the
  // thread's error instead. They peek at it, because reading it with cudaGetLastError would clear
  // it before the loop checks it.
  const CallCase cases[] = {
      {"synchronising the device", [] { return cudaDeviceSynchronize(); }, cudaErrorIllegalAddress},
      {"synchronising the stream", [] { return cudaStreamSynchronize(nullptr); }, cudaErrorIllegalAddress},
      {"a copy to the device", [&] { return cudaMemcpy(dst.data(), host.data(), 32, cudaMemcpyHostToDevice); }, cudaErrorIllegalAddress},
      {"a copy from the device", [&] { return cudaMemcpy(out.data(), dst.data(), 32, cudaMemcpyDeviceToHost); }, cudaErrorIllegalAddress},
      {"a copy of the default kind", [&] { return cudaMemcpy(dst.data(), host.data(), 32, cudaMemcpyDefault); }, cudaErrorIllegalAddress},
      {"a memset", [&] { return cudaMemset(dst.data(), 0, 32); }, cudaErrorIllegalAddress},
      {"a matrix copy", [&] { return cudaMemcpyToSymbol(matrixSymbol, ones, sizeof ones, 0, cudaMemcpyHostToDevice); }, cudaErrorIllegalAddress},
      {"a texture view", [&] { return cudaCreateTextureObject(&view, &resource, &texture, nullptr); }, cudaErrorIllegalAddress},
      {"a conversion with BT.601, left in the thread's error state",
       [&] { CudaNv12ToColor32(src.data(), 4, dst.data(), 16, 4, 2, 6); return cudaPeekAtLastError(); }, cudaErrorIllegalAddress},
      {"a resize, left in the thread's error state",
       [&] { CudaResizeNV12Batch(src.data(), 32, 4, 2, dst.data(), 4, 4, 2, 1); return cudaPeekAtLastError(); }, cudaErrorIllegalAddress},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // Reading the state also clears it, so each case has to set the error itself and cannot pass
    // on what the one before it left.
    EXPECT_EQ(cudaGetLastError(), c.expected) << c.what << ": the thread's error state";
  }
  cudaError_t other = cudaSuccess, otherState = cudaSuccess;
  // Joined at once, so both results are complete before they are read, and the checks stay on the
  // test's own thread.
  std::thread([&] {
    other = cudaMemcpy(out.data(), dst.data(), 32, cudaMemcpyDeviceToHost);
    otherState = cudaGetLastError();
  }).join();
  EXPECT_EQ(other, cudaErrorIllegalAddress) << "another thread's copy fails too";
  EXPECT_EQ(otherState, cudaErrorIllegalAddress);
  // The loop's last read left this thread's state clear, so an error here could only have come
  // from the other thread.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "and leaves this thread's state alone";

  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // Reading the matrix back has to wait for the reset. It must still be the BT.709 one from the
  // faulting call, which shows that neither the array of ones nor the BT.601 matrix got through.
  ASSERT_EQ(cudaMemcpyFromSymbol(matrix, matrixSymbol, sizeof matrix, 0, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(view, 0u) << "no view was created";
  EXPECT_EQ(LiveObjects::now(), before);
  EXPECT_EQ(std::memcmp(matrix, bt709().data(), sizeof matrix), 0) << "the matrix copy copied nothing";
  EXPECT_EQ(dst.downloadAll(), DeviceBuffer::withGuards(dst.untouched())) << "nothing was written";
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0x77)) << "nothing was read";
  EXPECT_EQ(host, std::vector<uint8_t>(64, 0x5A));

  // Uses colour standard 6, whose matrix is not the one on the device, so a correct picture needs
  // both the matrix upload and the launch to work again.
  CudaNv12ToColor32(src.data(), 4, dst.data(), 16, 4, 2, 6);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "the device works again";
  std::vector<uint8_t> expected = dst.untouched();
  referenceConvert420(matrixForCode(6), k8Bit, {4, false}, kFrame, 4, expected, 16, 4, 2);
  EXPECT_EQ(dst.downloadAll(), DeviceBuffer::withGuards(expected)) << "converted with BT.601";
}

}  // namespace
}  // namespace plimvard::test
