// Semi-planar 4:2:0 (NV12, or its 16-bit form) to packed pixels. One thread
// converts one 2x2 block whose four pixels lie inside the frame, so an odd
// last column or row stays unwritten.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/threads.cuh"
#include "device/common/yuv_to_rgb_pixel.cuh"

template <class Pair, class Pixel, class Store>
struct YuvToRgb {
  static_assert(plimvard::kHoldsPixelPair<Store, Pixel>, "each row's store is two pixels");
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                             uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
    using namespace plimvard;
    const auto at = threadBlock(threads);
    if (!threads.active(at.inside(width, height))) return;

    const auto in = loadYuv420Block<Pair>(threads, src, srcPitch, at, height);

    const auto terms = sharedChroma<Pair>(matYuv2Rgb, in.chroma);
    const auto target = at.offset(dstPitch, sizeof(typename Pixel::Word));
    threads.template storePair<Store>(dst, target, YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaTop.x, terms),
                                      YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaTop.y, terms));
    threads.template storePair<Store>(dst, target + dstPitch,
                                      YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaBottom.x, terms),
                                      YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.lumaBottom.y, terms));
  }
};

template <class Pair, class Pixel, class Store>
__global__ void YuvToRgbKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                               int32_t width, int32_t height) {
  YuvToRgb<Pair, Pixel, Store>::run(plimvard::Thread{}, src, srcPitch, dst, dstPitch, width, height);
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_KERNEL_CUH
