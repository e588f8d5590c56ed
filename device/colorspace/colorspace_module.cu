// The colour-space device module: every conversion kernel and both matrices.
#include "device/colorspace/colorspace_module.h"

#include "device/colorspace/colorspace_kernels.h"
#include "device/common/device_module.h"

PLIMVARD_DEVICE_MODULE(colorspace, 1001, PLIMVARD_COLORSPACE_KERNELS, PLIMVARD_COLORSPACE_SYMBOLS)

namespace plimvard::colorspace {
const void* const nv12ToRgba32Kernel = reinterpret_cast<const void*>(&YuvToRgbKernel<uchar2, RGBA32, uint2>);
const void* const yuvToRgbMatrixSymbol = static_cast<const void*>(&matYuv2Rgb);
}  // namespace plimvard::colorspace
