// Float bit patterns for exact comparisons in tests.
#ifndef PLIMVARD_TESTS_SUPPORT_FLOAT_BITS_H
#define PLIMVARD_TESTS_SUPPORT_FLOAT_BITS_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace plimvard::test {

// The bits of a float, every NaN alike.
inline uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return std::isnan(value) ? 0x7FC00000u : bits;
}

inline float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_FLOAT_BITS_H
