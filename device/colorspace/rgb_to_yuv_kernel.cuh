// Packed pixels to a semi-planar 4:2:0 frame through matRgb2Yuv. One thread
// converts one 2x2 block inside the image: four luma samples, each from its
// own pixel, and one chroma pair from the block's mean colour. An odd last
// column or row stays unwritten.
#ifndef PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/memory_access.cuh"
#include "device/common/rgb_to_yuv_sample.cuh"
#include "device/common/thread_index.cuh"

template <class Pair, class Pixel, class Load>
__global__ void RgbToYuvKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                               int32_t width, int32_t height) {
  using namespace plimvard;
  static_assert(kHoldsPixelPair<Load, Pixel>, "each row's load is two pixels");
  const ThreadPixels at = threadBlock();
  if (!at.inside(width, height)) return;

  const int64_t source = at.offset(srcPitch, sizeof(typename Pixel::Word));
  const Load top = loadAligned<Load>(src + source);
  const Load bottom = loadAligned<Load>(src + (source + srcPitch));

  const RgbChannels block[4] = {unpackPixel<Pixel>(top.x), unpackPixel<Pixel>(top.y),
                                unpackPixel<Pixel>(bottom.x), unpackPixel<Pixel>(bottom.y)};
  constexpr int32_t black = SampleTraits<Pair>::kBlack;
  constexpr int32_t zeroChroma = SampleTraits<Pair>::kZeroChroma;
  uint32_t luma[4];
  for (int i = 0; i < 4; ++i) luma[i] = rgbToYuvSample<Pair>(matRgb2Yuv, 0, black, block[i]);
  const RgbChannels mean = blockMean(block);
  const uint32_t u = rgbToYuvSample<Pair>(matRgb2Yuv, 1, zeroChroma, mean);
  const uint32_t v = rgbToYuvSample<Pair>(matRgb2Yuv, 2, zeroChroma, mean);

  const int64_t target = at.offset(dstPitch, SampleTraits<Pair>::kBytes);
  const int64_t chromaRow = chromaRowDistance(at.y, height, dstPitch);
  storeAligned(dst + target, makePair<Pair>(luma[0], luma[1]));
  storeAligned(dst + (target + dstPitch), makePair<Pair>(luma[2], luma[3]));
  storeAligned(dst + (chromaRow + target), makePair<Pair>(u, v));
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH
