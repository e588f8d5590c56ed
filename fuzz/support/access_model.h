// What a kernel run may do, predicted from the addresses its bound test lets
// it reach: the faults its loads and stores raise (misaligned, or outside the
// allocation their pointer lies in) and the destination bytes it may write.
// The fuzz targets feed it each admitted access in the kernel's own address
// arithmetic and compare the run with it.
#ifndef PLIMVARD_FUZZ_SUPPORT_ACCESS_MODEL_H
#define PLIMVARD_FUZZ_SUPPORT_ACCESS_MODEL_H

#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace plimvard::fuzz {

// Stops the run with a message; libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// 32-bit signed arithmetic that wraps, as the kernels' own helpers do.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// An allocation the kernel may read or write, by host address.
struct Region {
  std::uintptr_t start;
  size_t bytes;
  bool holds(std::uintptr_t address, size_t unit) const {
    return address - start < bytes && unit <= bytes - (address - start);
  }
};

// The target's two allocations, source and destination: the only device
// memory in the process, so every access that hits neither faults.
class AccessModel {
 public:
  AccessModel(Region source, Region destination) : regions_{source, destination} {
    for (int i = 0; i < 2; ++i) writable_[i].assign(regions_[i].bytes, 0);
  }

  // An access: the pointer it goes through, and its address.
  struct Access {
    std::uintptr_t base;
    std::uintptr_t address;
  };
  // `base` plus a signed byte offset, wrapping like the device's 64-bit addresses.
  static Access at(const void* base, int64_t offset) {
    const auto pointer = reinterpret_cast<std::uintptr_t>(base);
    return Access{pointer, pointer + static_cast<std::uintptr_t>(offset)};
  }

  void load(Access a, size_t unit) { access(a, unit); }
  void store(Access a, size_t unit) {
    const int region = access(a, unit);
    if (region < 0) return;
    for (size_t i = 0; i < unit; ++i) writable_[region][a.address - regions_[region].start + i] = 1;
  }

  // Loads the model cannot place (texture fetches) may reach outside.
  void mayLoadOutside() { mayLoadOutside_ = true; }

  bool faults() const { return misaligned_ || outside_; }
  // The status of the first synchronising call after the run.
  void checkSynchronisation(cudaError_t status) const {
    if (!faults())
      return check(status == cudaSuccess || (mayLoadOutside_ && status == cudaErrorIllegalAddress),
                   "a run without bad accesses reports a fault");
    check((misaligned_ && status == cudaErrorMisalignedAddress) || (outside_ && status == cudaErrorIllegalAddress),
          "a bad access is not reported as what it was");
  }
  // Every byte of allocation `region` (0 source, 1 destination) that no
  // admitted store covers still holds what it held before the run.
  void checkUnwrittenBytes(int region, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) const {
    check(before.size() == regions_[region].bytes && after.size() == before.size(), "allocation size");
    for (size_t i = 0; i < after.size(); ++i)
      if (!writable_[region][i] && after[i] != before[i]) fail("a byte outside every admitted store changed");
  }

 private:
  // The region the access goes to, or -1 after recording its fault: the
  // region its pointer lies in, or either for a pointer in neither.
  int access(Access a, size_t unit) {
    if (a.address % unit != 0) {
      misaligned_ = true;
      return -1;
    }
    const bool inSource = regions_[0].holds(a.base, 1), inDestination = regions_[1].holds(a.base, 1);
    for (int i = 0; i < 2; ++i)
      if (regions_[i].holds(a.address, unit) && (i == 0 ? inSource : inDestination) == (inSource || inDestination))
        return i;
    outside_ = true;
    return -1;
  }

  Region regions_[2];
  std::vector<uint8_t> writable_[2];
  bool misaligned_ = false;
  bool outside_ = false;
  bool mayLoadOutside_ = false;
};

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_ACCESS_MODEL_H
