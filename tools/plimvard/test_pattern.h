// A synthetic NV12 test frame, BT.709 studio range, top to bottom:
// - rows [0, barsEnd): 75% colour bars, grey, yellow, cyan, green, magenta,
//   red, blue; column x lies in bar ((x / 2) * 7 / (width / 2) + shift) % 7;
// - rows [barsEnd, rampEnd): a luma ramp, 16 at column 0 to 235 at the last,
//   neutral chroma;
// - rows [rampEnd, height): a chroma sweep round the hue circle at mid grey.
// barsEnd and rampEnd are 2/3 and 5/6 of the height, rounded down to even.
#ifndef PLIMVARD_TOOLS_TEST_PATTERN_H
#define PLIMVARD_TOOLS_TEST_PATTERN_H

#include <cstdint>
#include <vector>

#include "frame.h"

namespace plimvard::cli {

inline constexpr int kBarCount = 7;

struct TestPatternRows {
  int32_t barsEnd;
  int32_t rampEnd;
};
TestPatternRows testPatternRows(FrameSize size);

// A tightly packed frame of even `size`; `shift` rotates the bars left by whole bars.
std::vector<uint8_t> makeTestFrame(FrameSize size, int shift);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_TEST_PATTERN_H
