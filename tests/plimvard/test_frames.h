// Frames the program's tests feed it: random NV12 bytes, the same frames as
// Y4M, and the layouts that name a differing byte.
#ifndef PLIMVARD_TESTS_PLIMVARD_TEST_FRAMES_H
#define PLIMVARD_TESTS_PLIMVARD_TEST_FRAMES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tests/support/byte_comparison.h"

namespace plimvard::test {

struct Size {
  int32_t width, height;
};

inline size_t nv12Bytes(Size size) { return size_t(size.width) * size_t(size.height) * 3 / 2; }

// Tightly packed frames and pictures, for naming a differing byte.
inline Layout nv12Of(Size size) { return nv12Frames(size.width, size.height, size_t(size.width)); }
inline Layout rgbaOf(Size size) { return packedPixels(size.width, size.height, size_t(size.width) * 4, 4); }

inline std::vector<uint8_t> randomFrames(Size size, int frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(nv12Bytes(size) * size_t(frames));
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// NV12 frames as a Y4M stream: the chroma pairs split into U and V planes.
inline std::vector<uint8_t> y4mOf(const std::vector<uint8_t>& frames, Size size, const std::string& tags = "") {
  const size_t w = size_t(size.width), h = size_t(size.height), frameBytes = nv12Bytes(size);
  std::vector<uint8_t> out = bytesOf("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + tags + "\n");
  for (size_t f = 0; f < frames.size() / frameBytes; ++f) {
    const uint8_t* nv12 = frames.data() + f * frameBytes;
    out = concat(out, bytesOf("FRAME\n"));
    out.insert(out.end(), nv12, nv12 + w * h);
    for (size_t plane = 0; plane < 2; ++plane)
      for (size_t i = plane; i < w * h / 2; i += 2) out.push_back(nv12[w * h + i]);
  }
  return out;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_PLIMVARD_TEST_FRAMES_H
