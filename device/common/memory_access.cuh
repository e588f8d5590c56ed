// One aligned load or store of a whole unit by one thread, at an address.
// On the CPU backend a misaligned address, or one outside every live
// allocation, is reported as the device reports it, and the access is skipped.
#ifndef PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH
#define PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH

#include "device/common/platform.h"

#include "device/common/threads.cuh"

namespace plimvard {

template <class Unit>
__device__ __forceinline__ Unit loadAligned(const uint8_t* address) {
  return Thread{}.load<Unit>(address, 0);
}
template <class Unit>
__device__ __forceinline__ void storeAligned(uint8_t* address, Unit value) {
  Thread{}.store(address, 0, value);
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_MEMORY_ACCESS_CUH
