// Test-only controls of the CPU stand-in, built with PLIMVARD_TEST_HOOKS: make
// one runtime call fail on purpose, record the last launch, list a module's
// kernels, count the objects the runtime holds and the blocks a grid ran, so
// that tests can show what a failure does, what a call launched, which
// kernels are registered, that no call leaks an allocation or a texture, and
// that a fault stops a grid.
#ifndef CPURT_TESTING_H
#define CPURT_TESTING_H

#include <cuda_runtime.h>

#ifdef __cplusplus
extern "C" {
#endif

// The runtime calls a fault can be injected into.
enum cpurtFaultSite {
  cpurtFaultSymbolCopy = 0,     // cudaMemcpyToSymbol
  cpurtFaultTextureCreate = 1,  // cudaCreateTextureObject
  cpurtFaultTextureDestroy = 2, // cudaDestroyTextureObject
  cpurtFaultLaunch = 3          // cudaLaunchKernel
};

// The calling thread's next call at `site` does nothing and fails with
// `error`, which it also leaves in the thread's error state; cudaSuccess
// disarms. Other threads are not affected.
CPURT_API void cpurtFailNext(enum cpurtFaultSite site, cudaError_t error);
// The same, for the call after the next `skip` calls at `site`.
CPURT_API void cpurtFailLater(enum cpurtFaultSite site, unsigned int skip, cudaError_t error);

// How many armed faults have fired, in all threads since the process started.
CPURT_API unsigned long long cpurtInjectedFaultCount(void);

// The configuration of the calling thread's last launch, accepted or refused;
// false before its first.
CPURT_API int cpurtGetLastLaunch(struct dim3* gridDim, struct dim3* blockDim);
// Blocks of the calling thread's last accepted launch that ran: all of the
// grid, or, when a fault stopped it, those started before the fault.
CPURT_API unsigned long long cpurtLastLaunchBlocksRun(void);

// The name of kernel `index` of module `module` in registration order; null
// past its last kernel or when no such module is loaded.
CPURT_API const char* cpurtModuleKernelName(const char* module, size_t index);

struct cpurtObjectCounts {
  unsigned long long allocations;         // live cudaMalloc blocks
  unsigned long long allocatedBytes;      // bytes they hold, as requested
  unsigned long long peakAllocatedBytes;  // most bytes held at once since the last reset
  unsigned long long textures;            // live texture objects
  unsigned long long peakTextures;        // most live at once since the last reset
};

CPURT_API void cpurtGetObjectCounts(struct cpurtObjectCounts* counts);
// Sets both peaks to the current values.
CPURT_API void cpurtResetPeaks(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // CPURT_TESTING_H
