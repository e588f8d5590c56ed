// The global thread index of a two-dimensional grid, as signed 32-bit values,
// and the pixels a conversion thread maps it to.
#ifndef PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
#define PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH

#include "device/common/platform.h"
#include "device/common/wrapping_int.h"

namespace plimvard {

// Unsigned 32-bit arithmetic, as the built-in indices are, then read as signed.
__device__ __forceinline__ int32_t globalThreadX() {
  return static_cast<int32_t>(blockDim.x * blockIdx.x + threadIdx.x);
}
__device__ __forceinline__ int32_t globalThreadY() {
  return static_cast<int32_t>(blockDim.y * blockIdx.y + threadIdx.y);
}

// The pixels of one thread: columns x and x + 1 of `rows` rows from row y.
struct ThreadPixels {
  int32_t x;
  int32_t y;
  int32_t rows;
  // A thread converts its pixels only when all of them lie inside the frame.
  __device__ __forceinline__ bool inside(int32_t width, int32_t height) const {
    return wrapAdd(y, rows - 1) < height && wrapAdd(x, 1) < width;
  }
  // Byte offset of pixel (x, y) in rows of `pitch` bytes: the row term is a
  // signed 32-bit product widened with its sign, the column term 64-bit.
  // The 4:2:0 source's samples are addressed otherwise on purpose, with a
  // 32-bit column term (yuv420SampleOffset): keep the two apart.
  __device__ __forceinline__ int64_t offset(int32_t pitch, int64_t columnBytes) const {
    return static_cast<int64_t>(wrapMul(y, pitch)) + static_cast<int64_t>(x) * columnBytes;
  }
};

// 4:2:0: the 2x2 block with its top-left pixel at (2 tx, 2 ty).
__device__ __forceinline__ ThreadPixels threadBlock() {
  const int32_t tx = globalThreadX();
  const int32_t ty = globalThreadY();
  return ThreadPixels{wrapAdd(tx, tx), wrapAdd(ty, ty), 2};
}
// 4:4:4: two neighbouring pixels of row ty, from column 2 tx.
__device__ __forceinline__ ThreadPixels threadPair() {
  const int32_t tx = globalThreadX();
  return ThreadPixels{wrapAdd(tx, tx), globalThreadY(), 1};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
