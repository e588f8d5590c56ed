// Batched NV12 resize by nearest-neighbour sampling. One thread produces one
// 2x2 luma block and the chroma pair that serves it, in frames blockIdx.z,
// blockIdx.z + gridDim.z, ... The source stack is read only through two
// views over all its rows: single luma bytes and chroma byte pairs.
#ifndef PLIMVARD_DEVICE_RESIZE_RESIZE_KERNEL_CUH
#define PLIMVARD_DEVICE_RESIZE_RESIZE_KERNEL_CUH

#include "device/common/platform.h"

#include "device/common/threads.cuh"
#include "device/common/thread_index.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

// floor(scale * position), the product in single precision; saturates.
__device__ __forceinline__ int32_t scaledFloor(float scale, int32_t position) {
  return __float2int_rz(floorf(__fmul_rn(scale, __int2float_rn(position))));
}

// Keeps a frame-local source row inside its own plane.
__device__ __forceinline__ int32_t clampRow(int32_t row, int32_t first, int32_t last) {
  return row < first ? first : (row > last ? last : row);
}

// What the threads of one thread row share: the scales, the rows of a
// source frame and the frame-local source rows of the row's two luma rows
// (y, y + 1) and of its chroma row ty. Rows are mapped within one frame and
// kept in their plane, so that no rounding of sy reads another frame, or
// luma as chroma.
struct ResizeRowGeometry {
  float sx, sy;
  int32_t sourceFrameRows, lumaRow0, lumaRow1, chromaRow;
};
__device__ __forceinline__ ResizeRowGeometry rowGeometry(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                                         int32_t dstHeight, int32_t y, int32_t ty) {
  ResizeRowGeometry g;
  g.sx = __fdiv_rn(__int2float_rn(srcWidth), __int2float_rn(dstWidth));
  g.sy = __fdiv_rn(__int2float_rn(srcHeight), __int2float_rn(dstHeight));
  g.sourceFrameRows = wrapAdd(srcHeight, wrapAdd(srcHeight, 1) / 2);
  const int32_t lastLumaRow = wrapSub(srcHeight, 1);
  g.lumaRow0 = clampRow(scaledFloor(g.sy, y), 0, lastLumaRow);
  g.lumaRow1 = clampRow(scaledFloor(g.sy, wrapAdd(y, 1)), 0, lastLumaRow);
  g.chromaRow = clampRow(scaledFloor(g.sy, wrapAdd(dstHeight, ty)), srcHeight, wrapSub(g.sourceFrameRows, 1));
  return g;
}

// Bytes from one destination frame to the next.
__device__ __forceinline__ int64_t destinationFrameBytes(int32_t dstPitch, int32_t dstHeight) {
  return static_cast<int64_t>(wrapMul(wrapMul(3, dstHeight) / 2, dstPitch));
}

}  // namespace plimvard

// The kernel's body over its threads. Columns differ between threads; rows
// are shared by the threads of a row of the block.
struct ResizeNV12Batch {
  template <class Threads>
  __device__ static __forceinline__ void run(const Threads& threads, cudaTextureObject_t texLuma,
                                             cudaTextureObject_t texChroma, uint8_t* dst, int32_t srcWidth,
                                             int32_t srcHeight, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight,
                                             int32_t batchCount) {
    using namespace plimvard;
    const auto at = threadBlock(threads);
    if (!threads.active(at.inside(dstWidth, dstHeight))) return;
    const auto x = at.x;
    const int32_t y = at.y;
    // The thread's chroma pair and chroma row.
    const auto tx = threads.globalX();
    const int32_t ty = threads.globalY();

    const auto geometry = rowGeometry(srcWidth, srcHeight, dstWidth, dstHeight, y, ty);
    const float sx = geometry.sx;
    const auto column0 = __int2float_rn(__float2int_rz(__fmul_rn(__int2float_rn(x), sx)));
    const auto column1 = __int2float_rn(__float2int_rz(__fmul_rn(__int2float_rn(wrapAdd(x, 1)), sx)));
    // An integral coordinate: no coordinate precision can move it onto the next pair.
    const auto pair = floorf(__fmul_rn(__int2float_rn(tx), sx));

    // The threads' columns of both views, the same in every row and frame.
    const auto luma0 = threads.template columns<unsigned char>(texLuma, column0);
    const auto luma1 = threads.template columns<unsigned char>(texLuma, column1);
    const auto chromaPair = threads.template columns<uchar2>(texChroma, pair);

    const int64_t frameBytes = destinationFrameBytes(dstPitch, dstHeight);
    const auto lumaOffset = at.offset(dstPitch, 1);
    const auto chromaOffset = lumaOffset + static_cast<int64_t>(wrapMul(wrapSub(dstHeight, ty), dstPitch));

    for (int64_t b = blockIdx.z; b < batchCount; b += gridDim.z) {
      // Frame b's stores are offsets from dst itself, the pointer they come from.
      const int64_t frame = b * frameBytes;
      const int32_t firstRow = wrapMul(static_cast<int32_t>(b), geometry.sourceFrameRows);
      const float row0 = __int2float_rn(wrapAdd(firstRow, geometry.lumaRow0));
      const float row1 = __int2float_rn(wrapAdd(firstRow, geometry.lumaRow1));
      threads.template storePair<uchar2>(dst, frame + lumaOffset, threads.fetch(luma0, row0),
                                         threads.fetch(luma1, row0));
      threads.template storePair<uchar2>(dst, frame + lumaOffset + dstPitch, threads.fetch(luma0, row1),
                                         threads.fetch(luma1, row1));
      const auto chroma = threads.fetch(chromaPair, __int2float_rn(wrapAdd(firstRow, geometry.chromaRow)));
      threads.template storePair<uchar2>(dst, frame + chromaOffset, chroma.x, chroma.y);
    }
  }
};

__global__ void resizeNV12BatchKernel(cudaTextureObject_t texLuma, cudaTextureObject_t texChroma, uint8_t* dst,
                                      int32_t srcWidth, int32_t srcHeight, int32_t dstPitch, int32_t dstWidth,
                                      int32_t dstHeight, int32_t batchCount) {
  ResizeNV12Batch::run(plimvard::Thread{}, texLuma, texChroma, dst, srcWidth, srcHeight, dstPitch, dstWidth,
                       dstHeight, batchCount);
}

#endif  // PLIMVARD_DEVICE_RESIZE_RESIZE_KERNEL_CUH
