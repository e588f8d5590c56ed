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
namespace {

// Y4M or raw NV12, from --format, or else the name: Y4M for .y4m and standard output.
bool writesY4m(const ResizeOptions& options) {
  if (options.format) return *options.format == "y4m";
  return options.output == "-" || hasExtension(options.output, ".y4m");
}

}  // namespace

int runResize(const ResizeOptions& options) {
  const bool y4m = writesY4m(options);
  requireSingleFileName(options.output, y4m ? "Y4M" : "raw NV12");
  const auto frames = openFrames(options.input, options.size);
  const FrameSize from = frames->size(), to = options.to;
  nameInputOnFailure(*frames, [&] { checkResizable(from, to); });
  const Y4mHeader* source = frames->y4mHeader();
  if (source && isInterlaced(*source) && !options.allowInterlaced)
    throw Failure(frames->name() + " is interlaced: rows sampled from a frame would mix its two fields "
                  "(give --allow-interlaced to resize it anyway, tagged progressive)");
  // No larger batch than the input fills.
  const std::optional<int64_t> atMost = frames->framesAtMost();
  const int32_t perCall = int32_t(std::clamp<int64_t>(atMost.value_or(INT32_MAX), 1, framesPerCall(from, to)));

  OutputFiles outputs;
  outputs.open(options.output);
  if (y4m) {
    const std::string header = formatY4mHeader(source ? resizedY4mHeader(*source, to) : defaultY4mHeader(to));
    outputs.write(header.data(), header.size());
  }
  BatchResizer resizer(from, to, perCall);
  // A file holds its batches already; memory for a pipe's grows as frames arrive.
  if (atMost) resizer.reserve(int32_t(std::min<int64_t>(*atMost, perCall)));
  const size_t resultBytes = nv12Bytes(to, size_t(to.width));
  std::vector<uint8_t> planar;
  Progress progress("resized", frames->expectedFrames());
  const auto writeResult = [&](const uint8_t* frame) {
    if (!y4m) return outputs.write(frame, resultBytes);
    outputs.write(kY4mFrameHeader, sizeof(kY4mFrameHeader) - 1);
    planar.resize(resultBytes);
    nv12ToPlanar(frame, size_t(to.width), to, planar.data());
    outputs.write(planar.data(), planar.size());
  };
  int64_t count = 0;
  for (;;) {
    int32_t staged = 0;
    // A batch is cut short when a pipe falls idle, so that results keep flowing.
    while (staged < perCall && (staged == 0 || frames->ready()) && frames->next())
      frames->copyTo(resizer.sourceFrame(staged++), size_t(resizer.sourcePitch()));
    if (staged == 0) break;
    resizer.resize(staged);
    for (int32_t i = 0; i < staged; ++i) writeResult(resizer.result(i));
    outputs.flush();
    progress.update(count += staged);
  }
  if (count == 0) throw Failure(frames->name() + " holds no frames");
  outputs.commit();
  return 0;
}

}  // namespace plimvard::cli
