// Whether the runtime accepts a launch configuration: the limits of a device
// of compute capability 5.2 and later.
#ifndef PLIMVARD_FUZZ_SUPPORT_LAUNCH_LIMITS_H
#define PLIMVARD_FUZZ_SUPPORT_LAUNCH_LIMITS_H

#include <cuda_runtime.h>

#include "fuzz/support/fuzz_input.h"

namespace plimvard::fuzz {

inline bool launchAccepted(dim3 grid, dim3 block) {
  const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
  return grid.x >= 1 && grid.y >= 1 && grid.z >= 1 && grid.x <= 0x7FFFFFFFu && grid.y <= 65535 &&
         grid.z <= 65535 && block.x >= 1 && block.y >= 1 && block.z >= 1 && block.x <= 1024 &&
         block.y <= 1024 && block.z <= 64 && threads <= 1024;
}

// A block shape of at most 1024 threads, in two dimensions.
inline dim3 takeBlock(FuzzInput& in) {
  const auto x = static_cast<unsigned int>(in.take(1, 64));
  return dim3(x, static_cast<unsigned int>(in.take(1, 1024 / x < 32 ? 1024 / x : 32)));
}

// Enough blocks of `block` for `threadsX` x `threadsY` threads; at least one each way.
inline dim3 coveringGrid(long long threadsX, long long threadsY, dim3 block) {
  const auto blocks = [](long long threads, unsigned int size) {
    return static_cast<unsigned int>(threads <= 0 ? 1 : (threads + size - 1) / size);
  };
  return dim3(blocks(threadsX, block.x), blocks(threadsY, block.y));
}

// Two workers per grid: blocks still run concurrently, and the fuzzer tries
// several times more inputs per second than with one worker per core.
inline void useFuzzWorkers() {
  static const bool once = (cpurtSetWorkerCount(2), true);
  (void)once;
}

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_LAUNCH_LIMITS_H
