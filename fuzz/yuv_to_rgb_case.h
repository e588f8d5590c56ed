// One fuzz case of the 4:2:0 to packed-pixel conversion.
#ifndef PLIMVARD_FUZZ_YUV_TO_RGB_CASE_H
#define PLIMVARD_FUZZ_YUV_TO_RGB_CASE_H

#include <cstddef>
#include <cstdint>

namespace plimvard::fuzz {

// Through CudaNv12ToColor32 (its member, its geometry, a colour-standard
// code), or by launching any YuvToRgbKernel member directly with any block
// shape and any matrix.
enum class YuvToRgbEntry { Export, Kernel };

void runYuvToRgbCase(const uint8_t* data, size_t size, YuvToRgbEntry entry);

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_YUV_TO_RGB_CASE_H
