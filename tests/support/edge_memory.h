// Device memory for tests of accesses at the end of an allocation: a block
// whose requested size ends exactly where a test wants it, with the bytes
// after that end watched; and bytes that end at a page no access may touch.
#ifndef PLIMVARD_TESTS_SUPPORT_EDGE_MEMORY_H
#define PLIMVARD_TESTS_SUPPORT_EDGE_MEMORY_H

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plimvard::test {

// An allocation of exactly `payload.size()` bytes holding them. The stand-in
// keeps its allocations in host memory and follows each with a red zone of
// at least kRedZone bytes; those after the end are filled with kRedZoneFill
// from the host, so that a write past the end shows in all().
class EdgeBlock {
 public:
  static constexpr size_t kRedZone = 4096;
  static constexpr uint8_t kRedZoneFill = 0xE7;

  explicit EdgeBlock(const std::vector<uint8_t>& payload) : bytes_(payload.size()) {
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&data_), bytes_), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(data_, payload.data(), bytes_, cudaMemcpyHostToDevice), cudaSuccess);
    std::memset(data_ + bytes_, kRedZoneFill, kRedZone);
  }
  EdgeBlock(const EdgeBlock&) = delete;
  EdgeBlock& operator=(const EdgeBlock&) = delete;
  ~EdgeBlock() { cudaFree(data_); }

  uint8_t* data() const { return data_; }
  // The payload and the watched bytes after it, as they are now.
  std::vector<uint8_t> all() const { return std::vector<uint8_t>(data_, data_ + bytes_ + kRedZone); }
  // Whether the watched bytes at the end of `all` (as all() gives them) hold their fill.
  static ::testing::AssertionResult redZoneUntouched(const std::vector<uint8_t>& all) {
    for (size_t i = all.size() - kRedZone; i < all.size(); ++i)
      if (all[i] != kRedZoneFill)
        return ::testing::AssertionFailure() << "byte " << i - (all.size() - kRedZone) << " past the end holds "
                                             << static_cast<int>(all[i]);
    return ::testing::AssertionSuccess();
  }

 private:
  size_t bytes_;
  uint8_t* data_ = nullptr;
};

// `bytes` in an allocation, with fewer than 32 bytes (none where their count
// is a multiple of 32; the start is 32-byte aligned) between their end and a
// page no access may touch: a read past them faults at once, where an
// allocation's red zone would give it unchecked bytes.
class TrappedSource {
 public:
  explicit TrappedSource(const std::vector<uint8_t>& bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&base_), bytes.size() + 2 * page_), cudaSuccess);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base_);
    trap_ = base_ + ((start + bytes.size() + page_ - 1) / page_ * page_ - start);
    data_ = base_ + ((trap_ - base_ - bytes.size()) & ~size_t{31});
    EXPECT_EQ(cudaMemcpy(data_, bytes.data(), bytes.size(), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(mprotect(trap_, page_, PROT_NONE), 0);
  }
  TrappedSource(const TrappedSource&) = delete;
  TrappedSource& operator=(const TrappedSource&) = delete;
  ~TrappedSource() {
    mprotect(trap_, page_, PROT_READ | PROT_WRITE);
    cudaFree(base_);
  }
  const uint8_t* data() const { return data_; }

 private:
  size_t page_;
  uint8_t* base_ = nullptr;
  uint8_t* trap_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_EDGE_MEMORY_H
