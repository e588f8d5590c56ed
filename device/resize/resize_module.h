// Host-side handle into the resize device module: what host code passes to
// cudaLaunchKernel.
#ifndef PLIMVARD_DEVICE_RESIZE_RESIZE_MODULE_H
#define PLIMVARD_DEVICE_RESIZE_RESIZE_MODULE_H

namespace plimvard::resize {

// resizeNV12BatchKernel: a stack of NV12 frames to a stack of another size.
extern const void* const nv12BatchKernel;

}  // namespace plimvard::resize

#endif  // PLIMVARD_DEVICE_RESIZE_RESIZE_MODULE_H
