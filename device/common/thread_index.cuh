// The global thread index of a two-dimensional grid, as signed 32-bit values.
#ifndef PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
#define PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH

#include <cuda_runtime.h>

#include <stdint.h>

namespace plimvard {

// Unsigned 32-bit arithmetic, as the built-in indices are, then read as signed.
__device__ __forceinline__ int32_t globalThreadX() {
  return static_cast<int32_t>(blockDim.x * blockIdx.x + threadIdx.x);
}
__device__ __forceinline__ int32_t globalThreadY() {
  return static_cast<int32_t>(blockDim.y * blockIdx.y + threadIdx.y);
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
