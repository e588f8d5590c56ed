// The colour-space module's kernels and constant symbols, as lists for
// PLIMVARD_DEVICE_MODULE and for whatever else builds a table of them.
#ifndef PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_KERNELS_H
#define PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_KERNELS_H

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/rgb_to_yuv_kernel.cuh"
#include "device/colorspace/yuv444_to_rgb_kernel.cuh"
#include "device/colorspace/yuv_to_rgb_kernel.cuh"
#include "device/colorspace/yuv_to_rgb_planar_kernels.cuh"

// The pixel types as the kernels' device names spell them.
using plimvard::BGRA32;
using plimvard::BGRA64;
using plimvard::RGBA32;
using plimvard::RGBA64;

// F receives one row per kernel instantiation: the kernel's base name, then its three template
// type arguments, so the first row stands for YuvToRgbKernel<uchar2, RGBA32, uint2>. The last type
// follows the pixel: uint2 holds two 32-bit pixels, ulonglong2 two 64-bit ones, while the planar
// rows pair 32-bit pixel types with uchar2. Rows are joined by spaces alone, so F has to supply
// any comma or semicolon its expansion needs. A // comment between rows would swallow the rest of
// the list, because the backslashes splice lines before comments are removed.
#define PLIMVARD_COLORSPACE_KERNELS(F, K)       \
  F(YuvToRgb, uchar2, RGBA32, uint2)            \
  F(YuvToRgb, uchar2, BGRA32, uint2)            \
  F(YuvToRgb, uchar2, RGBA64, ulonglong2)       \
  F(YuvToRgb, uchar2, BGRA64, ulonglong2)       \
  F(YuvToRgb, ushort2, RGBA32, uint2)           \
  F(YuvToRgb, ushort2, BGRA32, uint2)           \
  F(YuvToRgb, ushort2, RGBA64, ulonglong2)      \
  F(YuvToRgb, ushort2, BGRA64, ulonglong2)      \
  F(Yuv444ToRgb, uchar2, RGBA32, uint2)         \
  F(Yuv444ToRgb, uchar2, BGRA32, uint2)         \
  F(Yuv444ToRgb, uchar2, RGBA64, ulonglong2)    \
  F(Yuv444ToRgb, uchar2, BGRA64, ulonglong2)    \
  F(Yuv444ToRgb, ushort2, RGBA32, uint2)        \
  F(Yuv444ToRgb, ushort2, BGRA32, uint2)        \
  F(Yuv444ToRgb, ushort2, RGBA64, ulonglong2)   \
  F(Yuv444ToRgb, ushort2, BGRA64, ulonglong2)   \
  F(YuvToRgbPlanar, uchar2, RGBA32, uchar2)     \
  F(YuvToRgbPlanar, uchar2, BGRA32, uchar2)     \
  F(YuvToRgbPlanar, ushort2, RGBA32, uchar2)    \
  F(YuvToRgbPlanar, ushort2, BGRA32, uchar2)    \
  F(Yuv444ToRgbPlanar, uchar2, RGBA32, uchar2)  \
  F(Yuv444ToRgbPlanar, uchar2, BGRA32, uchar2)  \
  F(Yuv444ToRgbPlanar, ushort2, RGBA32, uchar2) \
  F(Yuv444ToRgbPlanar, ushort2, BGRA32, uchar2) \
  F(RgbToYuv, ushort2, BGRA64, ulonglong2)

// S receives the bare symbol name, so it can both stringize it and use it as an identifier; as
// above, S brings its own separators.
#define PLIMVARD_COLORSPACE_SYMBOLS(S) S(matYuv2Rgb) S(matRgb2Yuv)

#endif  // PLIMVARD_DEVICE_COLORSPACE_COLORSPACE_KERNELS_H
