// Host API of the CPU stand-in: the runtime calls the library and its tests make.
//
// The stand-in checks device memory as a memory checker does, more strictly
// than a GPU, so that tests run on it find overruns a GPU lets pass:
// - every allocation is followed by a red zone (at least 4 KiB, an eighth of
//   a large block) that no other allocation occupies;
// - freed blocks stay out of reuse for a while (a quarantine), so that a
//   stale pointer faults instead of reaching new data;
// - a kernel's access through a pointer that lies in a live allocation must
//   lie wholly inside that allocation's requested size, where a GPU faults
//   only outside every allocation: a destination a row short, or a pitch
//   that does not match the buffer, is cudaErrorIllegalAddress at the next
//   synchronising call, and the access writes nothing, even where it would
//   land in another allocation. Through a pointer in no live allocation, an
//   access must lie inside some live allocation. Texture fetches are checked
//   against live allocations only.
// Copies refuse ranges that start in an allocation and run past it.
#ifndef CPURT_API_H
#define CPURT_API_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#ifdef __cplusplus
extern "C" {
#endif

CPURT_API cudaError_t cudaMalloc(void** devPtr, size_t size);
CPURT_API cudaError_t cudaFree(void* devPtr);
CPURT_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);
CPURT_API cudaError_t cudaMemset(void* devPtr, int value, size_t count);
CPURT_API cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count,
                                         size_t offset, enum cudaMemcpyKind kind);
CPURT_API cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count,
                                           size_t offset, enum cudaMemcpyKind kind);

// cudaLaunchKernel returns only once the grid has run, or stopped at its
// first fault: no kernel is ever in flight when a host call returns.
#define CPURT_LAUNCH_RUNS_TO_COMPLETION 1
CPURT_API cudaError_t cudaLaunchKernel(const void* func, struct dim3 gridDim, struct dim3 blockDim,
                                       void** args, size_t sharedMem, cudaStream_t stream);

CPURT_API cudaError_t cudaGetLastError(void);
CPURT_API cudaError_t cudaPeekAtLastError(void);
CPURT_API const char* cudaGetErrorName(cudaError_t error);
CPURT_API const char* cudaGetErrorString(cudaError_t error);
// A kernel fault is sticky, as on a GPU: from then on every call that needs
// the device (copies, memset, symbol copies, launches, texture creation,
// synchronisation) fails with it and does nothing, on every thread, until
// cudaDeviceReset. cudaMalloc, cudaFree and cudaDestroyTextureObject still
// work, so that a program can release what it holds.
CPURT_API cudaError_t cudaDeviceSynchronize(void);
// Clears a sticky fault. Unlike a GPU's reset it frees nothing: allocations,
// texture objects and constants stay as they are, so that a test can read
// what a faulting kernel left behind and then release its buffers as usual.
CPURT_API cudaError_t cudaDeviceReset(void);
CPURT_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);

CPURT_API struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w,
                                                             enum cudaChannelFormatKind f);
CPURT_API cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject,
                                              const struct cudaResourceDesc* resDesc,
                                              const struct cudaTextureDesc* texDesc,
                                              const struct cudaResourceViewDesc* viewDesc);
CPURT_API cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);

// Stand-in extensions for tests and tools: look up what the device modules registered.
CPURT_API const void* cpurtFindKernel(const char* name);
CPURT_API const void* cpurtFindSymbol(const char* name);
// Number of workers that run a grid, the calling thread included (at least
// 1); 0 restores the default: CPURT_WORKERS if set, else one per CPU the
// process may use (its affinity mask, and its cgroup's CPU quota rounded up),
// decided when the pool starts. From the process's first thread, in a
// process with an OpenMP runtime, that many threads of its team may run the
// grid instead (CPURT_OPENMP=off: never).
CPURT_API void cpurtSetWorkerCount(unsigned int workers);
CPURT_API unsigned int cpurtGetWorkerCount(void);
// The build of the block runners that launches use, as the modules' library
// noted it (cpurtNoteCodePath); "baseline" where none did.
CPURT_API const char* cpurtCodePath(void);

#ifdef __cplusplus
}
#endif

#endif  // CPURT_API_H
