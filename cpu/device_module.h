// PLIMVARD_DEVICE_MODULE on the CPU backend (device/common/device_module.h
// says what it declares): the module registers with the stand-in at load, in
// `order`, with the block runners of one build, and unregisters at unload.
//
// The library compiles its modules' runners once per build, each for its own
// instruction set (cpu/runners.cpp, PLIMVARD_CPU_RUNNERS), and registers
// those of the build that cpu/builds.h picks for the CPU. Any other module
// (a test's) has the runners of the baseline build, in its own unit.
#ifndef PLIMVARD_CPU_DEVICE_MODULE_H
#define PLIMVARD_CPU_DEVICE_MODULE_H

#include <cuda_runtime.h>

#include "cpu/build.h"
#include "cpu/cleared_rows.h"

// A kernel's runner in this unit's build, with the body's rows of the build.
#define PLIMVARD_CPU_FAMILY_RUNNER(family, ...)                                                           \
  &cpurt::runBlocks<&family##Kernel<__VA_ARGS__>, family<__VA_ARGS__>, ClearedRows<family<__VA_ARGS__>>>,
#define PLIMVARD_CPU_KERNEL_RUNNER(kernel, body) &cpurt::runBlocks<&kernel, body, ClearedRows<body>>,
// The runners of a module's kernels in this unit's build, in their order.
#define PLIMVARD_CPU_RUNNERS(name, KERNELS)                                                                \
  namespace plimvard::cpu::PLIMVARD_CPU_BUILD {                                                            \
  extern const cpurtBlockRunner name##Runners[];                                                           \
  const cpurtBlockRunner name##Runners[] = {KERNELS(PLIMVARD_CPU_FAMILY_RUNNER, PLIMVARD_CPU_KERNEL_RUNNER)}; \
  }

// The builds a module registers from, and the one it picks.
#if defined(PLIMVARD_CPU_BUILDS_APART)
#include "cpu/builds.h"
#define PLIMVARD_CPU_UNIT_RUNNERS(name, KERNELS)
#define PLIMVARD_CPU_MODULE_BUILDS(X, name) PLIMVARD_CPU_BUILDS(X, name)
#define PLIMVARD_CPU_PICKED_BUILD() plimvard::cpu::pickedBuild()
#else
#define PLIMVARD_CPU_UNIT_RUNNERS(name, KERNELS) PLIMVARD_CPU_RUNNERS(name, KERNELS)
#define PLIMVARD_CPU_MODULE_BUILDS(X, name) X(baseline, name)
#define PLIMVARD_CPU_PICKED_BUILD() 0
#endif

#define PLIMVARD_CPU_DECLARE_RUNNERS(build, name) \
  namespace plimvard::cpu::build {                \
  extern const cpurtBlockRunner name##Runners[];  \
  }
#define PLIMVARD_CPU_BUILD_RUNNERS(build, name) plimvard::cpu::build::name##Runners,
#define PLIMVARD_FAMILY_NAME(family, ...) #family "Kernel<" #__VA_ARGS__ ">",
#define PLIMVARD_KERNEL_NAME(kernel, body) #kernel,
#define PLIMVARD_FAMILY_HANDLE(family, ...) reinterpret_cast<const void*>(&family##Kernel<__VA_ARGS__>),
#define PLIMVARD_KERNEL_HANDLE(kernel, body) reinterpret_cast<const void*>(&kernel),
#define PLIMVARD_SYMBOL_ENTRY(symbol) {#symbol, static_cast<void*>(&symbol), sizeof(symbol)},
// The tables are built by the registration itself: their entries are not
// constants, and static initialisers of other priorities run later.
#define PLIMVARD_DEVICE_MODULE(name, order, KERNELS, SYMBOLS)                                                 \
  PLIMVARD_CPU_UNIT_RUNNERS(name, KERNELS)                                                                    \
  PLIMVARD_CPU_MODULE_BUILDS(PLIMVARD_CPU_DECLARE_RUNNERS, name)                                              \
  namespace {                                                                                                 \
  struct name##Registration {                                                                                 \
    name##Registration() {                                                                                    \
      static const char* const names[] = {KERNELS(PLIMVARD_FAMILY_NAME, PLIMVARD_KERNEL_NAME)};               \
      static const void* const handles[] = {KERNELS(PLIMVARD_FAMILY_HANDLE, PLIMVARD_KERNEL_HANDLE)};         \
      static const cpurtBlockRunner* const builds[] = {PLIMVARD_CPU_MODULE_BUILDS(PLIMVARD_CPU_BUILD_RUNNERS, name)}; \
      static const cpurtSymbolEntry symbols[] = {SYMBOLS(PLIMVARD_SYMBOL_ENTRY){}};                           \
      constexpr size_t kernelCount = sizeof(names) / sizeof(names[0]);                                        \
      cpurtKernelEntry kernels[kernelCount];                                                                  \
      for (size_t k = 0; k < kernelCount; ++k)                                                                \
        kernels[k] = cpurtKernelEntry{names[k], handles[k], builds[PLIMVARD_CPU_PICKED_BUILD()][k]};         \
      cpurtRegisterModule(#name, kernels, kernelCount, symbols, sizeof(symbols) / sizeof(symbols[0]) - 1);    \
    }                                                                                                         \
    ~name##Registration() { cpurtUnregisterModule(#name); }                                                   \
  } name##RegistrationAtLoad __attribute__((init_priority(order)));                                           \
  }

#endif  // PLIMVARD_CPU_DEVICE_MODULE_H
