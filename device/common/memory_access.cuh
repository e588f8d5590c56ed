// Every access of a kernel to device memory: one aligned load or store of a
// whole unit. On the CPU backend a misaligned address, or one outside every
// live allocation, is reported as the device reports it, and the access is
// skipped.
#ifndef PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH
#define PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH

#include "device/common/platform.h"

#if !defined(__CUDACC__)
#include <string.h>
#endif

namespace plimvard {

#if defined(__CUDACC__)

template <class Unit>
__device__ __forceinline__ Unit loadAligned(const uint8_t* address) {
  return *reinterpret_cast<const Unit*>(address);
}
template <class Unit>
__device__ __forceinline__ void storeAligned(uint8_t* address, Unit value) {
  *reinterpret_cast<Unit*>(address) = value;
}

#else

template <class Unit>
inline bool isAligned(const uint8_t* address) {
  return reinterpret_cast<uintptr_t>(address) % alignof(Unit) == 0;
}
template <class Unit>
inline bool isAccessible(const uint8_t* address) {
  if (!isAligned<Unit>(address)) {
    cpurtDeviceFault(cudaErrorMisalignedAddress);
    return false;
  }
  if (!cpurt::deviceAccessible(address, sizeof(Unit))) {
    cpurtDeviceFault(cudaErrorIllegalAddress);
    return false;
  }
  return true;
}
template <class Unit>
inline Unit loadAligned(const uint8_t* address) {
  Unit value{};
  if (isAccessible<Unit>(address)) memcpy(&value, address, sizeof(Unit));
  return value;
}
template <class Unit>
inline void storeAligned(uint8_t* address, Unit value) {
  if (isAccessible<Unit>(address)) memcpy(address, &value, sizeof(Unit));
}

#endif

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH
