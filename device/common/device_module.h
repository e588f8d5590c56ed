// Declares a device module: its kernels by their device names and its
// constant symbols. Under nvcc the runtime registers modules by itself and
// this only instantiates the kernels; on the CPU backend it registers them
// with the stand-in at load, in `order`, and unregisters them at unload.
//
//   #define MY_KERNELS(K) K(SomeKernel<uchar2, RGBA32, uint2>) K(otherKernel)
//   #define MY_SYMBOLS(S) S(matSomething)
//   PLIMVARD_DEVICE_MODULE(my, 1001, MY_KERNELS, MY_SYMBOLS)
#ifndef PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H
#define PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H

#include "device/common/platform.h"

#if defined(__CUDACC__)

#define PLIMVARD_KERNEL_ADDRESS(...) reinterpret_cast<const void*>(&__VA_ARGS__),
#define PLIMVARD_DEVICE_MODULE(name, order, KERNELS, SYMBOLS) \
  namespace {                                                \
  [[maybe_unused]] const void* const name##Kernels[] = {KERNELS(PLIMVARD_KERNEL_ADDRESS)}; \
  }

#else

#define PLIMVARD_KERNEL_ENTRY(...) \
  {#__VA_ARGS__, reinterpret_cast<const void*>(&__VA_ARGS__), &cpurt::runBlocks<&__VA_ARGS__>, \
   CPURT_WIDE_RUNNER(&__VA_ARGS__)},
#define PLIMVARD_SYMBOL_ENTRY(symbol) {#symbol, static_cast<void*>(&symbol), sizeof(symbol)},
#define PLIMVARD_DEVICE_MODULE(name, order, KERNELS, SYMBOLS)                                  \
  namespace {                                                                                  \
  const cpurtKernelEntry name##Kernels[] = {KERNELS(PLIMVARD_KERNEL_ENTRY)};                   \
  const cpurtSymbolEntry name##Symbols[] = {SYMBOLS(PLIMVARD_SYMBOL_ENTRY){}};                 \
  struct name##Registration {                                                                  \
    name##Registration() {                                                                     \
      cpurtRegisterModule(#name, name##Kernels, sizeof(name##Kernels) / sizeof(name##Kernels[0]), \
                          name##Symbols, sizeof(name##Symbols) / sizeof(name##Symbols[0]) - 1); \
    }                                                                                          \
    ~name##Registration() { cpurtUnregisterModule(#name); }                                    \
  } name##RegistrationAtLoad __attribute__((init_priority(order)));                            \
  }

#endif

#endif  // PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H
