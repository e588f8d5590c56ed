// Steps of the kernels on a row of lanes that the stand-in's lanes do not
// provide, each giving the bits of its one-thread form in device/.
#ifndef PLIMVARD_CPU_LANE_STEPS_H
#define PLIMVARD_CPU_LANE_STEPS_H

#include <cuda_runtime.h>

namespace plimvard {

// clampTruncate on lanes: __float2uint_rz of f clamped to [0, ceiling] (NaN
// to 0), for a ceiling below 2^31; once clamped, the value converts as a
// signed one does.
template <int N>
CPURT_ALWAYS_INLINE inline cpurt::Lane<unsigned int, N> clampTruncate(const cpurt::Lane<float, N>& f, float ceiling) {
  const cpurt::Lane<float, N> low = cpurt::select(f > 0.0f, f, 0.0f);
  return cpurt::convert<unsigned int>(cpurt::convert<int>(cpurt::select(low < ceiling, low, ceiling)));
}

}  // namespace plimvard

#endif  // PLIMVARD_CPU_LANE_STEPS_H
