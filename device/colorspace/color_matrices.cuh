// The module's two 3x3 matrices in constant memory, all zero at load.
// Defined here, not declared: without relocatable device code nvcc admits no
// extern __constant__ declaration, so this header is their one definition,
// included only by the module's own source unit through its kernels.
#ifndef PLIMVARD_DEVICE_COLORSPACE_COLOR_MATRICES_CUH
#define PLIMVARD_DEVICE_COLORSPACE_COLOR_MATRICES_CUH

#include "device/common/platform.h"

// Rows R, G, B; columns Y', U', V'. Written by the host before each conversion.
__constant__ float matYuv2Rgb[9];
// Rows Y, U, V; columns R, G, B.
__constant__ float matRgb2Yuv[9];

#endif  // PLIMVARD_DEVICE_COLORSPACE_COLOR_MATRICES_CUH
