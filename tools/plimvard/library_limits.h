// What the library's conversion and resize can serve, and how many frames
// one resize call takes.
#ifndef PLIMVARD_TOOLS_LIBRARY_LIMITS_H
#define PLIMVARD_TOOLS_LIBRARY_LIMITS_H

#include <cstddef>
#include <cstdint>

#include "frame.h"

namespace plimvard::cli {

// The resize reads its source stack through texture views: on the CPU
// backend and on a typical device at most 65000 rows and 131072 texels wide,
// base and pitch 32-byte aligned.
inline constexpr int64_t kMaxViewRows = 65000;
inline constexpr int32_t kMaxViewWidth = 131072;
inline constexpr int32_t kViewAlignment = 32;
// The resize numbers destination rows through the stack in single precision,
// exact up to 2^24.
inline constexpr int64_t kMaxStackRows = int64_t{1} << 24;
// Host and device memory one resize call may hold, source and destination.
inline constexpr size_t kMaxBatchBytes = size_t{256} << 20;

// A row pitch for resize sources: `width` rounded up to the view alignment.
int32_t viewPitch(int32_t width);

// Failures unless the library can serve frames of these (even) sizes.
void checkConvertible(FrameSize size);
void checkResizable(FrameSize from, FrameSize to);

// Frames per resize call: as many as the source view, the row numbering and
// the memory bound allow, at least one.
int32_t framesPerCall(FrameSize from, FrameSize to);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_LIBRARY_LIMITS_H
