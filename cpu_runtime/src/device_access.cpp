// Which addresses a kernel may touch: those inside a live allocation, as the
// device's memory protection decides. Each worker remembers the last two
// allocations it hit (a kernel mostly touches its source and destination);
// releases, which never overlap a running kernel, invalidate what it remembers.
#include "runtime_state.h"

#include <utility>

namespace cpurt {
namespace {
struct Range {
  std::uintptr_t start = 0;
  size_t size = 0;
  bool holds(std::uintptr_t address, size_t bytes) const {
    return size != 0 && address - start < size && bytes <= size - (address - start);
  }
};

struct RecentAllocations {
  Range ranges[2];
  unsigned long long generation = ~0ull;
};
thread_local RecentAllocations recent;
}  // namespace
}  // namespace cpurt

extern "C" int cpurtDeviceAccessible(const void* p, size_t bytes) {
  cpurt::RecentAllocations& recent = cpurt::recent;
  const unsigned long long generation = cpurt::releaseGeneration();
  if (recent.generation != generation) recent = cpurt::RecentAllocations{{}, generation};
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  if (recent.ranges[0].holds(address, bytes)) return 1;
  if (recent.ranges[1].holds(address, bytes)) {
    std::swap(recent.ranges[0], recent.ranges[1]);
    return 1;
  }
  cpurt::Range found;
  if (!cpurt::findAllocation(p, &found.start, &found.size) || !found.holds(address, bytes)) return 0;
  recent.ranges[1] = recent.ranges[0];
  recent.ranges[0] = found;
  return 1;
}
