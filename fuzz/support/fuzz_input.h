// Reads the fuzzer's bytes as the choices of one case: integers in ranges
// first, the rest as sample bytes.
#ifndef PLIMVARD_FUZZ_SUPPORT_FUZZ_INPUT_H
#define PLIMVARD_FUZZ_SUPPORT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plimvard::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // A value in [low, high], from the next four bytes (zero when exhausted).
  int64_t take(int64_t low, int64_t high) {
    uint32_t raw = 0;
    const size_t n = size_ - used_ < sizeof raw ? size_ - used_ : sizeof raw;
    std::memcpy(&raw, data_ + used_, n);
    used_ += n;
    const uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int64_t>(raw % span);
  }
  bool takeBool() { return take(0, 1) == 1; }
  int32_t takeInt32() { return static_cast<int32_t>(take(INT32_MIN, INT32_MAX)); }

  // `count` bytes: the unread input repeated, or zeros when there is none.
  std::vector<uint8_t> samples(size_t count) const {
    std::vector<uint8_t> bytes(count, 0);
    if (used_ < size_)
      for (size_t i = 0; i < count; ++i) bytes[i] = data_[used_ + i % (size_ - used_)];
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_FUZZ_INPUT_H
