// The library's two frame operations, with device buffers kept across calls.
#ifndef PLIMVARD_TOOLS_DEVICE_FRAMES_H
#define PLIMVARD_TOOLS_DEVICE_FRAMES_H

#include <cstdint>
#include <optional>
#include <vector>

#include "device_buffer.h"
#include "frame.h"

namespace plimvard::cli {

// Converts NV12 frames of one size to RGBA32.
class Converter {
 public:
  explicit Converter(FrameSize size);
  // The RGBA32 rows (width * 4 bytes each) of the device frame at `frame`, rows at `pitch`.
  const std::vector<uint8_t>& convert(const uint8_t* frame, int32_t pitch, int32_t colorStandard);

 private:
  FrameSize size_;
  DeviceBuffer rgba_;
  std::vector<uint8_t> host_;
};

// Resizes up to `capacity` frames per call, one stack in and one out. Memory
// for the stacks grows with the frames staged, not with the capacity.
class BatchResizer {
 public:
  BatchResizer(FrameSize from, FrameSize to, int32_t capacity);
  int32_t capacity() const { return capacity_; }
  // Where source frame `index` (below the capacity) of the next call goes,
  // rows at sourcePitch().
  uint8_t* sourceFrame(int32_t index);
  int32_t sourcePitch() const { return sourcePitch_; }
  // Takes memory for `frames` source frames (up to the capacity) at once.
  void reserve(int32_t frames);
  // Resizes the first `count` source frames in one call and fetches the results.
  void resize(int32_t count);
  // Result `index` of the last call, tightly packed, on the host and on the device.
  const uint8_t* result(int32_t index) const;
  const uint8_t* deviceResult(int32_t index) const;

 private:
  FrameSize from_, to_;
  int32_t capacity_;
  int32_t sourcePitch_;
  size_t sourceFrameBytes_, resultFrameBytes_;
  std::vector<uint8_t> sources_, results_;
  std::optional<DeviceBuffer> deviceSources_, deviceResults_;
  int32_t deviceFrames_ = 0;  // frames the device stacks hold
};

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_DEVICE_FRAMES_H
