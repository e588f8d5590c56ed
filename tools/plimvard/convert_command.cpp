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

// Dropping the last four characters removes the extension: out.png becomes the suggestion
// out-%03d.png. The Failure is returned, not thrown, so the throw stays visible at both call
// sites.
Failure severalFrames(const std::string& input, const std::string& output) {
  return Failure(input + " holds several frames: number the pictures with a pattern such as " +
                 output.substr(0, output.size() - 4) + "-%03d.png");
}

// Raw RGBA or PNG pictures, from --format, the name, or standard output's default.
bool writesRaw(const ConvertOptions& options) {
  // An explicit --format wins over the extension, so --format rgba with -o x.png writes raw RGBA.
  if (options.format) {
    if (*options.format == "png" && options.output == "-")
      throw UsageFailure("PNG pictures need file names: -o - writes --format rgba");
    return *options.format == "rgba";
  }
  if (options.output == "-" || hasExtension(options.output, ".rgba")) return true;
  if (hasExtension(options.output, ".png")) return false;
  throw UsageFailure("cannot tell the output format of " + options.output +
                     ": name it .png or .rgba, or give --format");
}

}  // namespace

// Checks the options and the stream's properties before any output is opened, then takes each
// frame through host buffer, device upload, conversion and writing.
int runConvert(const ConvertOptions& options) {
  const bool raw = writesRaw(options);
  if (raw) requireSingleFileName(options.output, "raw RGBA");
  const OutputPattern pictures(raw ? "" : options.output);
  const bool onePicture = !raw && !pictures.numbered();

  const auto frames = openFrames(options.input, options.size);
  const FrameSize size = frames->size();
  nameInputOnFailure(*frames, [&] { checkConvertible(size); });
  if (const Y4mHeader* header = frames->y4mHeader(); header && isFullRange(*header))
    throw Failure(frames->name() + " is full-range video (XCOLORRANGE=FULL): the conversion expects studio "
                  "range, luma 16 to 235, and would give wrong levels");
  // An unknown frame count passes as 1 here; the check inside the loop then catches the second
  // frame when it arrives.
  if (onePicture && frames->frameCount().value_or(1) > 1) throw severalFrames(frames->name(), options.output);

  OutputFiles outputs;
  if (raw) outputs.open(options.output);
  Progress progress("converted", frames->expectedFrames());
  // Nothing is taken for frames before the input has delivered one.
  if (!frames->next()) throw Failure(frames->name() + " holds no frames");
  // Rows are packed without padding, so the pitch equals the width in bytes.
  const int32_t pitch = size.width;
  std::vector<uint8_t> nv12(nv12Bytes(size, size_t(pitch)));
  DeviceBuffer source(nv12.size());
  Converter converter(size);
  int64_t count = 0;
  // The first next() has already succeeded above, so the body runs before the input is advanced
  // again.
  do {
    if (onePicture && count == 1) throw severalFrames(frames->name(), options.output);
    frames->copyTo(nv12.data(), size_t(pitch));
    source.upload(nv12.data(), nv12.size());
    const std::vector<uint8_t>& rgba = converter.convert(source.get(), pitch, options.standard.code);
    if (raw) {
      outputs.write(rgba.data(), rgba.size());
    } else {
      // count is raised only after the write, so the first picture gets number 0.
      const std::string name = pictures.name(count);
      writePng(outputs.open(name), name, rgba.data(), size_t(size.width) * 4, size);
    }
    progress.update(++count);
  } while (frames->next());
  // Reached only when each frame has been written; an exception on the way skips it.
  outputs.commit();
  return 0;
}

}  // namespace plimvard::cli
