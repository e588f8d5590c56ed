// The stand-in's live allocations and texture objects, compared before and
// after the calls under test to show that none leaked.
#ifndef PLIMVARD_TESTS_RELIABILITY_LIVE_OBJECTS_H
#define PLIMVARD_TESTS_RELIABILITY_LIVE_OBJECTS_H

#include <ostream>

#include "cpurt/testing.h"

namespace plimvard::test {

struct LiveObjects {
  unsigned long long allocations, allocatedBytes, textures;

  static LiveObjects now() {
    cpurtObjectCounts counts;
    cpurtGetObjectCounts(&counts);
    return {counts.allocations, counts.allocatedBytes, counts.textures};
  }
  bool operator==(const LiveObjects& o) const {
    return allocations == o.allocations && allocatedBytes == o.allocatedBytes && textures == o.textures;
  }
  friend std::ostream& operator<<(std::ostream& out, const LiveObjects& l) {
    return out << l.allocations << " allocations of " << l.allocatedBytes << " bytes, " << l.textures << " textures";
  }
};

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_RELIABILITY_LIVE_OBJECTS_H
