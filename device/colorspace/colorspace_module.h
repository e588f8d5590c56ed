// Host-side handles into the colour-space device module: what host code passes
// to cudaLaunchKernel and cudaMemcpyToSymbol.
#ifndef PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_MODULE_H
#define PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_MODULE_H

namespace plimvard::colorspace {

// YuvToRgbKernel<uchar2, RGBA32, uint2>: NV12 to RGBA32.
extern const void* const nv12ToRgba32Kernel;
// matYuv2Rgb: nine floats, 36 bytes.
extern const void* const yuvToRgbMatrixSymbol;

}  // namespace plimvard::colorspace

#endif  // PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_MODULE_H
