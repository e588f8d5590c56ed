// What a freshly loaded library converts with before any upload: a zero
// matrix, hence black with opaque alpha. Its own executable, so that nothing
// uploads a matrix first.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"

namespace plimvard::test {
namespace {

TEST(FreshProcess, ZeroMatrixGivesOpaqueBlack) {
  std::vector<uint8_t> matrix(36);
  ASSERT_EQ(cudaMemcpyFromSymbol(matrix.data(), cpurtFindSymbol("matYuv2Rgb"), matrix.size(), 0, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_TRUE(sameBytes(matrix, std::vector<uint8_t>(36, 0), matrixEntries()))
      << "all nine entries +0.0";
  const std::vector<uint8_t> nv12 = {235, 100, 30, 255, 90, 240};
  DeviceBuffer src(nv12.size()), dst(32);
  src.upload(nv12);
  const uint8_t* s = src.data();
  uint8_t* d = dst.data();
  int32_t srcPitch = 2, dstPitch = 16, width = 2, height = 2;
  void* args[] = {&s, &srcPitch, &d, &dstPitch, &width, &height};
  ASSERT_EQ(cudaLaunchKernel(cpurtFindKernel("YuvToRgbKernel<uchar2, RGBA64, ulonglong2>"), dim3(1), dim3(32, 2), args, 0, nullptr), cudaSuccess);
  std::vector<uint8_t> black(4 * 8, 0);
  for (int pixel = 0; pixel < 4; ++pixel) black[pixel * 8 + 6] = black[pixel * 8 + 7] = 0xFF;
  EXPECT_TRUE(sameBytes(dst.download(), black, packedPixels(2, 2, 16, 8)));
}

}  // namespace
}  // namespace plimvard::test
