// What makes up a compared buffer, and the first difference between two
// buffers: its offset, what that byte belongs to (frame, plane, row, pixel and
// channel, pitch slack or guard zone), the actual and the expected value, and
// how many bytes differ in all. Free of any test framework, for the Windows
// client too; tests/support/byte_comparison.h makes it an assertion.
#ifndef PLIMVARD_TESTS_SUPPORT_BYTE_DIFFERENCE_H
#define PLIMVARD_TESTS_SUPPORT_BYTE_DIFFERENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plimvard::test {

// Rows of equal units (pixels, chroma pairs) at one pitch.
struct Plane {
  std::string name;   // "luma", "chroma", "RGBA", "R", ...
  size_t rows, pitch;
  size_t units;       // units a row holds; the rest of the pitch is slack
  size_t unitBytes;
  std::vector<std::string> parts;  // the unit's channels, of equal size; none for a single sample
  std::string unit = "pixel";
};

// How a buffer is made up: frames of planes one after another, each frame
// the same, optionally inside guard zones. Without planes, plain bytes.
class Layout {
 public:
  Layout() = default;
  explicit Layout(std::vector<Plane> planes) : planes_(std::move(planes)) {
    for (const Plane& plane : planes_) frameBytes_ += plane.rows * plane.pitch;
  }

  // The same payload with `bytes` of guard zone before and after it.
  Layout guarded(size_t bytes) const {
    Layout layout = *this;
    layout.guard_ = bytes;
    return layout;
  }

  // What byte `offset` of a buffer of `size` bytes belongs to.
  std::string describe(size_t offset, size_t size) const {
    if (offset < guard_) return "guard zone before the payload, byte " + std::to_string(offset);
    const size_t payload = size - 2 * guard_;
    if (offset - guard_ >= payload)
      return "guard zone after the payload, byte " + std::to_string(offset - guard_ - payload);
    return describePayload(offset - guard_, payload);
  }

 private:
  std::string describePayload(size_t offset, size_t payload) const {
    if (frameBytes_ == 0) return guard_ == 0 ? "" : "payload byte " + std::to_string(offset);
    std::string where = payload > frameBytes_ ? "frame " + std::to_string(offset / frameBytes_) + ", " : "";
    offset %= frameBytes_;
    for (const Plane& plane : planes_) {
      if (offset >= plane.rows * plane.pitch) {
        offset -= plane.rows * plane.pitch;
        continue;
      }
      const size_t row = offset / plane.pitch, column = offset % plane.pitch;
      where += plane.name + " row " + std::to_string(row) + ", ";
      if (column >= plane.units * plane.unitBytes)
        return where + "pitch slack byte " + std::to_string(column - plane.units * plane.unitBytes);
      where += plane.unit + " " + std::to_string(column / plane.unitBytes);
      const size_t within = column % plane.unitBytes;
      const size_t partBytes = plane.parts.empty() ? plane.unitBytes : plane.unitBytes / plane.parts.size();
      if (!plane.parts.empty()) where += ", " + plane.parts[within / partBytes];
      if (partBytes > 1) where += ", byte " + std::to_string(within % partBytes);
      return where;
    }
    return where + "byte " + std::to_string(offset) + " past the planes";
  }

  std::vector<Plane> planes_;
  size_t frameBytes_ = 0;
  size_t guard_ = 0;
};

// Semi-planar 4:2:0 frames: luma rows, then half as many rows of U, V pairs
// (rounded down, as a destination frame has them).
inline Layout nv12Frames(int width, int height, size_t pitch, size_t sampleBytes = 1) {
  const size_t w = size_t(std::max(width, 0)), h = size_t(std::max(height, 0));
  return Layout({{"luma", h, pitch, w, sampleBytes, {}},
                 {"chroma", h / 2, pitch, w / 2, 2 * sampleBytes, {"U", "V"}, "pair"}});
}

// Packed pixels of four channels, 4 or 8 bytes each pixel.
inline Layout packedPixels(int width, int height, size_t pitch, size_t pixelBytes, bool bgr = false) {
  return Layout({{bgr ? "BGRA" : "RGBA", size_t(height), pitch, size_t(width), pixelBytes,
                  bgr ? std::vector<std::string>{"B", "G", "R", "A"} : std::vector<std::string>{"R", "G", "B", "A"}}});
}

// Three planes of one byte a pixel, in channel order.
inline Layout planarPixels(int width, int height, size_t pitch, bool bgr = false) {
  std::vector<Plane> planes;
  for (const char* name : {bgr ? "B" : "R", "G", bgr ? "R" : "B"})
    planes.push_back({std::string(name) + " plane", size_t(height), pitch, size_t(width), 1, {}});
  return Layout(std::move(planes));
}

// The nine single-precision entries of a colour matrix.
inline Layout matrixEntries() { return Layout({{"matrix", 1, 36, 9, 4, {}, "entry"}}); }

// "" when both hold the same bytes, else the first difference as described above.
inline std::string byteDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                  const Layout& layout = {}) {
  if (actual.size() != expected.size())
    return std::to_string(actual.size()) + " bytes instead of " + std::to_string(expected.size());
  size_t first = actual.size(), differing = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i] && differing++ == 0) first = i;
  if (differing == 0) return "";
  const std::string where = layout.describe(first, actual.size());
  return "offset " + std::to_string(first) + (where.empty() ? "" : " (" + where + ")") + ": " +
         std::to_string(actual[first]) + " instead of " + std::to_string(expected[first]) + "; " +
         std::to_string(differing) + " of " + std::to_string(actual.size()) + " bytes differ";
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_BYTE_DIFFERENCE_H
