// CudaResizeNV12Batch: two texture views over the source stack, one launch,
// and the views released once no kernel can read them any more.
#include <cuda_runtime.h>

#include <cmath>
#include <cstdint>

#include "device/resize/resize_module.h"
#include "plimvard.h"

namespace plimvard {
namespace {

// Truncation toward zero; out of range gives INT32_MIN, as the x86 conversion does.
int32_t truncateToInt32(float value) {
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Rows of the whole source stack: ceil(3 * srcHeight / 2) per frame, in single
// precision, times batchCount in 64 bits, so that no product wraps into a
// small stack; a negative count becomes a huge one, which no view admits.
size_t sourceStackRows(int32_t srcHeight, int32_t batchCount) {
  const float frameRows = ceilf(static_cast<float>(srcHeight) * 3.0f * 0.5f);
  return static_cast<size_t>(int64_t{truncateToInt32(frameRows)} * batchCount);
}

// A pitch-linear view of the stack with `texel`s; the all-zero texture
// description means point sampling at unnormalised, clamped coordinates.
cudaError_t createView(cudaTextureObject_t* view, const uint8_t* src, int32_t srcPitch, size_t width, size_t rows,
                       const cudaChannelFormatDesc& texel) {
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypePitch2D;
  resource.res.pitch2D.devPtr = const_cast<uint8_t*>(src);
  resource.res.pitch2D.desc = texel;
  resource.res.pitch2D.width = width;
  resource.res.pitch2D.height = rows;
  resource.res.pitch2D.pitchInBytes = static_cast<size_t>(static_cast<int64_t>(srcPitch));
  const cudaTextureDesc texture{};
  *view = 0;
  return cudaCreateTextureObject(view, &resource, &texture, nullptr);
}

// Luma: one 8-bit sample a texel, srcWidth texels a row.
cudaError_t createLumaView(cudaTextureObject_t* view, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                           size_t rows) {
  return createView(view, src, srcPitch, static_cast<size_t>(static_cast<int64_t>(srcWidth)), rows,
                    cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned));
}

// Chroma: a U, V pair a texel, half as many texels a row, rounded down.
cudaError_t createChromaView(cudaTextureObject_t* view, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                             size_t rows) {
  return createView(view, src, srcPitch, static_cast<size_t>(static_cast<int64_t>(srcWidth)) >> 1, rows,
                    cudaCreateChannelDesc(8, 8, 0, 0, cudaChannelFormatKindUnsigned));
}

// Blocks of 32 threads, one thread per two samples: (size / 2 + 32) >> 5, one
// block more than needed when size / 2 is a multiple of 32. A negative size
// gives 0, so the launch is refused.
uint32_t blocksFor(int32_t size) { return size < 0 ? 0u : static_cast<uint32_t>(size / 2 + 32) >> 5; }

// At most 32 slices, each looping over every 32nd frame.
dim3 resizeGrid(int32_t dstWidth, int32_t dstHeight, int32_t batchCount) {
  const uint32_t frames = static_cast<uint32_t>(batchCount);
  return dim3(blocksFor(dstWidth), blocksFor(dstHeight), frames <= 32u ? frames : 32u);
}

// The views must outlive the kernel that reads them. On a GPU the kernel may
// still be queued, so the stream is drained first; the runtime keeps a kernel
// fault sticky, so the caller's own synchronising calls still report it. The
// CPU stand-in has run the grid before the launch returns: nothing to wait for.
void waitUntilViewsAreUnused() {
#if !defined(CPURT_LAUNCH_RUNS_TO_COMPLETION)
  (void)cudaStreamSynchronize(nullptr);
#endif
}

}  // namespace
}  // namespace plimvard

// Statuses are only used to decide what to do next; every error stays in the
// runtime's error state of the calling thread. Everything goes to stream 0.
extern "C" PLIMVARD_API void CudaResizeNV12Batch(const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                                                 int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth,
                                                 int32_t dstHeight, int32_t batchCount) {
  using namespace plimvard;
  const size_t rows = sourceStackRows(srcHeight, batchCount);
  cudaTextureObject_t texLuma = 0;
  cudaTextureObject_t texChroma = 0;
  const bool haveLuma = createLumaView(&texLuma, src, srcPitch, srcWidth, rows) == cudaSuccess;
  const bool haveChroma = createChromaView(&texChroma, src, srcPitch, srcWidth, rows) == cudaSuccess;
  if (haveLuma && haveChroma) {
    void* args[] = {&texLuma, &texChroma, &dst, &srcWidth, &srcHeight, &dstPitch, &dstWidth, &dstHeight, &batchCount};
    if (cudaLaunchKernel(resize::nv12BatchKernel, resizeGrid(dstWidth, dstHeight, batchCount), dim3(32, 32, 1), args,
                         0, nullptr) == cudaSuccess)
      waitUntilViewsAreUnused();
  }
  if (haveLuma) (void)cudaDestroyTextureObject(texLuma);
  if (haveChroma) (void)cudaDestroyTextureObject(texChroma);
}
