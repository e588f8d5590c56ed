// What a kernel body is written over: its threads. Under nvcc that is the
// one GPU thread running the code. On the CPU backend it is either one thread
// on the stand-in's checked path or a row of consecutive threads of a block
// run lane-wise; the stand-in provides both with the same members:
//
//   Int                 the type of a value that differs between threads
//   globalX(), globalY() the global thread index (x as Int, y shared by all)
//   active(inside)      whether the threads go on past their bound test
//   load<Unit>(base, offset), storePair<Unit>(base, offset, first, second):
//                       each thread's aligned unit at base + offset
//   store(base, offset, unit): one thread's whole unit (one thread only)
//   columns<Texel>(texture, x): each thread's column coordinate of a view,
//                       resolved once for fetches from any number of rows
//   fetch(columns, y):  each thread's point-sampled texel at its column, row y
//
// Offsets are byte counts from the base address, per thread. A body's
// addresses and bound test depend on its parameters and indices only, never
// on what it loads, and its threads differ only in globalX(): the stand-in
// checks the accesses of a row of threads, or of a few blocks' rows at once,
// before running them.
#ifndef PLIMVARD_DEVICE_COMMON_THREADS_CUH
#define PLIMVARD_DEVICE_COMMON_THREADS_CUH

#include "device/common/platform.h"


namespace plimvard {

#if defined(__CUDACC__)

struct Thread {
  using Int = int32_t;
  // Unsigned 32-bit arithmetic, as the built-in indices are, then read as signed.
  __device__ __forceinline__ int32_t globalX() const {
    return static_cast<int32_t>(blockDim.x * blockIdx.x + threadIdx.x);
  }
  __device__ __forceinline__ int32_t globalY() const {
    return static_cast<int32_t>(blockDim.y * blockIdx.y + threadIdx.y);
  }
  __device__ __forceinline__ bool active(bool inside) const { return inside; }
  template <class Unit>
  __device__ __forceinline__ Unit load(const uint8_t* base, int64_t offset) const {
    return *reinterpret_cast<const Unit*>(base + offset);
  }
  template <class Unit>
  __device__ __forceinline__ void store(uint8_t* base, int64_t offset, Unit value) const {
    *reinterpret_cast<Unit*>(base + offset) = value;
  }
  template <class Unit, class A, class B>
  __device__ __forceinline__ void storePair(uint8_t* base, int64_t offset, A first, B second) const {
    using E = decltype(Unit::x);
    store(base, offset, Unit{static_cast<E>(first), static_cast<E>(second)});
  }
  template <class Texel>
  struct Columns {
    cudaTextureObject_t texture;
    float x;
  };
  template <class Texel>
  __device__ __forceinline__ Columns<Texel> columns(cudaTextureObject_t texture, float x) const {
    return Columns<Texel>{texture, x};
  }
  template <class Texel>
  __device__ __forceinline__ Texel fetch(const Columns<Texel>& at, float y) const {
    return tex2D<Texel>(at.texture, at.x, y);
  }
};

#else

using cpurt::Thread;

#endif

// Steps on a value of one thread or of a row of lanes. The scalar forms are
// here; lane values bring their own, found through their type.
template <class To, class From>
__device__ __forceinline__ To convert(From value) {
  return static_cast<To>(value);
}
template <class T>
__device__ __forceinline__ T select(bool condition, T a, T b) {
  return condition ? a : b;
}

}  // namespace plimvard

#if !defined(__CUDACC__)
// The CPU backend's lane forms of the kernels' own steps.
#include "cpu/lane_steps.h"
#endif

#endif  // PLIMVARD_DEVICE_COMMON_THREADS_CUH
