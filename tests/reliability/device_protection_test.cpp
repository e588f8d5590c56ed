// Kernel accesses outside every live allocation, as a bad pointer, size or
// pitch causes them: the stand-in skips them and reports an illegal address at
// the next synchronising call, as a device does, instead of touching host
// memory; the fault is sticky and stops the grid. Copies that reach outside
// their allocation, or into freed memory, are refused before any byte moves.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "plimvard.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"

namespace plimvard::test {
namespace {

// A 4x2 NV12 frame.
const std::vector<uint8_t> kFrame = {16, 235, 128, 200, 60, 70, 80, 90, 90, 240, 100, 110};

// Every test starts and ends without a fault: a fault is sticky.
class DeviceProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaDeviceReset();
    cudaGetLastError();
  }
  void TearDown() override {
    cudaDeviceReset();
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
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "sticky";
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "until reset";
  std::vector<uint8_t> row(16);
  ASSERT_EQ(cudaMemcpy(row.data(), firstRowOnly, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  std::vector<uint8_t> expected(32, 0);
  referenceConvert420(bt709(), k8Bit, {4, false}, kFrame, 4, expected, 16, 4, 2);
  EXPECT_EQ(row, std::vector<uint8_t>(expected.begin(), expected.begin() + 16)) << "the row inside is written";
  cudaFree(firstRowOnly);
}

TEST_F(DeviceProtection, LoadsPastTheEndOfTheSourceAreReported) {
  uint8_t* src = nullptr;  // the luma rows alone
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&src), 8), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(src, kFrame.data(), 8, cudaMemcpyHostToDevice), cudaSuccess);
  DeviceBuffer dst(32);
  CudaNv12ToColor32(src, 4, dst.data(), 16, 4, 2, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  cudaDeviceReset();
  const std::vector<uint8_t> all = dst.downloadAll();
  const std::vector<uint8_t> guard(DeviceBuffer::kGuard, DeviceBuffer::kFill);
  EXPECT_TRUE(std::equal(guard.begin(), guard.end(), all.begin()));
  EXPECT_TRUE(std::equal(guard.begin(), guard.end(), all.end() - DeviceBuffer::kGuard));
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
  cudaDeviceReset();
  const std::vector<uint8_t> frames = dst.download();
  EXPECT_EQ(std::vector<uint8_t>(frames.begin(), frames.begin() + 128), std::vector<uint8_t>(128, 50))
      << "luma inside the allocation is read";
  const std::vector<uint8_t> all = dst.downloadAll();
  const std::vector<uint8_t> guard(DeviceBuffer::kGuard, DeviceBuffer::kFill);
  EXPECT_TRUE(std::equal(guard.begin(), guard.end(), all.end() - DeviceBuffer::kGuard)) << "nothing written beyond";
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
  EXPECT_EQ(host, std::vector<uint8_t>(64, 0x5A));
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
