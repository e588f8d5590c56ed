// The unchecked-path tests' block runners in this unit's build (cpu/build.h),
// each with its body's hand-written rows of the build.
#include "tests/cpu_runtime/unchecked_path_runners.h"

#include "cpu/build.h"
#include "cpu/cleared_rows.h"

namespace plimvard::cpu::PLIMVARD_CPU_BUILD::test {

template <auto Kernel, class Body>
constexpr cpurtBlockRunner kRunner = &cpurt::runBlocks<Kernel, Body, ClearedRows<Body>>;

extern const plimvard::test::UncheckedRunners kUncheckedRunners;
const plimvard::test::UncheckedRunners kUncheckedRunners = {
    kRunner<&stridedStoreKernel, StridedStore>,
    kRunner<&YuvToRgbKernel<uchar2, plimvard::RGBA32, uint2>, YuvToRgb<uchar2, plimvard::RGBA32, uint2>>,
    kRunner<&YuvToRgbKernel<ushort2, plimvard::RGBA32, uint2>, YuvToRgb<ushort2, plimvard::RGBA32, uint2>>};

}  // namespace plimvard::cpu::PLIMVARD_CPU_BUILD::test
