// Kernels that exercise the stand-in's contract.
#include <cuda_runtime.h>

#include <chrono>
#include <functional>
#include <thread>

#include "device/common/device_module.h"
#include "device/common/memory_access.cuh"

// Writes `value` to dst[i] for every global thread i below n.
__global__ void fillKernel(uint8_t* dst, int32_t n, uint8_t value) {
  const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) plimvard::storeAligned<uint8_t>(dst + i, value);
}

// One 8-byte store at dst + offset.
__global__ void storeWordKernel(uint8_t* dst, int32_t offset) {
  plimvard::storeAligned<uint2>(dst + offset, uint2{0x01020304u, 0x05060708u});
}

// out[i] = the texel at (coords[2i], coords[2i + 1]).
template <class Texel>
__global__ void fetchKernel(cudaTextureObject_t texture, const float* coords, Texel* out, int32_t n) {
  const int32_t i = static_cast<int32_t>(threadIdx.x);
  if (i < n) out[i] = tex2D<Texel>(texture, coords[2 * i], coords[2 * i + 1]);
}

// Block 0 waits, for ten seconds at most, until `awaited` other blocks of
// the grid have run, then writes how many had to blocks[1]; the others count
// themselves in blocks[0]. Holds up the thread that runs block 0: the grid
// ends with all blocks counted only where the others take its share.
__global__ void awaitOtherBlocksKernel(unsigned int* blocks, unsigned int awaited) {
  if (threadIdx.x != 0) return;
  if (blockIdx.x != 0) {
    __atomic_fetch_add(&blocks[0], 1u, __ATOMIC_RELEASE);
    return;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (__atomic_load_n(&blocks[0], __ATOMIC_ACQUIRE) != awaited && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::yield();
  blocks[1] = __atomic_load_n(&blocks[0], __ATOMIC_ACQUIRE);
}

// Thread 0 of each block marks its block in marks[blockIdx.x]; blocks in
// [faultFrom, faultTo) store before `marks` instead, outside every
// allocation, and fault. Where `holdFirst`, block 0 first waits, for ten
// seconds at most, until the device has faulted.
__global__ void faultingBlocksKernel(uint8_t* marks, unsigned int faultFrom, unsigned int faultTo, int holdFirst) {
  if (threadIdx.x != 0) return;
  const unsigned int b = blockIdx.x;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b == 0 && holdFirst && !cpurtDeviceFaulted() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::yield();
  plimvard::storeAligned<uint8_t>(b >= faultFrom && b < faultTo ? marks - 1 : marks + b, 1);
}

// Thread 0 of each block writes which host thread runs it to threads[blockIdx.x].
__global__ void recordHostThreadKernel(unsigned long long* threads) {
  if (threadIdx.x == 0) threads[blockIdx.x] = std::hash<std::thread::id>{}(std::this_thread::get_id());
}

#define TEST_KERNELS(F, K)                                                                                   \
  K(fillKernel, void) K(storeWordKernel, void) K(fetchKernel<unsigned char>, void) K(fetchKernel<uchar2>, void) \
  K(awaitOtherBlocksKernel, void) K(faultingBlocksKernel, void) K(recordHostThreadKernel, void)
#define TEST_SYMBOLS(S)

PLIMVARD_DEVICE_MODULE(runtimeTest, 1010, TEST_KERNELS, TEST_SYMBOLS)
