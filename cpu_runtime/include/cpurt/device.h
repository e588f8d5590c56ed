// Device side of the CPU stand-in: qualifiers, built-in indices, exact float
// helpers with the GPU's results, and texture fetches.
#ifndef CPURT_DEVICE_H
#define CPURT_DEVICE_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#include "cpurt/inlining.h"
#include <math.h>

// A unit that compiles a module's kernels again only for block runners of
// its own (a library's build of them for another instruction set) defines
// CPURT_KERNEL_COPIES: its kernels are its own, and its constant symbols
// those that the module's unit defines.
#if defined(CPURT_KERNEL_COPIES)
#define __global__ [[maybe_unused]] static
#define __constant__ extern
#else
#define __global__
#define __constant__
#endif
#define __device__
#define __host__
#define __forceinline__ inline CPURT_ALWAYS_INLINE

#ifdef __cplusplus
extern "C" {
#endif

// Records a fault of the running kernel; the next synchronising call reports it.
CPURT_API void cpurtDeviceFault(cudaError_t error);
// The live allocation that holds address p: its start and size, or 0.
CPURT_API int cpurtFindAllocation(const void* p, uintptr_t* start, size_t* size);
// Counts releases of allocations and texture objects; none happens while a grid runs.
CPURT_API unsigned long long cpurtReleaseGeneration(void);

// What a fetch needs to know of a live texture object.
struct cpurtTextureView {
  const unsigned char* base;
  long long width;   // texels
  long long height;  // rows
  long long pitch;   // bytes
  int texelBytes;
};
// The view of a live texture object, or null.
CPURT_API const struct cpurtTextureView* cpurtTextureLookup(cudaTextureObject_t texObject);

#ifdef __cplusplus
}  // extern "C"

#include <string.h>

// The indices of the GPU thread being run. Each module owns its copy: only the
// block runner instantiated in that module writes them.
//
// Initial-exec TLS: a plain %fs-relative access instead of a call per use,
// which the thread loop would otherwise pay for every GPU thread. The few
// hundred bytes fit the static TLS reserve that a library loaded later gets.
#if defined(__ELF__)
#define CPURT_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define CPURT_FAST_TLS
#endif
inline thread_local uint3 threadIdx CPURT_FAST_TLS;
inline thread_local uint3 blockIdx CPURT_FAST_TLS;
inline thread_local dim3 blockDim CPURT_FAST_TLS;
inline thread_local dim3 gridDim CPURT_FAST_TLS;

// Single-precision steps, each rounded to nearest even; the CPU backend is
// built with -ffp-contract=off so that nothing here is fused or reordered.
__forceinline__ float __fmul_rn(float a, float b) { return a * b; }
__forceinline__ float __fadd_rn(float a, float b) { return a + b; }
__forceinline__ float __fsub_rn(float a, float b) { return a - b; }
__forceinline__ float __fdiv_rn(float a, float b) { return a / b; }
namespace cpurt {
// a * b + c rounded once, without the platform's fmaf: in double the product
// is exact, and the sum rounded to odd then rounds to float as one step would.
inline float fusedMultiplyAdd(float a, float b, float c) {
  const double product = static_cast<double>(a) * static_cast<double>(b);
  double sum = product + static_cast<double>(c);
  const double moved = sum - product;
  const double error = (product - (sum - moved)) + (static_cast<double>(c) - moved);
  unsigned long long bits;
  memcpy(&bits, &sum, sizeof(bits));
  if (error != 0.0 && isfinite(sum) && (bits & 1u) == 0) {
    bits = ((error > 0.0) == (sum > 0.0)) ? bits + 1 : bits - 1;
    memcpy(&sum, &bits, sizeof(sum));
  }
  return static_cast<float>(sum);
}
}  // namespace cpurt
#if defined(_WIN32)
// MinGW-w64's fmaf is not correctly rounded.
__forceinline__ float __fmaf_rn(float a, float b, float c) { return cpurt::fusedMultiplyAdd(a, b, c); }
#else
__forceinline__ float __fmaf_rn(float a, float b, float c) { return fmaf(a, b, c); }
#endif
__forceinline__ float __int2float_rn(int i) { return static_cast<float>(i); }
__forceinline__ float __uint2float_rn(unsigned int i) { return static_cast<float>(i); }

// Conversions truncate toward zero and saturate; NaN gives 0, as on the GPU.
__forceinline__ unsigned int __float2uint_rz(float f) {
  const float positive = f > 0.0f ? f : 0.0f;  // a max, without a branch
  return positive >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<unsigned int>(positive);
}
__forceinline__ int __float2int_rz(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return 0x7FFFFFFF;
  if (f <= -2147483648.0f) return -0x7FFFFFFF - 1;
  return static_cast<int>(f);
}

