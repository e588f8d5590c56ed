// The resize module's kernel and (no) constant symbols, as lists for
// PLIMVARD_DEVICE_MODULE and for whatever else builds a table of them.
#ifndef PLIMVARD_DEVICE_RESIZE_RESIZE_KERNELS_H
#define PLIMVARD_DEVICE_RESIZE_RESIZE_KERNELS_H

#include "device/resize/resize_kernel.cuh"

#define PLIMVARD_RESIZE_KERNELS(F, K) K(resizeNV12BatchKernel, ResizeNV12Batch)
#define PLIMVARD_RESIZE_SYMBOLS(S)

#endif  // PLIMVARD_DEVICE_RESIZE_RESIZE_KERNELS_H
