// Signed 32-bit steps that wrap in two's complement, as the device's integer
// instructions do, without undefined behaviour in C++.
#ifndef PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H
#define PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H

#include "device/common/platform.h"

#if !defined(__CUDACC__)
#include <type_traits>
#endif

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

#if !defined(__CUDACC__)
// Lanes of a row of threads (CPU backend): their integer steps wrap by construction.
template <class L, class B, class = std::enable_if_t<!std::is_arithmetic_v<L>>>
__device__ __forceinline__ L wrapAdd(const L& a, const B& b) {
  return a + b;
}
template <class L, class B, class = std::enable_if_t<!std::is_arithmetic_v<L>>>
__device__ __forceinline__ L wrapSub(const L& a, const B& b) {
  return a - b;
}
template <class L, class B, class = std::enable_if_t<!std::is_arithmetic_v<L>>>
__device__ __forceinline__ L wrapMul(const L& a, const B& b) {
  return a * b;
}
#endif

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_WRAPPING_INT_H
