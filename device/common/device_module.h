// Declares a device module: its kernels by their device names and its
// constant symbols. Under nvcc the runtime registers modules by itself and
// this only instantiates the kernels; on the CPU backend (cpu/device_module.h)
// it registers them with the stand-in at load, in `order`, and unregisters
// them at unload.
//
// A kernel family `Family` is a kernel template `FamilyKernel` and the type
// template `Family` that holds its body, written over a threads type (one
// thread, or a row of threads run lane-wise on the CPU); other kernels name
// their body type, or void when they have none:
//
//   #define MY_KERNELS(F, K) F(Family, uchar2, RGBA32, uint2) K(otherKernel, OtherBody) K(plainKernel, void)
//   #define MY_SYMBOLS(S) S(matSomething)
//   PLIMVARD_DEVICE_MODULE(my, 1001, MY_KERNELS, MY_SYMBOLS)
#ifndef PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H
#define PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H

#include "device/common/platform.h"

#if defined(__CUDACC__)

#define PLIMVARD_FAMILY_ADDRESS(family, ...) reinterpret_cast<const void*>(&family##Kernel<__VA_ARGS__>),
#define PLIMVARD_KERNEL_ADDRESS(kernel, body) reinterpret_cast<const void*>(&kernel),
#define PLIMVARD_DEVICE_MODULE(name, order, KERNELS, SYMBOLS) \
  namespace {                                                \
  [[maybe_unused]] const void* const name##Kernels[] = {KERNELS(PLIMVARD_FAMILY_ADDRESS, PLIMVARD_KERNEL_ADDRESS)}; \
  }

#else

#include "cpu/device_module.h"

#endif

#endif  // PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H
