// Counts of the allocations and texture objects the runtime holds, with
// peaks, for tests and the soak run.
#include "runtime_state.h"

#include <atomic>

namespace cpurt {
namespace {
// Each gauge pairs a live total with its high-water mark in relaxed atomics, so threads can record
// changes without a lock. cudaMalloc and cudaFree feed the two allocation gauges, texture creation
// and destruction the third. cpurtGetObjectCounts loads the figures one by one, so a reading taken
// while other threads work may mix moments.
struct Gauge {
  std::atomic<unsigned long long> live{0};
  std::atomic<unsigned long long> peak{0};

  void add(unsigned long long amount) {
    const unsigned long long now = live.fetch_add(amount, std::memory_order_relaxed) + amount;
    unsigned long long seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop also ends when another thread has stored a
    // higher peak: with now 8, a rival's 9 stops it.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  void remove(unsigned long long amount) { live.fetch_sub(amount, std::memory_order_relaxed); }
  void resetPeak() { peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }
};

Gauge allocations;
Gauge allocatedBytes;
Gauge textures;
}  // namespace

void noteAllocated(size_t bytes) {
  allocations.add(1);
  allocatedBytes.add(bytes);
}

// `bytes` must equal what noteAllocated got, the requested size and not the span, or the live
// total drifts.
void noteReleased(size_t bytes) {
  allocations.remove(1);
  allocatedBytes.remove(bytes);
}

void noteTextureCreated() { textures.add(1); }
void noteTextureDestroyed() { textures.remove(1); }

}  // namespace cpurt

extern "C" {

void cpurtGetObjectCounts(cpurtObjectCounts* counts) {
  if (counts == nullptr) return;
  counts->allocations = cpurt::allocations.live.load(std::memory_order_relaxed);
  counts->allocatedBytes = cpurt::allocatedBytes.live.load(std::memory_order_relaxed);
  counts->peakAllocatedBytes = cpurt::allocatedBytes.peak.load(std::memory_order_relaxed);
  counts->textures = cpurt::textures.live.load(std::memory_order_relaxed);
  counts->peakTextures = cpurt::textures.peak.load(std::memory_order_relaxed);
}

void cpurtResetPeaks(void) {
  cpurt::allocatedBytes.resetPeak();
  cpurt::textures.resetPeak();
}

}  // extern "C"
