// resize: frames in batches through CudaResizeNV12Batch, to raw NV12 or Y4M.
#include <algorithm>

#include "commands.h"
#include "device_frames.h"
#include "failure.h"
#include "input.h"
#include "library_limits.h"
#include "output.h"
#include "progress.h"
#include "y4m.h"

namespace plimvard::cli {

int runResize(const ResizeOptions& options) {
  const bool y4m = hasExtension(options.output, ".y4m");
  const auto frames = openFrames(options.input, options.size);
  const FrameSize from = frames->size(), to = options.to;
  checkResizable(from, to);
  // No larger batch than the input fills.
  const int32_t perCall =
      int32_t(std::clamp<int64_t>(frames->frameCount().value_or(INT32_MAX), 1, framesPerCall(from, to)));

  OutputFiles outputs;
  outputs.open(options.output);
  if (y4m) {
    const Y4mHeader* source = frames->y4mHeader();
    const std::string header = formatY4mHeader(source ? resizedY4mHeader(*source, to) : defaultY4mHeader(to));
    outputs.write(header.data(), header.size());
  }
  BatchResizer resizer(from, to, perCall);
  const size_t resultBytes = nv12Bytes(to, size_t(to.width));
  std::vector<uint8_t> planar(y4m ? resultBytes : 0);
  Progress progress("resized", frames->frameCount());
  const auto writeResult = [&](const uint8_t* frame) {
    if (!y4m) return outputs.write(frame, resultBytes);
    static constexpr char kFrameHeader[] = "FRAME\n";
    outputs.write(kFrameHeader, sizeof(kFrameHeader) - 1);
    nv12ToPlanar(frame, size_t(to.width), to, planar.data());
    outputs.write(planar.data(), planar.size());
  };
  int64_t count = 0;
  for (bool more = true; more;) {
    int32_t staged = 0;
    while (staged < perCall && frames->read(resizer.sourceFrame(staged), size_t(resizer.sourcePitch()))) ++staged;
    more = staged == perCall;
    if (staged == 0) break;
    resizer.resize(staged);
    for (int32_t i = 0; i < staged; ++i) writeResult(resizer.result(i));
    progress.update(count += staged);
  }
  if (count == 0) throw Failure(frames->name() + " holds no frames");
  outputs.commit();
  return 0;
}

}  // namespace plimvard::cli
