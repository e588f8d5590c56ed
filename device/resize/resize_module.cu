// The resize device module: resizeNV12BatchKernel only, no constant data.
#include "device/resize/resize_module.h"

#include "device/common/device_module.h"
#include "device/resize/resize_kernels.h"

PLIMVARD_DEVICE_MODULE(resize, 1002, PLIMVARD_RESIZE_KERNELS, PLIMVARD_RESIZE_SYMBOLS)

namespace plimvard::resize {
const void* const nv12BatchKernel = reinterpret_cast<const void*>(&resizeNV12BatchKernel);
}  // namespace plimvard::resize
