// convert: every frame through CudaNv12ToColor32, to PNG pictures or raw RGBA.
#include <algorithm>

#include "commands.h"
#include "device_frames.h"
#include "failure.h"
#include "input.h"
#include "library_limits.h"
#include "output.h"
#include "png_writer.h"
#include "progress.h"

namespace plimvard::cli {
namespace {

Failure severalFrames(const std::string& input, const std::string& output) {
  return Failure(input + " holds several frames: number the pictures with a pattern such as " +
                 output.substr(0, output.size() - 4) + "-%03d.png");
}

}  // namespace

int runConvert(const ConvertOptions& options) {
  const bool raw = hasExtension(options.output, ".rgba");
  if (!raw && !hasExtension(options.output, ".png"))
    throw Failure("cannot tell the output format of " + options.output + ": name it .png or .rgba");
  const OutputPattern pictures(raw ? "" : options.output);
  const bool onePicture = !raw && !pictures.numbered();

  const auto frames = openFrames(options.input, options.size);
  const FrameSize size = frames->size();
  checkConvertible(size);
  if (onePicture && frames->frameCount().value_or(1) > 1) throw severalFrames(frames->name(), options.output);

  OutputFiles outputs;
  if (raw) outputs.open(options.output);
  const int32_t pitch = size.width;
  std::vector<uint8_t> nv12(nv12Bytes(size, size_t(pitch)));
  DeviceBuffer source(nv12.size());
  Converter converter(size);
  Progress progress("converted", frames->frameCount());
  int64_t count = 0;
  for (; frames->read(nv12.data(), size_t(pitch)); progress.update(++count)) {
    if (onePicture && count == 1) throw severalFrames(frames->name(), options.output);
    source.upload(nv12.data(), nv12.size());
    const std::vector<uint8_t>& rgba = converter.convert(source.get(), pitch, options.standard.code);
    if (raw) {
      outputs.write(rgba.data(), rgba.size());
    } else {
      const std::string name = pictures.name(count);
      writePng(outputs.open(name), name, rgba.data(), size_t(size.width) * 4, size);
    }
  }
  if (count == 0) throw Failure(frames->name() + " holds no frames");
  outputs.commit();
  return 0;
}

}  // namespace plimvard::cli
