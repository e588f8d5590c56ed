/*
 * Builds a synthetic NV12 picture from three horizontal bands, using only the frame size and a bar
 * shift. The band limits come from testPatternRows, and makeTestFrame picks each 2x2 block's
 * colour by the band its top row lies in. Both limits are even, so no block straddles two bands.
 */
#include "test_pattern.h"

#include <array>
#include <cmath>

namespace plimvard::cli {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

uint8_t quantise(double value) { return static_cast<uint8_t>(std::lround(value)); }

// BT.709 R'G'B' in [0, 1] to 8-bit studio-range Y'CbCr.
Yuv bt709(double r, double g, double b) {
  constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double y = kr * r + kg * g + kb * b;
  // Blue at 0.75 has y = 0.054, which gives Y 28, Cb 212 and Cr 120.
  return {quantise(16 + 219 * y), quantise(128 + 224 * (b - y) / (2 * (1 - kb))),
          quantise(128 + 224 * (r - y) / (2 * (1 - kr)))};
}

std::array<Yuv, kBarCount> colourBars() {
  constexpr double kOn = 0.75;
  constexpr bool kChannels[kBarCount][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
  std::array<Yuv, kBarCount> bars{};
  for (int i = 0; i < kBarCount; ++i)
    bars[i] = bt709(kOn * kChannels[i][0], kOn * kChannels[i][1], kOn * kChannels[i][2]);
  return bars;
}

int32_t evenFloor(int64_t n) { return static_cast<int32_t>(n / 2 * 2); }

}  // namespace

TestPatternRows testPatternRows(FrameSize size) {
  // Widened to 64 bits so the products cannot overflow. A height of 50 gives 33 and 41, rounded
  // down to 32 and 40.
  return {evenFloor(int64_t{size.height} * 2 / 3), evenFloor(int64_t{size.height} * 5 / 6)};
}

std::vector<uint8_t> makeTestFrame(FrameSize size, int shift) {
  const size_t w = size_t(size.width), h = size_t(size.height), pairs = w / 2;
  const TestPatternRows rows = testPatternRows(size);
  const std::array<Yuv, kBarCount> bars = colourBars();
  const double pi = std::acos(-1.0);
  std::vector<uint8_t> frame(nv12Bytes(size, w));
  // One 2x2 block at a time, so every block holds one colour with its chroma.
  for (size_t by = 0; by < h / 2; ++by)
    for (size_t bx = 0; bx < pairs; ++bx) {
      const size_t y = 2 * by;
      Yuv left{}, right{};
      if (y < size_t(rows.barsEnd)) {
        left = right = bars[(bx * kBarCount / pairs + size_t(shift)) % kBarCount];
      } else if (y < size_t(rows.rampEnd)) {
        // Dividing by w - 1 makes the last column reach exactly 235; w is at least 2 whenever this
        // loop body runs.
        const auto ramp = [&](size_t x) { return quantise(16 + 219.0 * double(x) / double(w - 1)); };
        left = {ramp(2 * bx), 128, 128};
        right = {ramp(2 * bx + 1), 128, 128};
      } else {
        const double hue = 2 * pi * double(bx) / double(pairs);
        // An amplitude of 112 around 128 keeps both chroma samples within 16 to 240.
        left = right = {126, quantise(128 + 112 * std::cos(hue)), quantise(128 + 112 * std::sin(hue))};
      }
      for (size_t row = y; row < y + 2; ++row) {
        frame[row * w + 2 * bx] = left.y;
        frame[row * w + 2 * bx + 1] = right.y;
      }
      // The chroma plane starts at row h and holds one U, V pair per block. Left's chroma serves
      // both columns, since left and right differ only in luma.
      frame[(h + by) * w + 2 * bx] = left.u;
      frame[(h + by) * w + 2 * bx + 1] = left.v;
    }
  return frame;
}

}  // namespace plimvard::cli
