#include "frame.h"

#include "failure.h"

namespace plimvard::cli {

std::string toString(FrameSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void requireEvenSize(FrameSize size, const std::string& what) {
  if (size.width <= 0 || size.height <= 0)
    throw Failure(what + " " + toString(size) + " is not a positive size");
  // The library leaves an odd last column or row unconverted, and frames of
  // odd height do not stack the way its resize maps rows.
  if (size.width % 2 != 0 || size.height % 2 != 0)
    throw Failure(what + " " + toString(size) + " is odd: NV12 frames here need an even width and height");
}

}  // namespace plimvard::cli
