// Kernel launches: the configuration checks of a real device, then the grid
// run on the default stream before the call returns, up to its first fault.
#include "runtime_state.h"
#include "worker_pool.h"

#include <atomic>

namespace cpurt {
namespace {
constexpr unsigned int kMaxThreadsPerBlock = 1024;
constexpr dim3 kMaxBlock{1024, 1024, 64};
constexpr dim3 kMaxGrid{0x7FFFFFFFu, 65535, 65535};

bool isValidConfiguration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
    return false;
  if (block.x > kMaxBlock.x || block.y > kMaxBlock.y || block.z > kMaxBlock.z) return false;
  if (static_cast<unsigned long long>(block.x) * block.y * block.z > kMaxThreadsPerBlock) return false;
  return grid.x <= kMaxGrid.x && grid.y <= kMaxGrid.y && grid.z <= kMaxGrid.z;
}

// The build of the registered runners, as their library names it.
std::atomic<const char*> notedCodePath{"baseline"};
// Launches run one at a time, under the default stream's lock; the pool's
// hand-over of a grid orders these stores before its runners' loads.
std::atomic<unsigned long long> gridOrdinal{0};
std::atomic<unsigned int> gridParticipants{1};
}  // namespace

std::mutex& defaultStream() {
  static std::mutex stream;
  return stream;
}

}  // namespace cpurt

extern "C" {

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t,
                             cudaStream_t) {
  cpurt::noteLaunch(gridDim, blockDim);
  if (const cudaError_t injected = cpurt::takeInjectedFault(cpurtFaultLaunch)) return injected;
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  if (const cudaError_t fault = cpurt::deviceFaultStatus()) return fault;
  const cpurtKernelEntry* kernel = cpurt::findKernel(func);
  if (kernel == nullptr) return cpurt::recordError(cudaErrorInvalidDeviceFunction);
  if (!cpurt::isValidConfiguration(gridDim, blockDim))
    return cpurt::recordError(cudaErrorInvalidConfiguration);
  cpurt::GridJob job;
  job.run = kernel->run;
  job.args = args;
  job.grid = gridDim;
  job.block = blockDim;
  job.blocks = static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z;
  cpurt::WorkerPool& pool = cpurt::WorkerPool::instance();
  cpurt::gridOrdinal.fetch_add(1, std::memory_order_relaxed);
  cpurt::gridParticipants.store(pool.participants(), std::memory_order_relaxed);
  pool.run(job);
  cpurt::noteBlocksRun(job.ran);
  return cudaSuccess;
}

void cpurtNoteCodePath(const char* build) {
  if (build != nullptr) cpurt::notedCodePath.store(build);
}

const char* cpurtCodePath(void) { return cpurt::notedCodePath.load(); }

cpurtGridInfo cpurtCurrentGrid(void) {
  return {cpurt::gridOrdinal.load(std::memory_order_relaxed), cpurt::gridParticipants.load(std::memory_order_relaxed)};
}

void cpurtSetWorkerCount(unsigned int workers) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  cpurt::WorkerPool::instance().resize(workers);
}

unsigned int cpurtGetWorkerCount(void) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  return cpurt::WorkerPool::instance().participants();
}

}  // extern "C"
