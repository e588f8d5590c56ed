#include "library_limits.h"

#include <algorithm>
#include <limits>
#include <string>

#include "failure.h"

namespace plimvard::cli {
namespace {

// Byte offsets within one frame are signed 32-bit in the library.
constexpr int64_t kMaxFrameBytes = std::numeric_limits<int32_t>::max();

size_t sourceFrameBytes(FrameSize from) { return nv12Bytes(from, size_t(viewPitch(from.width))); }

size_t destinationFrameBytes(FrameSize to) { return nv12Bytes(to, size_t(to.width)); }

// A launch grid has at most 65535 block rows; the library launches whatever
// grid a size asks for, and a refused launch writes nothing.
constexpr int64_t kMaxGridRows = 65535;

// The block rows of the library's launch grids, computed as it computes them:
// a conversion block covers 4 rows, a resize block 64 destination rows, and
// the resize asks for one block row more than it needs whenever the rows'
// pairs fill whole blocks.
int64_t conversionGridRows(FrameSize size) { return (int64_t{size.height} + 3) / 4; }
int64_t resizeGridRows(FrameSize to) { return (int64_t{to.height} / 2 + 32) >> 5; }

// The tallest even frames whose grids still fit.
constexpr int64_t kMaxConvertRows = kMaxGridRows * 4;
constexpr int64_t kMaxResizeRows = kMaxGridRows * 64 - 2;

}  // namespace

int32_t viewPitch(int32_t width) { return (width + kViewAlignment - 1) / kViewAlignment * kViewAlignment; }

void checkConvertible(FrameSize size) {
  if (conversionGridRows(size) > kMaxGridRows)
    throw Failure("frames of " + toString(size) + " are too tall to convert: at most " +
                  std::to_string(kMaxConvertRows) + " rows (" + std::to_string(kMaxGridRows) + " block rows of 4)");
  if (int64_t{size.width} * 4 * size.height > kMaxFrameBytes)
    throw Failure("frames of " + toString(size) + " are too large to convert: at most 2^31 bytes of RGBA each");
}

void checkResizable(FrameSize from, FrameSize to) {
  if (from.width > kMaxViewWidth || nv12Rows(from) > kMaxViewRows)
    throw Failure("frames of " + toString(from) + " are too large to resize: a source frame is at most " +
                  std::to_string(kMaxViewWidth) + " pixels wide and " + std::to_string(kMaxViewRows * 2 / 3 / 2 * 2) +
                  " high");
  if (resizeGridRows(to) > kMaxGridRows)
    throw Failure("cannot resize to " + toString(to) + ": a destination frame is at most " +
                  std::to_string(kMaxResizeRows) + " rows high (" + std::to_string(kMaxGridRows) +
                  " block rows of 64)");
  if (int64_t(destinationFrameBytes(to)) > kMaxFrameBytes)
    throw Failure("cannot resize to " + toString(to) + ": a destination frame is at most 2^31 bytes");
}

int32_t framesPerCall(FrameSize from, FrameSize to) {
  const int64_t byView = kMaxViewRows / nv12Rows(from);
  const int64_t byRowNumbers = kMaxStackRows / nv12Rows(to);
  const int64_t byMemory = int64_t(kMaxBatchBytes / (sourceFrameBytes(from) + destinationFrameBytes(to)));
  return int32_t(std::max<int64_t>(1, std::min({byView, byRowNumbers, byMemory})));
}

}  // namespace plimvard::cli
