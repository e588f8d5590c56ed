// Kernel accesses outside every live allocation, as a bad pointer, size or
// pitch causes them: the stand-in skips them and reports an illegal address at
// the next synchronising call, as a device does, instead of touching host memory.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "plimvard.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"

namespace plimvard::test {
namespace {

// A 4x2 NV12 frame.
const std::vector<uint8_t> kFrame = {16, 235, 128, 200, 60, 70, 80, 90, 90, 240, 100, 110};

class DeviceProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaDeviceSynchronize();
    cudaGetLastError();
  }
};

TEST_F(DeviceProtection, StoresPastTheEndOfTheDestinationAreSkippedAndReported) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  uint8_t* firstRowOnly = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&firstRowOnly), 16), cudaSuccess);
  CudaNv12ToColor32(src.data(), 4, firstRowOnly, 16, 4, 2, 1);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch itself is accepted";
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "reported once";
  std::vector<uint8_t> row(16);
  ASSERT_EQ(cudaMemcpy(row.data(), firstRowOnly, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  std::vector<uint8_t> expected(32, 0);
  referenceConvert420(bt709(), k8Bit, kRgba32, kFrame, 4, expected, 16, 4, 2);
  EXPECT_TRUE(sameBytes(row, std::vector<uint8_t>(expected.begin(), expected.begin() + 16), packedPixels(4, 1, 16, 4)))
      << "the row inside is written";
  cudaFree(firstRowOnly);
}

TEST_F(DeviceProtection, LoadsPastTheEndOfTheSourceAreReported) {
  uint8_t* src = nullptr;  // the luma rows alone
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), 8), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(src, kFrame.data(), 8, cudaMemcpyHostToDevice), cudaSuccess);
  DeviceBuffer dst(32);
  CudaNv12ToColor32(src, 4, dst.data(), 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  // What the faulting threads write is open; the guards stay as they were.
  std::vector<uint8_t> expected = DeviceBuffer::withGuards(dst.untouched());
  const std::vector<uint8_t> all = dst.downloadAll();
  std::copy_n(all.begin() + DeviceBuffer::kGuard, dst.size(), expected.begin() + DeviceBuffer::kGuard);
  EXPECT_TRUE(sameBytes(all, expected, packedPixels(4, 2, 16, 4).guarded(DeviceBuffer::kGuard)));
  cudaFree(src);
}

TEST_F(DeviceProtection, FetchesPastTheEndOfTheSourceStackAreReported) {
  // Two 64x2 frames claimed, the first one's luma allocated: the views reach
  // past the allocation, so their fetches are checked one by one.
  uint8_t* src = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), 64 * 2), cudaSuccess);
  ASSERT_EQ(cudaMemset(src, 50, 64 * 2), cudaSuccess);
  DeviceBuffer dst(2 * 3 * 64);
  CudaResizeNV12Batch(src, 64, 64, 2, dst.data(), 64, 64, 2, 2);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  // Frame 0's luma is read from inside the allocation; what the faulting fetches give is open.
  const std::vector<uint8_t> all = dst.downloadAll();
  std::vector<uint8_t> expected = all;
  std::fill_n(expected.begin(), DeviceBuffer::kGuard, DeviceBuffer::kFill);
  std::fill_n(expected.begin() + DeviceBuffer::kGuard, 128, 50);
  std::fill_n(expected.end() - DeviceBuffer::kGuard, DeviceBuffer::kGuard, DeviceBuffer::kFill);
  EXPECT_TRUE(sameBytes(all, expected, nv12Frames(64, 2, 64).guarded(DeviceBuffer::kGuard)))
      << "luma inside the allocation is read, nothing is written outside the destination";
  cudaFree(src);

  // The same stack wholly allocated reads without a fault.
  DeviceBuffer whole(2 * 3 * 64);
  CudaResizeNV12Batch(whole.data(), 64, 64, 2, dst.data(), 64, 64, 2, 2);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST_F(DeviceProtection, HostMemoryIsNeverWritten) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  std::vector<uint8_t> host(64, 0x5A);
  CudaNv12ToColor32(src.data(), 4, host.data() + 16, 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_TRUE(sameBytes(host, std::vector<uint8_t>(64, 0x5A)));
}

TEST_F(DeviceProtection, AFreedBlockIsNoLongerAccessible) {
  DeviceBuffer src(kFrame.size());
  src.upload(kFrame);
  uint8_t* dst = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dst), 32), cudaSuccess);
  CudaNv12ToColor32(src.data(), 4, dst, 16, 4, 2, 1);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaFree(dst), cudaSuccess);
  CudaNv12ToColor32(src.data(), 4, dst, 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
}

}  // namespace
}  // namespace plimvard::test
