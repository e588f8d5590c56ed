// Kernels that exercise the stand-in's contract.
#include <cuda_runtime.h>

#include "device/common/device_module.h"
#include "device/common/memory_access.cuh"

// Writes `value` to dst[i] for every global thread i below n.
__global__ void fillKernel(uint8_t* dst, int32_t n, uint8_t value) {
  const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) plimvard::storeAligned<uint8_t>(dst + i, value);
}

// One 8-byte store at dst + offset.
__global__ void storeWordKernel(uint8_t* dst, int32_t offset) {
  plimvard::storeAligned<uint2>(dst + offset, uint2{0x01020304u, 0x05060708u});
}

// out[i] = the texel at (coords[2i], coords[2i + 1]).
template <class Texel>
__global__ void fetchKernel(cudaTextureObject_t texture, const float* coords, Texel* out, int32_t n) {
  const int32_t i = static_cast<int32_t>(threadIdx.x);
  if (i < n) out[i] = tex2D<Texel>(texture, coords[2 * i], coords[2 * i + 1]);
}

#define TEST_KERNELS(F, K) \
  K(fillKernel, void) K(storeWordKernel, void) K(fetchKernel<unsigned char>, void) K(fetchKernel<uchar2>, void)
#define TEST_SYMBOLS(S)

PLIMVARD_DEVICE_MODULE(runtimeTest, 1010, TEST_KERNELS, TEST_SYMBOLS)
