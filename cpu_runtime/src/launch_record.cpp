// The calling thread's last launch, for tests: its configuration, accepted
// or refused, and the blocks its grid ran.
#include "runtime_state.h"

namespace cpurt {
namespace {
struct LaunchRecord {
  bool made = false;
  dim3 grid;
  dim3 block;
  unsigned long long blocksRun = 0;
};
thread_local LaunchRecord lastLaunch;
}  // namespace

void noteLaunch(dim3 grid, dim3 block) { lastLaunch = LaunchRecord{true, grid, block, 0}; }
void noteBlocksRun(unsigned long long blocks) { lastLaunch.blocksRun = blocks; }

}  // namespace cpurt

extern "C" {

int cpurtGetLastLaunch(dim3* gridDim, dim3* blockDim) {
  if (!cpurt::lastLaunch.made) return 0;
  if (gridDim != nullptr) *gridDim = cpurt::lastLaunch.grid;
  if (blockDim != nullptr) *blockDim = cpurt::lastLaunch.block;
  return 1;
}

unsigned long long cpurtLastLaunchBlocksRun(void) { return cpurt::lastLaunch.blocksRun; }

}  // extern "C"
