// Launching colour-space kernels directly: by device name, with the module's
// matrices written through their symbol names.
#ifndef PLIMVARD_TESTS_SUPPORT_COLORSPACE_LAUNCH_H
#define PLIMVARD_TESTS_SUPPORT_COLORSPACE_LAUNCH_H

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/colorspace_member.h"
#include "tests/support/reference_matrices.h"

namespace plimvard::test {

inline void writeMatrix(const char* symbol, const Matrix& m) {
  const void* handle = cpurtFindSymbol(symbol);
  ASSERT_NE(handle, nullptr) << symbol;
  ASSERT_EQ(cudaMemcpyToSymbol(handle, m.data(), sizeof(float) * m.size(), 0, cudaMemcpyHostToDevice), cudaSuccess);
}

// Runs `kernel` over a grid one block larger than the frame needs in each
// direction (extra threads must do nothing) and waits for it.
inline void launchKernel(const char* kernel, const DeviceBuffer& src, int32_t srcPitch, DeviceBuffer& dst,
                         int32_t dstPitch, int32_t width, int32_t height, uint32_t threadsX, uint32_t threadsY) {
  const void* handle = cpurtFindKernel(kernel);
  ASSERT_NE(handle, nullptr) << kernel;
  const uint8_t* source = src.data();
  uint8_t* destination = dst.data();
  void* args[] = {&source, &srcPitch, &destination, &dstPitch, &width, &height};
  const dim3 block(8, 2);
  const dim3 grid(threadsX / block.x + 2, threadsY / block.y + 2);
  ASSERT_EQ(cudaLaunchKernel(handle, grid, block, args, 0, nullptr), cudaSuccess) << kernel;
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << kernel;
}

// The destination allocation of member `m`, guards included, after
// converting `source` with `matrix`.
inline std::vector<uint8_t> convertWith(const ColorspaceMember& m, const Matrix& matrix,
                                        const std::vector<uint8_t>& source, int srcPitch, int dstPitch, int width,
                                        int height) {
  writeMatrix(m.matrixSymbol(), matrix);
  DeviceBuffer src(source.size());
  src.upload(source);
  DeviceBuffer dst(static_cast<size_t>(m.destinationRows(height)) * dstPitch);
  launchKernel(m.name, src, srcPitch, dst, dstPitch, width, height, static_cast<uint32_t>(width / 2),
               static_cast<uint32_t>(m.threadRows(height)));
  return dst.downloadAll();
}

// The destination, without guards, after the member's reference has run:
// everything it leaves unwritten keeps its fill.
inline std::vector<uint8_t> referenceDestination(const ColorspaceMember& m, const Matrix& matrix,
                                                 const std::vector<uint8_t>& source, int srcPitch, int dstPitch,
                                                 int width, int height) {
  std::vector<uint8_t> dst(static_cast<size_t>(m.destinationRows(height)) * dstPitch, DeviceBuffer::kFill);
  m.reference(m, matrix, source, srcPitch, dst, dstPitch, width, height);
  return dst;
}

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(generator));
  return bytes;
}

inline int32_t alignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_COLORSPACE_LAUNCH_H
