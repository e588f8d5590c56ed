// Packed pixels to a semi-planar 4:2:0 frame through matRgb2Yuv. One thread
// converts one 2x2 block inside the image: four luma samples, each from its
// own pixel, and one chroma pair from the block's mean colour. An odd last
// column or row stays unwritten.
#ifndef PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/rgb_to_yuv_sample.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/threads.cuh"

template <class Pair, class Pixel, class Load>
struct RgbToYuv {
  static_assert(plimvard::kHoldsPixelPair<Load, Pixel>, "each row's load is two pixels");
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                             uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
    using namespace plimvard;
    const auto at = threadBlock(threads);
    if (!threads.active(at.inside(width, height))) return;

    const auto source = at.offset(srcPitch, sizeof(typename Pixel::Word));
    const auto top = threads.template load<Load>(src, source);
    const auto bottom = threads.template load<Load>(src, source + srcPitch);

    using Channels = decltype(unpackPixel<Pixel>(top.x));
    const Channels block[4] = {unpackPixel<Pixel>(top.x), unpackPixel<Pixel>(top.y), unpackPixel<Pixel>(bottom.x),
                               unpackPixel<Pixel>(bottom.y)};
    constexpr int32_t black = SampleTraits<Pair>::kBlack;
    constexpr int32_t zeroChroma = SampleTraits<Pair>::kZeroChroma;
    decltype(block[0].r) luma[4];
    for (int i = 0; i < 4; ++i) luma[i] = rgbToYuvSample<Pair>(matRgb2Yuv, 0, black, block[i]);
    const Channels mean = blockMean(block);
    const auto u = rgbToYuvSample<Pair>(matRgb2Yuv, 1, zeroChroma, mean);
    const auto v = rgbToYuvSample<Pair>(matRgb2Yuv, 2, zeroChroma, mean);

    const auto target = at.offset(dstPitch, SampleTraits<Pair>::kBytes);
    const int64_t chromaRow = chromaRowDistance(at.y, height, dstPitch);
    threads.template storePair<Pair>(dst, target, luma[0], luma[1]);
    threads.template storePair<Pair>(dst, target + dstPitch, luma[2], luma[3]);
    threads.template storePair<Pair>(dst, chromaRow + target, u, v);
  }
};

template <class Pair, class Pixel, class Load>
__global__ void RgbToYuvKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                               int32_t width, int32_t height) {
  RgbToYuv<Pair, Pixel, Load>::run(plimvard::Thread{}, src, srcPitch, dst, dstPitch, width, height);
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_RGB_TO_YUV_KERNEL_CUH
