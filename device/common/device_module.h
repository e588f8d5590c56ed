// Declares a device module: its kernels by their device names and its
// constant symbols. Under nvcc the runtime registers modules by itself and
// this only instantiates the kernels; on the CPU backend it registers them
// with the stand-in at load, in `order`, and unregisters them at unload.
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

#define PLIMVARD_FAMILY_ENTRY(family, ...) \
  cpurt::kernelEntry<&family##Kernel<__VA_ARGS__>, family<__VA_ARGS__>>(#family "Kernel<" #__VA_ARGS__ ">"),
#define PLIMVARD_KERNEL_ENTRY(kernel, body) cpurt::kernelEntry<&kernel, body>(#kernel),
#define PLIMVARD_SYMBOL_ENTRY(symbol) {#symbol, static_cast<void*>(&symbol), sizeof(symbol)},
// The tables are built by the registration itself: their entries are not
// constants, and static initialisers of other priorities run later.
#define PLIMVARD_DEVICE_MODULE(name, order, KERNELS, SYMBOLS)                                            \
  namespace {                                                                                            \
  struct name##Registration {                                                                            \
    name##Registration() {                                                                               \
      static const cpurtKernelEntry kernels[] = {KERNELS(PLIMVARD_FAMILY_ENTRY, PLIMVARD_KERNEL_ENTRY)}; \
      static const cpurtSymbolEntry symbols[] = {SYMBOLS(PLIMVARD_SYMBOL_ENTRY){}};                      \
      cpurtRegisterModule(#name, kernels, sizeof(kernels) / sizeof(kernels[0]), symbols,                 \
                          sizeof(symbols) / sizeof(symbols[0]) - 1);                                     \
    }                                                                                                    \
    ~name##Registration() { cpurtUnregisterModule(#name); }                                              \
  } name##RegistrationAtLoad __attribute__((init_priority(order)));                                      \
  }

#endif

#endif  // PLIMVARD_DEVICE_COMMON_DEVICE_MODULE_H
