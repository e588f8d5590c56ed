// Byte-for-byte comparison of buffers as a test assertion: a mismatch names
// the first differing byte as tests/support/byte_difference.h describes it.
#ifndef PLIMVARD_TESTS_SUPPORT_BYTE_COMPARISON_H
#define PLIMVARD_TESTS_SUPPORT_BYTE_COMPARISON_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_difference.h"

namespace plimvard::test {

// Equal sizes and bytes, or the first difference.
inline ::testing::AssertionResult sameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                            const Layout& layout = {}) {
  const std::string difference = byteDifference(actual, expected, layout);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

// A guarded test buffer, guards included, against `payload` written and nothing else.
template <class Buffer>
::testing::AssertionResult holdsOnly(const Buffer& buffer, const std::vector<uint8_t>& payload,
                                     const Layout& layout = {}) {
  return sameBytes(buffer.downloadAll(), Buffer::withGuards(payload), layout.guarded(Buffer::kGuard));
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_BYTE_COMPARISON_H
