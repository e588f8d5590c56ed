// What the destination allocation of a valid case must hold afterwards: its
// fill, with the plain reference's output written past the offset.
#ifndef PLIMVARD_FUZZ_SUPPORT_EXPECTED_DESTINATION_H
#define PLIMVARD_FUZZ_SUPPORT_EXPECTED_DESTINATION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/exact_block.h"
#include "tests/support/device_buffer.h"

namespace plimvard::fuzz {

// The whole allocation, guards included. `reference(source, destination)`
// gets the source past `srcOffset` and writes into the destination past
// `dstOffset`, which holds the fill.
template <class Reference>
std::vector<uint8_t> expectedDestination(const ExactBlock& src, int64_t srcOffset, const test::DeviceBuffer& dst,
                                         int64_t dstOffset, Reference reference) {
  std::vector<uint8_t> expected = dst.untouched();
  check(srcOffset >= 0 && static_cast<size_t>(srcOffset) <= src.content().size() && dstOffset >= 0 &&
            static_cast<size_t>(dstOffset) <= expected.size(),
        "offset beyond its allocation");
  const std::vector<uint8_t> source(src.content().begin() + srcOffset, src.content().end());
  std::vector<uint8_t> destination(expected.begin() + dstOffset, expected.end());
  reference(source, destination);
  std::copy(destination.begin(), destination.end(), expected.begin() + dstOffset);
  return test::DeviceBuffer::withGuards(expected);
}

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_EXPECTED_DESTINATION_H
