// YUV4MPEG2 streams of 8-bit 4:2:0 frames: header lines and frame planes.
#ifndef PLIMVARD_TOOLS_Y4M_H
#define PLIMVARD_TOOLS_Y4M_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"

namespace plimvard::cli {

inline constexpr char kY4mMagic[] = "YUV4MPEG2 ";
// A frame header without parameters, as writers put it before every frame.
inline constexpr char kY4mFrameHeader[] = "FRAME\n";
// Longer header lines are taken as garbage, not read on without end.
inline constexpr size_t kMaxY4mLine = 65536;

struct Y4mHeader {
  FrameSize size;
  std::vector<std::string> tags;  // every tag but W and H, as written: F30000:1001, Ip, C420mpeg2, ...
};

// `line` is the header without its newline. Failure when it is malformed
// (a byte other than printable ASCII and spaces, CR LF line ends included) or
// its frames are not 8-bit 4:2:0.
Y4mHeader parseY4mHeader(const std::string& line);

// Whether the frames are interlaced (It, Ib or Im), and whether their samples
// use the full 0 to 255 range (XCOLORRANGE=FULL) instead of studio range.
bool isInterlaced(const Y4mHeader& header);
bool isFullRange(const Y4mHeader& header);

// The header line, newline included.
std::string formatY4mHeader(const Y4mHeader& header);

// Frames from raw NV12 input: 25 frames per second, progressive, pixel aspect unknown.
Y4mHeader defaultY4mHeader(FrameSize size);

// The header of `source`'s frames resized to `size`, its pixel aspect
// corrected and tagged progressive: rows are sampled from whole frames.
Y4mHeader resizedY4mHeader(const Y4mHeader& source, FrameSize size);

// Failure unless `line` (without newline) starts a frame.
void checkY4mFrameHeader(const std::string& line, int64_t frameIndex);

// One frame's planes in Y4M order (Y, then U, then V) to NV12 at `pitch`, and back.
void planarToNv12(const uint8_t* planar, FrameSize size, uint8_t* nv12, size_t pitch);
void nv12ToPlanar(const uint8_t* nv12, size_t pitch, FrameSize size, uint8_t* planar);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_Y4M_H
