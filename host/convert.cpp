// CudaNv12ToColor32: matrix upload, then one launch on the legacy default stream.
#include <cuda_runtime.h>

#include "device/colorspace/colorspace_module.h"
#include "device/common/wrapping_int.h"
#include "host/color_matrix.h"
#include "plimvard.h"

namespace {
// One thread per 2x2 block: a block of 32 x 2 threads covers 64 columns, 4 rows.
// Signed 32-bit, wrapping; a negative quotient becomes a huge, refused dimension.
dim3 conversionGrid(int32_t width, int32_t height) {
  return dim3(static_cast<uint32_t>(plimvard::wrapAdd(width, 63) / 64),
              static_cast<uint32_t>(plimvard::wrapAdd(height, 3) / 4), 1);
}
}  // namespace

extern "C" PLIMVARD_API void CudaNv12ToColor32(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                               int32_t dstPitch, int32_t width, int32_t height,
                                               int32_t colorStandard) {
  // Statuses stay in the runtime's error state for the caller to query.
  (void)plimvard::UploadYuvToRgbMatrix(colorStandard);
  void* args[] = {&src, &srcPitch, &dst, &dstPitch, &width, &height};
  (void)cudaLaunchKernel(plimvard::colorspace::nv12ToRgba32Kernel, conversionGrid(width, height),
                         dim3(32, 2, 1), args, 0, nullptr);
}
