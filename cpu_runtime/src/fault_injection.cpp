// Faults armed by tests, one per call site and host thread, fired by the next
// call at that site.
#include "runtime_state.h"

#include <atomic>

namespace cpurt {
namespace {
constexpr int kSites = cpurtFaultLaunch + 1;
thread_local cudaError_t armed[kSites] = {};
std::atomic<unsigned long long> fired{0};
}  // namespace

cudaError_t takeInjectedFault(cpurtFaultSite site) {
  const cudaError_t error = armed[site];
  if (error == cudaSuccess) return cudaSuccess;
  armed[site] = cudaSuccess;
  fired.fetch_add(1, std::memory_order_relaxed);
  return recordError(error);
}

}  // namespace cpurt

extern "C" {

void cpurtFailNext(cpurtFaultSite site, cudaError_t error) {
  if (site >= cpurtFaultSymbolCopy && site <= cpurtFaultLaunch) cpurt::armed[site] = error;
}

unsigned long long cpurtInjectedFaultCount(void) { return cpurt::fired.load(std::memory_order_relaxed); }

}  // extern "C"