// Point-sampled fetch at unnormalised coordinates: texel floor(x), floor(y),
// clamped to the view.
namespace cpurt {
// Below 0 (or NaN) the floor clamps to 0; from 0 on it is the truncation,
// and it reaches the integral size exactly when the coordinate does.
// `limit` is the size in single precision, exact for every size a view has.
inline long long clampTexel(float coordinate, long long size, float limit) {
  if (!(coordinate >= 0.0f)) return 0;
  if (coordinate >= limit) return size - 1;
  return static_cast<long long>(coordinate);
}
inline long long clampTexel(float coordinate, long long size) {
  return clampTexel(coordinate, size, static_cast<float>(size));
}

// A texture view, and whether all of it lies in one live allocation, so
// that its fetches need no check of their own.
struct CachedView {
  cpurtTextureView view;
  bool inside;
  const unsigned char* end;  // of the last texel
};

// What one worker's kernels touched last: two allocations and two texture
// views. Nothing is released while a grid runs, so the block runner keeps it
// for a whole run and drops it only after a release.
struct DeviceCache {
  unsigned long long generation = ~0ull;
  uintptr_t start[2] = {};
  size_t size[2] = {};
  cudaTextureObject_t texture[2] = {};
  CachedView view[2] = {};
};
inline thread_local DeviceCache deviceCache CPURT_FAST_TLS;

inline void refreshDeviceCache() {
  const unsigned long long generation = cpurtReleaseGeneration();
  if (deviceCache.generation == generation) return;
  deviceCache = DeviceCache{};
  deviceCache.generation = generation;
}

inline bool holds(uintptr_t start, size_t size, uintptr_t address, size_t bytes) {
  return address - start < size && bytes <= size - (address - start);
}

// The live allocation that holds address p, from the cache or looked up and
// cached, or false.
inline bool liveAllocation(const void* p, uintptr_t& start, size_t& size) {
  DeviceCache& cache = deviceCache;
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  for (int i = 0; i < 2; ++i)
    if (address - cache.start[i] < cache.size[i]) {
      start = cache.start[i];
      size = cache.size[i];
      return true;
    }
  if (!cpurtFindAllocation(p, &start, &size)) return false;
  cache.start[1] = cache.start[0];
  cache.size[1] = cache.size[0];
  cache.start[0] = start;
  cache.size[0] = size;
  return true;
}

// Whether a kernel may touch [p, p + bytes) through pointer `base`: inside
// the live allocation that holds base, stricter than a device, which faults
// only outside every allocation; for a base in none, inside any one.
inline bool deviceAccessible(const void* base, const void* p, size_t bytes) {
  DeviceCache& cache = deviceCache;
  const uintptr_t address = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(base);
  for (int i = 0; i < 2; ++i)
    if (holds(cache.start[i], cache.size[i], address, bytes) && from - cache.start[i] < cache.size[i]) return true;
  uintptr_t start = 0;
  size_t size = 0;
  if (!liveAllocation(base, start, size) && !liveAllocation(p, start, size)) return false;
  return holds(start, size, address, bytes);
}
inline bool deviceAccessible(const void* p, size_t bytes) { return deviceAccessible(p, p, bytes); }

inline const CachedView* textureView(cudaTextureObject_t texObject) {
  DeviceCache& cache = deviceCache;
  if (texObject != 0 && cache.texture[0] == texObject) return &cache.view[0];
  if (texObject != 0 && cache.texture[1] == texObject) return &cache.view[1];
  const cpurtTextureView* view = cpurtTextureLookup(texObject);
  if (view == nullptr) return nullptr;
  // Creation admits only views of at least one texel and one row.
  const size_t extent = static_cast<size_t>((view->height - 1) * view->pitch + view->width * view->texelBytes);
  const CachedView entry{*view, deviceAccessible(view->base, extent), view->base + extent};
  cache.texture[1] = cache.texture[0];
  cache.view[1] = cache.view[0];
  cache.texture[0] = texObject;
  cache.view[0] = entry;
  return &cache.view[0];
}
}  // namespace cpurt

template <class T>
inline T tex2D(cudaTextureObject_t texObject, float x, float y) {
  T texel{};
  const cpurt::CachedView* cached = cpurt::textureView(texObject);
  if (cached == nullptr || cached->view.texelBytes != static_cast<int>(sizeof(T))) {
    cpurtDeviceFault(cudaErrorIllegalAddress);
    return texel;
  }
  const cpurtTextureView& view = cached->view;
  const long long column = cpurt::clampTexel(x, view.width);
  const long long row = cpurt::clampTexel(y, view.height);
  const unsigned char* address = view.base + row * view.pitch + column * view.texelBytes;
  if (!cached->inside && !cpurt::deviceAccessible(address, sizeof(T))) {
    cpurtDeviceFault(cudaErrorIllegalAddress);
    return texel;
  }
  memcpy(&texel, address, sizeof(T));
  return texel;
}

#endif  // __cplusplus

#endif  // CPURT_DEVICE_H
