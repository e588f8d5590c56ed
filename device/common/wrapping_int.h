// Signed 32-bit steps that wrap in two's complement, as the device's integer
// instructions do, without undefined behaviour in C++.
#ifndef PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H
#define PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H

#include "device/common/platform.h"

namespace plimvard {

__host__ __device__ __forceinline__ int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
__host__ __device__ __forceinline__ int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
__host__ __device__ __forceinline__ int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H
