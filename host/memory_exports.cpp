// The memory exports: the runtime's functions, arguments and statuses unchanged.
#include <cuda_runtime.h>

#include "plimvard.h"

extern "C" {

PLIMVARD_API cudaError_t CudaMalloc(void** devPtr, size_t size) { return cudaMalloc(devPtr, size); }

PLIMVARD_API cudaError_t CudaFree(void* devPtr) { return cudaFree(devPtr); }

PLIMVARD_API cudaError_t CudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return cudaMemcpy(dst, src, count, kind);
}

}  // extern "C"
