// The pixels a conversion thread maps its global index to, as signed 32-bit
// values: one thread's, or each of a row of lanes'.
#ifndef PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
#define PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH

#include "device/common/platform.h"

#include "device/common/threads.cuh"
#include "device/common/wrapping_int.h"

namespace plimvard {

// The pixels of one thread: columns x and x + 1 of `rows` rows from row y.
// Int is the threads' type of a value that differs between them.
template <class Int>
struct ThreadPixels {
  Int x;
  int32_t y;
  int32_t rows;
  // A thread converts its pixels only when all of them lie inside the frame.
  __device__ __forceinline__ auto inside(int32_t width, int32_t height) const {
    return (wrapAdd(y, rows - 1) < height) & (wrapAdd(x, 1) < width);
  }
  // Byte offset of pixel (x, y) in rows of `pitch` bytes: the row term is a
  // signed 32-bit product widened with its sign, the column term 64-bit.
  __device__ __forceinline__ auto offset(int32_t pitch, int64_t columnBytes) const {
    return static_cast<int64_t>(wrapMul(y, pitch)) + convert<int64_t>(x) * columnBytes;
  }
};

// 4:2:0: the 2x2 block with its top-left pixel at (2 tx, 2 ty).
template <class Threads>
__device__ __forceinline__ ThreadPixels<typename Threads::Int> threadBlock(const Threads& threads) {
  const typename Threads::Int tx = threads.globalX();
  const int32_t ty = threads.globalY();
  return ThreadPixels<typename Threads::Int>{wrapAdd(tx, tx), wrapAdd(ty, ty), 2};
}
// 4:4:4: two neighbouring pixels of row ty, from column 2 tx.
template <class Threads>
__device__ __forceinline__ ThreadPixels<typename Threads::Int> threadPair(const Threads& threads) {
  const typename Threads::Int tx = threads.globalX();
  return ThreadPixels<typename Threads::Int>{wrapAdd(tx, tx), threads.globalY(), 1};
}

}  // namespace plimvard

#endif  // PLIMVARD_DEVICE_COMMON_THREAD_INDEX_CUH
