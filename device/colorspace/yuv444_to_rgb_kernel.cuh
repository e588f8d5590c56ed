// Planar 4:4:4 to packed pixels. One thread converts two neighbouring pixels
// of one row when both lie inside the frame: an odd last column stays
// unwritten, every row is converted.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/memory_access.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/yuv_to_rgb_pixel.cuh"

template <class Pair, class Pixel, class Store>
__global__ void Yuv444ToRgbKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                  int32_t width, int32_t height) {
  using namespace plimvard;
  static_assert(kHoldsPixelPair<Store, Pixel>, "the store is two pixels");
  const ThreadPixels at = threadPair();
  if (!at.inside(width, height)) return;

  const Yuv444Pairs<Pair> in = loadYuv444Pairs<Pair>(src, srcPitch, at, height);

  const int64_t target = at.offset(dstPitch, sizeof(typename Pixel::Word));
  storeAligned(dst + target,
               Store{YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.luma.x, ownChroma<Pair>(in.u.x, in.v.x)),
                     YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.luma.y, ownChroma<Pair>(in.u.y, in.v.y))});
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH
