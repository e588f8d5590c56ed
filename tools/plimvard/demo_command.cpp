// demo: a synthetic test frame converted with two colour standards, then a
// batch of it resized and converted, all on the device, written as PNGs.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "device_frames.h"
#include "failure.h"
#include "output.h"
#include "platform.h"
#include "png_writer.h"
#include "test_pattern.h"

namespace plimvard::cli {
namespace {

constexpr FrameSize kFrameSize{640, 360};
constexpr FrameSize kResizedSize{320, 180};
constexpr int32_t kBatchFrames = 4;

// An existing directory is accepted, so the demo can run again into the same place; an existing
// path of another kind fails.
void makeDirectory(const std::string& dir) {
  bool exists = false;
  if (platform::makeDirectory(dir, exists) || (exists && platform::fileKind(dir) == platform::FileKind::directory))
    return;
  throw Failure("cannot create directory " + dir + ": " + platform::systemError());
}

// One line per step: what it did, how long it took, what it wrote.
void report(const std::string& step, double ms, const std::string& path = "") {
  std::printf("  %-54s %7.2f ms%s%s\n", step.c_str(), ms, path.empty() ? "" : "  -> ", path.c_str());
}

// The steady clock keeps a change of the system time from distorting a lap.
class Stopwatch {
 public:
  // Milliseconds since the last call (or construction).
  double lap() {
    // One reading ends this lap and starts the next, so no time is lost between them.
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    start_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct Standard {
  int32_t code;
  const char* label;
  const char* file;
};

}  // namespace

// Pictures are written one by one but committed together at the end, so a Failure in an earlier
// step leaves before the commit.
int runDemo(const DemoOptions& options) {
  const std::string dir = options.outputDir;
  makeDirectory(dir);
  std::printf("plimvard %s demo on the %s backend\n", PLIMVARD_VERSION, PLIMVARD_BACKEND_NAME);
  OutputFiles outputs;
  // Rows are packed without gaps, so the stride is 4 bytes per pixel: 2560 for a width of 640.
  const auto writePicture = [&](const std::string& file, const std::vector<uint8_t>& rgba, FrameSize size) {
    const std::string path = dir + platform::kDirectorySeparator + file;
    writePng(outputs.open(path), path, rgba.data(), size_t(size.width) * 4, size);
    return path;
  };
  Stopwatch watch;

  const std::vector<uint8_t> frame = makeTestFrame(kFrameSize, 0);
  DeviceBuffer source(frame.size());
  source.upload(frame.data(), frame.size());
  report("test frame " + toString(kFrameSize) + " NV12: colour bars, ramp, sweep", watch.lap());

  // Built after the last lap, so its construction counts towards the first conversion's time.
  Converter converter(kFrameSize);
  for (const Standard& standard : {Standard{1, "BT.709", "bars-bt709.png"}, Standard{6, "BT.601", "bars-bt601.png"}}) {
    // The reference belongs to the converter, so the picture is written before the next call to
    // convert.
    const std::vector<uint8_t>& rgba = converter.convert(source.get(), kFrameSize.width, standard.code);
    const double convertMs = watch.lap();
    const std::string path = writePicture(standard.file, rgba, kFrameSize);
    report(std::string("convert to RGBA with ") + standard.label + " (H.273 code " + std::to_string(standard.code) +
               ")",
           convertMs, path);
    // Discards the time spent on the PNG and the report line, which would otherwise count towards
    // the next conversion.
    watch.lap();
  }

  BatchResizer resizer(kFrameSize, kResizedSize, kBatchFrames);
  for (int32_t i = 0; i < kBatchFrames; ++i) {
    const std::vector<uint8_t> shifted = makeTestFrame(kFrameSize, i);
    // Copied row by row because the resizer's pitch may differ from the frame width. NV12 has half
    // as many chroma rows as luma rows: 360 + 180 = 540 here.
    for (int32_t row = 0; row < nv12Rows(kFrameSize); ++row)
      std::memcpy(resizer.sourceFrame(i) + size_t(row) * size_t(resizer.sourcePitch()),
                  shifted.data() + size_t(row) * size_t(kFrameSize.width), size_t(kFrameSize.width));
  }
  // Leaves building and filling the batch out of the resize time.
  watch.lap();
  resizer.resize(kBatchFrames);
  report("resize " + std::to_string(kBatchFrames) + " frames, bars rotated, to " + toString(kResizedSize) +
             " in one call",
         watch.lap());

  Converter smallConverter(kResizedSize);
  for (int32_t i = 0; i < kBatchFrames; ++i) {
    // Reads the result directly from device memory, so this must follow resize. Results are
    // tightly packed, which makes the pitch equal to the width.
    const std::vector<uint8_t>& rgba = smallConverter.convert(resizer.deviceResult(i), kResizedSize.width, 1);
    const double convertMs = watch.lap();
    const std::string path = writePicture("resized-" + std::to_string(i) + ".png", rgba, kResizedSize);
    report("convert resized frame " + std::to_string(i) + " with BT.709", convertMs, path);
    watch.lap();
  }
  outputs.commit();
  // The 2 stands for the two colour standards above, giving 6 pictures; adjust it if that list
  // changes.
  std::printf("wrote %d PNG pictures to %s\n", int(2 + kBatchFrames), dir.c_str());
  return 0;
}

}  // namespace plimvard::cli
