/*
 * Runs colour conversion and batched resizing on the device and brings the results back to host
 * memory. For a resize, the caller fills frames in a host stack, then one call uploads them,
 * resizes them and downloads the results. Buffers are reused, so a returned pointer or reference
 * shows only the latest call.
 */
#include "device_frames.h"

#include <algorithm>

#include "library_limits.h"
#include "plimvard.h"

namespace plimvard::cli {

namespace {
size_t rgbaBytes(FrameSize size) { return size_t(size.width) * 4 * size_t(size.height); }
}  // namespace

Converter::Converter(FrameSize size) : size_(size), rgba_(rgbaBytes(size)), host_(rgbaBytes(size)) {}

const std::vector<uint8_t>& Converter::convert(const uint8_t* frame, int32_t pitch, int32_t colorStandard) {
  CudaNv12ToColor32(frame, pitch, rgba_.get(), size_.width * 4, size_.width, size_.height, colorStandard);
  rgba_.download(host_.data(), host_.size(), "the conversion");
  return host_;
}

BatchResizer::BatchResizer(FrameSize from, FrameSize to, int32_t capacity)
    : from_(from),
      to_(to),
      capacity_(capacity),
      sourcePitch_(viewPitch(from.width)),
      sourceFrameBytes_(nv12Bytes(from, size_t(sourcePitch_))),
      resultFrameBytes_(nv12Bytes(to, size_t(to.width))) {}

void BatchResizer::reserve(int32_t frames) {
  const size_t wanted = size_t(std::min(frames, capacity_)) * sourceFrameBytes_;
  if (wanted > sources_.size()) sources_.resize(wanted);
}

uint8_t* BatchResizer::sourceFrame(int32_t index) {
  const int32_t frames = int32_t(sources_.size() / sourceFrameBytes_);
  // Room doubles up to the capacity: filling frames 0, 1, 2 and on with a capacity of 10 gives
  // room for 1, 2, 4, 8, then 10. Growing may move the vector, which invalidates pointers handed
  // out earlier.
  if (index >= frames) reserve(std::max(index + 1, frames * 2));
  return sources_.data() + size_t(index) * sourceFrameBytes_;
}

void BatchResizer::resize(int32_t count) {
  if (count > deviceFrames_) {
    const int32_t frames = int32_t(sources_.size() / sourceFrameBytes_);
    // The old stacks go first, so that the device need not hold both. The new ones match the whole
    // host stack, not just `count`.
    deviceSources_.reset();
    deviceResults_.reset();
    deviceSources_.emplace(sources_.size());
    deviceResults_.emplace(resultFrameBytes_ * size_t(frames));
    results_.resize(resultFrameBytes_ * size_t(frames));
    deviceFrames_ = frames;
  }
  deviceSources_->upload(sources_.data(), size_t(count) * sourceFrameBytes_);
  CudaResizeNV12Batch(deviceSources_->get(), sourcePitch_, from_.width, from_.height, deviceResults_->get(),
                      to_.width, to_.width, to_.height, count);
  deviceResults_->download(results_.data(), size_t(count) * resultFrameBytes_, "the resize");
}

const uint8_t* BatchResizer::result(int32_t index) const {
  return results_.data() + size_t(index) * resultFrameBytes_;
}

const uint8_t* BatchResizer::deviceResult(int32_t index) const {
  return deviceResults_->get() + size_t(index) * resultFrameBytes_;
}

}  // namespace plimvard::cli
