// Planar 4:4:4 to packed pixels. One thread converts two neighbouring pixels
// of one row when both lie inside the frame: an odd last column stays
// unwritten, every row is converted.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/threads.cuh"
#include "device/common/yuv_to_rgb_pixel.cuh"

template <class Pair, class Pixel, class Store>
struct Yuv444ToRgb {
  static_assert(plimvard::kHoldsPixelPair<Store, Pixel>, "the store is two pixels");
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                             uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
    using namespace plimvard;
    const auto at = threadPair(threads);
    if (!threads.active(at.inside(width, height))) return;

    const auto in = loadYuv444Pairs<Pair>(threads, src, srcPitch, at, height);

    const auto target = at.offset(dstPitch, sizeof(typename Pixel::Word));
    threads.template storePair<Store>(
        dst, target, YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.luma.x, ownChroma<Pair>(in.u.x, in.v.x)),
        YuvToRgbPixel<Pair, Pixel>(matYuv2Rgb, in.luma.y, ownChroma<Pair>(in.u.y, in.v.y)));
  }
};

template <class Pair, class Pixel, class Store>
__global__ void Yuv444ToRgbKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                  int32_t width, int32_t height) {
  Yuv444ToRgb<Pair, Pixel, Store>::run(plimvard::Thread{}, src, srcPitch, dst, dstPitch, width, height);
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV444_TO_RGB_KERNEL_CUH
