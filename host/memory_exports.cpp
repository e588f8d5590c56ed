// The memory exports: the runtime's functions, arguments and statuses unchanged.
#include <cuda_runtime.h>

#include "plimvard.h"

extern "C" {

// The public enums carry the runtime's values, so the casts change no value.
PLIMVARD_API PlimvardError CudaMalloc(void** devPtr, size_t size) {
  return static_cast<PlimvardError>(cudaMalloc(devPtr, size));
}

PLIMVARD_API PlimvardError CudaFree(void* devPtr) { return static_cast<PlimvardError>(cudaFree(devPtr)); }

PLIMVARD_API PlimvardError CudaMemcpy(void* dst, const void* src, size_t count, PlimvardMemcpyKind kind) {
  return static_cast<PlimvardError>(cudaMemcpy(dst, src, count, static_cast<cudaMemcpyKind>(kind)));
}

}  // extern "C"
