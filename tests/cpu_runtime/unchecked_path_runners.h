// The kernels of the unchecked-path tests and their block runners in each
// build (unchecked_path_runners.cpp, compiled once per build for its
// instruction sets), as the library builds its modules' runners.
#ifndef PLIMVARD_TESTS_CPU_RUNTIME_UNCHECKED_PATH_RUNNERS_H
#define PLIMVARD_TESTS_CPU_RUNTIME_UNCHECKED_PATH_RUNNERS_H

#include <cuda_runtime.h>

#include <cstdint>

#include "cpu/builds.h"
#include "device/colorspace/yuv_to_rgb_kernel.cuh"
#include "device/common/threads.cuh"

// Thread i below n stores the pair (i, i) at dst + i * stride.
struct StridedStore {
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, uint8_t* dst, int64_t stride, int32_t n) {
    using namespace plimvard;
    const auto i = threads.globalX();
    if (!threads.active(i < n)) return;
    threads.template storePair<uint2>(dst, convert<int64_t>(i) * stride, i, i);
  }
};
__global__ void stridedStoreKernel(uint8_t* dst, int64_t stride, int32_t n) {
  StridedStore::run(plimvard::Thread{}, dst, stride, n);
}

namespace plimvard::test {
// One build's runners of the kernels the tests run.
struct UncheckedRunners {
  cpurtBlockRunner stridedStore;
  cpurtBlockRunner yuvToRgb8;   // YuvToRgbKernel<uchar2, RGBA32, uint2>
  cpurtBlockRunner yuvToRgb16;  // YuvToRgbKernel<ushort2, RGBA32, uint2>
};
}  // namespace plimvard::test

#define PLIMVARD_TEST_UNCHECKED_RUNNERS(build, arg)                   \
  namespace plimvard::cpu::build::test {                             \
  extern const plimvard::test::UncheckedRunners kUncheckedRunners;   \
  }
PLIMVARD_CPU_BUILDS(PLIMVARD_TEST_UNCHECKED_RUNNERS, )

#endif  // PLIMVARD_TESTS_CPU_RUNTIME_UNCHECKED_PATH_RUNNERS_H
