// Process-wide state of the stand-in, shared by its parts.
#ifndef CPURT_RUNTIME_STATE_H
#define CPURT_RUNTIME_STATE_H

#include <cuda_runtime.h>

#include <cstdint>
#include <mutex>

#include "cpurt/testing.h"

namespace cpurt {

// The legacy default stream: one in-order queue for every host thread. Work
// runs to completion under this lock, so work from different threads never
// overlaps, as on the device.
std::mutex& defaultStream();

// Sets the calling thread's last error (unless `error` is success) and returns it.
cudaError_t recordError(cudaError_t error);

// A kernel fault is sticky, as on a GPU: from the first one on, every call
// that needs the device fails with it, on every thread, until
// cudaDeviceReset. Calls check it with the default stream held.
bool deviceFaulted();
// The fault (also left in the calling thread's error state), or cudaSuccess.
cudaError_t deviceFaultStatus();

// True when [p, p + bytes) lies inside one live allocation.
bool isDeviceRange(const void* p, size_t bytes);
// The live allocation that holds address p, or false.
bool findAllocation(const void* p, std::uintptr_t* start, size_t* size);

// Counts every release of an allocation or a texture object, for the device
// caches, which must forget what a release invalidates.
void noteRelease();

#if defined(CPURT_TEST_HOOKS)
// The error an armed fault makes the calling thread's call at `site` fail
// with (and disarms), or cudaSuccess.
cudaError_t takeInjectedFault(cpurtFaultSite site);

// Live-object accounting behind cpurtGetObjectCounts.
void noteAllocated(size_t bytes);
void noteReleased(size_t bytes);
void noteTextureCreated();
void noteTextureDestroyed();

// The calling thread's launch configuration behind cpurtGetLastLaunch, and
// the blocks its grid ran.
void noteLaunch(dim3 grid, dim3 block);
void noteBlocksRun(unsigned long long blocks);
#else
// Without the tests' controls these compile to nothing.
inline cudaError_t takeInjectedFault(cpurtFaultSite) { return cudaSuccess; }
inline void noteAllocated(size_t) {}
inline void noteReleased(size_t) {}
inline void noteTextureCreated() {}
inline void noteTextureDestroyed() {}
inline void noteLaunch(dim3, dim3) {}
inline void noteBlocksRun(unsigned long long) {}
#endif

// The registered kernel behind a launch handle, or null.
const cpurtKernelEntry* findKernel(const void* handle);
// Address of a registered symbol's bytes and its size, or false.
bool findSymbol(const void* symbol, unsigned char** address, size_t* size);

}  // namespace cpurt

#endif  // CPURT_RUNTIME_STATE_H
