// Semi-planar 4:2:0 (NV12, or its 16-bit form) to packed pixels. One thread
// converts one 2x2 block whose four pixels lie inside the frame, so an odd
// last column or row stays unwritten.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/memory_access.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/yuv_to_rgb_pixel.cuh"

template <class Pair, class Pixel, class Store>
__global__ void YuvToRgbKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                               int32_t width, int32_t height) {
  using namespace plimvard;
  static_assert(kHoldsPixelPair<Store, Pixel>, "each row's store is two pixels");
  const ThreadPixels at = threadBlock();
  if (!at.inside(width, height)) return;

  const Yuv420Block<Pair> in = loadYuv420Block<Pair>(src, srcPitch, at, height);

  const SharedChroma terms = sharedChroma<Pair>(matYuv2Rgb, in.chroma);
  const int64_t target = at.offset(dstPitch, sizeof(typename Pixel::Word));
  storeAligned(dst + target, Store{YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaTop.x, terms),
                                   YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaTop.y, terms)});
  storeAligned(dst + (target + dstPitch), Store{YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaBottom.x, terms),
                                                YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaBottom.y, terms)});
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH
