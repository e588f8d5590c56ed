// Frame sizes and the host layout of NV12 frames.
#ifndef PLIMVARD_TOOLS_FRAME_H
#define PLIMVARD_TOOLS_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace plimvard::cli {

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const FrameSize& other) const {
    return width == other.width && height == other.height;
  }
  bool operator!=(const FrameSize& other) const { return !(*this == other); }
};

std::string toString(FrameSize size);

// Rows of one NV12 frame of even size: the luma rows, then half as many chroma rows.
inline int64_t nv12Rows(FrameSize size) { return int64_t{size.height} * 3 / 2; }

// Bytes of one NV12 frame stored at `pitch`.
inline size_t nv12Bytes(FrameSize size, size_t pitch) {
  return static_cast<size_t>(nv12Rows(size)) * pitch;
}

// Both dimensions even and positive, or a Failure naming `what`.
void requireEvenSize(FrameSize size, const std::string& what);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_FRAME_H
