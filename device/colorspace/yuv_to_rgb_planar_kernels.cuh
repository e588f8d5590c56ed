// 4:2:0 and 4:4:4 frames to three 8-bit RGB planes of `height` rows each, one
// after the other at one pitch, and no alpha. The pixel type only orders the
// planes: the channel that comes first in its memory layout goes to plane 0.
#ifndef PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_PLANAR_KERNELS_CUH
#define PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_PLANAR_KERNELS_CUH

#include "device/colorspace/color_matrices.cuh"
#include "device/colorspace/yuv_frames.cuh"
#include "device/common/threads.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/yuv_to_rgb_pixel.cuh"

namespace plimvard {

// Bits of one output sample: the store unit holds two of them, and the
// planes are 8-bit whatever the source's samples are.
template <class Store>
constexpr int kPlaneSampleBits = 8 * static_cast<int>(sizeof(Store::x));
template <class Store>
constexpr bool kHoldsPlaneSamplePair = kPlaneSampleBits<Store> == 8 && sizeof(Store) == 2;

// Where each plane starts, in bytes from dst: its stores are accesses
// through dst, the pointer they come from.
struct RgbPlanes {
  int64_t start[3];
};

// Plane k starts k * height * dstPitch bytes on; the stride is added twice.
__device__ __forceinline__ RgbPlanes rgbPlanes(int32_t dstPitch, int32_t height) {
  const int64_t stride = wrapMul(height, dstPitch);
  return RgbPlanes{{0, stride, stride + stride}};
}

// Plane k holds the channel that stands k-th in Pixel's memory layout.
template <class Pixel, class U>
__device__ __forceinline__ const U& planeSample(const RgbChannels<U>& c, int plane) {
  return plane == Pixel::kRedChannel ? c.r : plane == Pixel::kBlueChannel ? c.b : c.g;
}

// Two neighbouring pixels at `offset` into each plane, one unit per plane.
template <class Pixel, class Store, class Threads, class Offset, class U>
__device__ __forceinline__ void storePlanarPair(const Threads& threads, uint8_t* dst, const RgbPlanes& planes,
                                                const Offset& offset, const RgbChannels<U>& first,
                                                const RgbChannels<U>& second) {
  for (int k = 0; k < 3; ++k)
    threads.template storePair<Store>(dst, planes.start[k] + offset, planeSample<Pixel>(first, k),
                                      planeSample<Pixel>(second, k));
}

}  // namespace plimvard

// Semi-planar 4:2:0: one thread per 2x2 block inside the frame, so an odd last
// column or row stays unwritten.
template <class Pair, class Pixel, class Store>
struct YuvToRgbPlanar {
  static_assert(plimvard::kHoldsPlaneSamplePair<Store>, "each plane's store is two 8-bit samples");
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                             uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
    using namespace plimvard;
    const auto at = threadBlock(threads);
    if (!threads.active(at.inside(width, height))) return;

    const auto in = loadYuv420Block<Pair>(threads, src, srcPitch, at, height);

    constexpr int bits = kPlaneSampleBits<Store>;
    const auto terms = sharedChroma<Pair>(matYuv2Rgb, in.chroma);
    const RgbPlanes planes = rgbPlanes(dstPitch, height);
    const auto target = at.offset(dstPitch, 1);
    storePlanarPair<Pixel, Store>(threads, dst, planes, target,
                                  yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.lumaTop.x, terms),
                                  yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.lumaTop.y, terms));
    storePlanarPair<Pixel, Store>(threads, dst, planes, target + dstPitch,
                                  yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.lumaBottom.x, terms),
                                  yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.lumaBottom.y, terms));
  }
};

template <class Pair, class Pixel, class Store>
__global__ void YuvToRgbPlanarKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                     int32_t width, int32_t height) {
  YuvToRgbPlanar<Pair, Pixel, Store>::run(plimvard::Thread{}, src, srcPitch, dst, dstPitch, width, height);
}

// Planar 4:4:4: one thread per two neighbouring pixels of a row inside the
// frame, so an odd last column stays unwritten and every row is converted.
template <class Pair, class Pixel, class Store>
struct Yuv444ToRgbPlanar {
  static_assert(plimvard::kHoldsPlaneSamplePair<Store>, "each plane's store is two 8-bit samples");
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, const uint8_t* src, int32_t srcPitch,
                                             uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) {
    using namespace plimvard;
    const auto at = threadPair(threads);
    if (!threads.active(at.inside(width, height))) return;

    const auto in = loadYuv444Pairs<Pair>(threads, src, srcPitch, at, height);

    constexpr int bits = kPlaneSampleBits<Store>;
    const RgbPlanes planes = rgbPlanes(dstPitch, height);
    const auto target = at.offset(dstPitch, 1);
    storePlanarPair<Pixel, Store>(
        threads, dst, planes, target,
        yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.luma.x, ownChroma<Pair>(in.u.x, in.v.x)),
        yuvToRgbChannels<Pair, bits>(matYuv2Rgb, in.luma.y, ownChroma<Pair>(in.u.y, in.v.y)));
  }
};

template <class Pair, class Pixel, class Store>
__global__ void Yuv444ToRgbPlanarKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                        int32_t width, int32_t height) {
  Yuv444ToRgbPlanar<Pair, Pixel, Store>::run(plimvard::Thread{}, src, srcPitch, dst, dstPitch, width, height);
}

#endif  // PLIMVARD_DEVICE_COLORSPACE_YUV_TO_RGB_PLANAR_KERNELS_CUH
