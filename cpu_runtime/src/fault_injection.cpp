// Faults armed by tests, one per call site and host thread, fired by the next
// call at that site.
#include "runtime_state.h"

#include <atomic>

namespace cpurt {
namespace {
constexpr int kSites = cpurtFaultLaunch + 1;
struct Armed {
  cudaError_t error;
  unsigned int skip;
};
thread_local Armed armed[kSites] = {};
std::atomic<unsigned long long> fired{0};
}  // namespace

cudaError_t takeInjectedFault(cpurtFaultSite site) {
  Armed& fault = armed[site];
  if (fault.error == cudaSuccess) return cudaSuccess;
  if (fault.skip > 0) {
    --fault.skip;
    return cudaSuccess;
  }
  const cudaError_t error = fault.error;
  fault.error = cudaSuccess;
  fired.fetch_add(1, std::memory_order_relaxed);
  return recordError(error);
}

}  // namespace cpurt

extern "C" {

void cpurtFailLater(cpurtFaultSite site, unsigned int skip, cudaError_t error) {
  if (site >= cpurtFaultSymbolCopy && site <= cpurtFaultLaunch) cpurt::armed[site] = cpurt::Armed{error, skip};
}

void cpurtFailNext(cpurtFaultSite site, cudaError_t error) { cpurtFailLater(site, 0, error); }

unsigned long long cpurtInjectedFaultCount(void) { return cpurt::fired.load(std::memory_order_relaxed); }

}  // extern "C"
