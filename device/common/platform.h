// What device code takes from the platform: the runtime's vector types,
// built-in indices and intrinsics, the mathematics functions and fixed-width
// integers. NVRTC compiles device code alone and supplies the built-ins
// itself, without host C headers, so the integers are declared here for it.
#ifndef PLIMVARD_DEVICE_COMMON_PLATFORM_H
#define PLIMVARD_DEVICE_COMMON_PLATFORM_H

#if defined(__CUDACC_RTC__)
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;
typedef unsigned long long uintptr_t;
#else
#include <cuda_runtime.h>
#include <math.h>
#include <stdint.h>
#endif

#endif  // PLIMVARD_DEVICE_COMMON_PLATFORM_H
