// The stand-in's contract: what the library and its tests rely on from the runtime.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpurt/testing.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/device_buffer.h"

namespace {

using plimvard::test::DeviceBuffer;
using plimvard::test::holdsOnly;
using plimvard::test::sameBytes;

// Exercises the runtime through its public calls: memory, symbols, kernel lookup, launches,
// textures, error reporting and the choice of code path. Most launch tests follow one path:
// allocate device memory, look a kernel up by name, launch it, synchronise or copy back, then
// compare bytes and counters. A fault inside a kernel shows up at a later synchronising call and
// stays until a device reset, so tests that provoke one reset the device and read the last error
// before going on. The worker count is shared by the whole process, and tests that change it end
// by setting it to 0.
const void* kernel(const char* name) {
  const void* handle = cpurtFindKernel(name);
  EXPECT_NE(handle, nullptr) << name;
  return handle;
}

// The argument array holds the addresses of this function's own parameters, in the order the
// kernel takes them. The status returned is the launch's alone; a fault while the blocks run has
// to be fetched by a later synchronising call.
cudaError_t fill(uint8_t* dst, int32_t n, uint8_t value, dim3 grid, dim3 block) {
  void* args[] = {&dst, &n, &value};
  return cudaLaunchKernel(kernel("fillKernel"), grid, block, args, 0, nullptr);
}

class RuntimeTest : public ::testing::Test {
 protected:
  // Reading the last error also clears it, so an error left on this thread by an earlier test
  // cannot leak into the next one.
  void SetUp() override { cudaGetLastError(); }
};

TEST_F(RuntimeTest, MallocGivesAlignedTrackedBlocks) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 1000), cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  // The second free must be recognised from the runtime's own records, and it has to both return
  // the error and leave it as the thread's last error.
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue) << "a block is freed once";
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(RuntimeTest, MemoryCallStatuses) {
  DeviceBuffer buffer(64);
  std::vector<uint8_t> host(64, 7);
  int notDevice = 0;
  struct Case {
    const char* what;
    cudaError_t status;
    cudaError_t expected;
  };
  void* p = &notDevice;
  // Braced initialisers run in order, so the calls build on each other: the buffer is filled with
  // sevens before it is copied from, and overwritten with threes near the end. The copy past the
  // block asks for one byte more than payload and guard together, and must be refused before the
  // 64-byte host vector is read. The oversized malloc sits so close to the top of size_t that
  // rounding it up would wrap to a small number.
  const Case cases[] = {
      {"malloc into null", cudaMalloc(nullptr, 16), cudaErrorInvalidValue},
      {"malloc of 0 bytes", cudaMalloc(&p, 0), cudaSuccess},
      {"malloc beyond memory", cudaMalloc(&p, std::numeric_limits<size_t>::max() - 8), cudaErrorMemoryAllocation},
      {"free of null", cudaFree(nullptr), cudaSuccess},
      {"free of host memory", cudaFree(&notDevice), cudaErrorInvalidValue},
      {"free inside a block", cudaFree(buffer.data() + 1), cudaErrorInvalidValue},
      {"copy to device", cudaMemcpy(buffer.data(), host.data(), 64, cudaMemcpyHostToDevice), cudaSuccess},
      {"copy past the block", cudaMemcpy(buffer.data(), host.data(), 64 + DeviceBuffer::kGuard + 1, cudaMemcpyHostToDevice), cudaErrorInvalidValue},
      {"device copy from host memory", cudaMemcpy(host.data(), &notDevice, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue},
      {"host to host", cudaMemcpy(&notDevice, host.data(), 4, cudaMemcpyHostToHost), cudaSuccess},
      {"device to device", cudaMemcpy(buffer.data(), buffer.data() + 8, 8, cudaMemcpyDeviceToDevice), cudaSuccess},
      {"default kind", cudaMemcpy(host.data(), buffer.data(), 8, cudaMemcpyDefault), cudaSuccess},
      {"invalid kind", cudaMemcpy(host.data(), buffer.data(), 8, static_cast<cudaMemcpyKind>(5)), cudaErrorInvalidMemcpyDirection},
      {"negative kind", cudaMemcpy(host.data(), buffer.data(), 8, static_cast<cudaMemcpyKind>(-1)), cudaErrorInvalidMemcpyDirection},
      {"null source", cudaMemcpy(buffer.data(), nullptr, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue},
      {"zero bytes", cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess},
      {"memset", cudaMemset(buffer.data(), 3, 64), cudaSuccess},
      {"memset of host memory", cudaMemset(&notDevice, 3, 4), cudaErrorInvalidValue},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  // Four bytes of 7 also show that the later memset of host memory was refused without writing,
  // since it would have left 0x03030303.
  EXPECT_EQ(notDevice, 0x07070707) << "host to host copied";
}

TEST_F(RuntimeTest, SymbolCopiesCheckNameOffsetAndBounds) {
  const void* symbol = cpurtFindSymbol("matYuv2Rgb");
  ASSERT_NE(symbol, nullptr);
  const float in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float out[9] = {};
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, in, sizeof in, 0, cudaMemcpyHostToDevice), cudaSuccess);
  // The symbol holds nine floats, 36 bytes. Eight bytes from offset 28 are the elements 7 and 8,
  // so out receives 8 and 9, and the copy ends exactly at the symbol's end.
  EXPECT_EQ(cudaMemcpyFromSymbol(out, symbol, 8, 28, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out[0], 8.0f);
  EXPECT_EQ(out[1], 9.0f);
  // Offset and size count together: 36 bytes fit at offset 0, but from offset 4 they would end at
  // byte 40. The next call is too long even at offset 0.
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, in, 36, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, in, 40, 0, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  // A host array is not a registered symbol, so the address itself is refused, with a different
  // error from a range that does not fit.
  EXPECT_EQ(cudaMemcpyToSymbol(in, in, 4, 0, cudaMemcpyHostToDevice), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, in, 4, 0, cudaMemcpyDeviceToHost), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemcpyFromSymbol(out, symbol, 4, 0, cudaMemcpyHostToDevice), cudaErrorInvalidMemcpyDirection);
}

TEST_F(RuntimeTest, RegistryFindsRegisteredNamesOnly) {
  for (const char* name : {"YuvToRgbKernel<uchar2, RGBA32, uint2>", "YuvToRgbKernel<ushort2, BGRA64, ulonglong2>",
                           "fillKernel", "fetchKernel<uchar2>"})
    EXPECT_NE(cpurtFindKernel(name), nullptr) << name;
  // Lookup compares the whole text, so a missing space after a comma or missing template arguments
  // find nothing. Kernels and symbols are looked up apart: a symbol's name is no kernel, and a
  // kernel's name no symbol.
  for (const char* name : {"YuvToRgbKernel<uchar2,RGBA32,uint2>", "YuvToRgbKernel", "", "matYuv2Rgb"})
    EXPECT_EQ(cpurtFindKernel(name), nullptr) << name;
  EXPECT_EQ(cpurtFindKernel(nullptr), nullptr);
  EXPECT_NE(cpurtFindSymbol("matRgb2Yuv"), nullptr);
  EXPECT_EQ(cpurtFindSymbol("fillKernel"), nullptr);
  EXPECT_EQ(cpurtFindSymbol(nullptr), nullptr);
  // The address of an ordinary variable stands in for a handle that was never registered; the
  // launch must refuse it instead of calling through it.
  int notAKernel = 0;
  void* args[] = {nullptr};
  EXPECT_EQ(cudaLaunchKernel(&notAKernel, dim3(1), dim3(1), args, 0, nullptr), cudaErrorInvalidDeviceFunction);
}

TEST_F(RuntimeTest, AcceptedLaunchRunsTheWholeGrid) {
  DeviceBuffer buffer(100000);
  // 98 blocks of 1024 threads are 100352 threads for 100000 bytes, so the last block writes 672
  // bytes and its other 352 threads must write nothing.
  ASSERT_EQ(fill(buffer.data(), 100000, 9, dim3(98), dim3(1024)), cudaSuccess);
  EXPECT_TRUE(holdsOnly(buffer, std::vector<uint8_t>(100000, 9)));
  dim3 grid, block;
  ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
  EXPECT_EQ(grid.x, 98u);
  EXPECT_EQ(block.x, 1024u);
}

TEST_F(RuntimeTest, WorkerCountChangesBetweenLaunchesKeepEveryGridWhole) {
  DeviceBuffer buffer(100000);
  uint8_t value = 1;
  // The count changes straight after the launch and before the bytes are read, so a grid still
  // under way must not lose blocks. A new value each round keeps bytes left from the round before
  // from passing as written.
  for (const unsigned int workers : {3u, 1u, 0u, 2u, 0u}) {
    ASSERT_EQ(fill(buffer.data(), 100000, value, dim3(98), dim3(1024)), cudaSuccess);
    cpurtSetWorkerCount(workers);
    ASSERT_TRUE(holdsOnly(buffer, std::vector<uint8_t>(100000, value))) << workers;
    ++value;
  }
}

// Each thread runs its own share of a grid's pieces first; a thread held up
// in one block leaves the rest of its share to the others, who take it from
// its end. On four threads, block 0 waits for every block but those of its
// own piece, which follow it on the same thread.
TEST_F(RuntimeTest, ThreadsTakeOnTheShareOfAThreadHeldUp) {
  cpurtSetWorkerCount(4);
  struct Case {
    const char* what;
    // `awaited` is the number of blocks minus one piece: 16 - 1 = 15 with pieces of one block, and
    // 256 - 4 = 252 with pieces of four. The blocks behind block 0 in its own piece cannot run
    // while it waits.
    unsigned int blocks, awaited;
  };
  for (const Case& c : {Case{"16 blocks, one per piece, four pieces per thread", 16, 15},
                        Case{"256 blocks, four per piece, sixteen pieces per thread", 256, 252}}) {
    // Two counters shared by all blocks: the first ends as the number of blocks other than block 0
    // that ran, the second as the number block 0 had seen when it stopped waiting. Both must start
    // at zero.
    DeviceBuffer counts(2 * sizeof(unsigned int));
    ASSERT_EQ(cudaMemset(counts.data(), 0, 2 * sizeof(unsigned int)), cudaSuccess);
    unsigned int* blocks = reinterpret_cast<unsigned int*>(counts.data());
    unsigned int awaited = c.awaited;
    void* args[] = {&blocks, &awaited};
    ASSERT_EQ(cudaLaunchKernel(kernel("awaitOtherBlocksKernel"), dim3(c.blocks), dim3(32), args, 0, nullptr),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    unsigned int seen[2] = {};
    ASSERT_EQ(cudaMemcpy(seen, blocks, sizeof(seen), cudaMemcpyDeviceToHost), cudaSuccess);
    // Equality matters here: fewer would mean that block 0 gave up before the others took over its
    // share, and more that blocks of its own piece ran elsewhere.
    EXPECT_EQ(seen[1], c.awaited) << c.what << ": blocks that ran while block 0 waited";
    EXPECT_EQ(seen[0], c.blocks - 1) << c.what;
    EXPECT_EQ(cpurtLastLaunchBlocksRun(), c.blocks) << c.what;
  }
  cpurtSetWorkerCount(0);
}

// On one worker a grid's blocks come to the runner in chunks of several; it
// starts none after the first that faults, whether they run thread by thread
// or lane-wise.
TEST_F(RuntimeTest, AChunkOfBlocksStopsAtItsFirstFault) {
  cpurtSetWorkerCount(1);
  // Allocated directly, without a DeviceBuffer's guard bytes, so that the write at byte 48 really
  // leaves the allocation. Block 0 fills bytes 0 to 31; block 1 starts at 32 and faults halfway.
  uint8_t* small = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&small), 48), cudaSuccess);
  EXPECT_EQ(fill(small, 64 * 32, 7, dim3(64), dim3(32)), cudaSuccess) << "block 1 runs past 48 bytes";
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  // The faulting block counts as run, so blocks 0 and 1 give 2 out of 64.
  EXPECT_EQ(cpurtLastLaunchBlocksRun(), 2u);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();

  // 64 blocks of 64 x 2 pixels; the destination holds one row and block 0's
  // part of the second, so block 1 faults on its second row.
  constexpr int32_t width = 64 * 64, pitch = 4 * width, bytes = pitch + 256;
  // Three rows of `width` bytes hold a 4:2:0 picture two rows high: two rows of luma and one of
  // interleaved chroma.
  DeviceBuffer src(3 * width);
  uint8_t* dst = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dst), bytes), cudaSuccess);
  // The zeros are what the checks below measure against: a byte that is still 0 in a region counts
  // as not written.
  ASSERT_EQ(cudaMemset(dst, 0, bytes), cudaSuccess);
  const uint8_t* source = src.data();
  int32_t srcPitch = width, dstPitch = pitch, w = width, h = 2;
  void* args[] = {&source, &srcPitch, &dst, &dstPitch, &w, &h};
  EXPECT_EQ(cudaLaunchKernel(kernel(plimvard::test::kExportedMember.name), dim3(64), dim3(32, 2), args, 0, nullptr),
            cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cpurtLastLaunchBlocksRun(), 2u);
  // The reset clears the sticky fault, without which the copy below would return it again. The
  // test relies on the allocation and its contents surviving the reset, since it reads dst
  // afterwards.
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
  std::vector<uint8_t> out(bytes);
  ASSERT_EQ(cudaMemcpy(out.data(), dst, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  // True when at least one byte in [from, to) is no longer zero; it does not ask for the whole
  // range to be written.
  const auto written = [&](int from, int to) {
    return std::count(out.begin() + from, out.begin() + to, 0) < to - from;  // opaque black alpha is 255
  };
  // One block covers 64 pixels of 4 bytes, 256 bytes a row, so the first two blocks own bytes 0 to
  // 511 of the first row.
  EXPECT_TRUE(written(0, 512)) << "blocks 0 and 1, first row";
  EXPECT_TRUE(written(pitch, bytes)) << "block 0, second row";
  // The other 15872 bytes of the first row belong to blocks 2 to 63 and must all still be zero.
  EXPECT_EQ(std::count(out.begin() + 512, out.begin() + pitch, 0), pitch - 512) << "no block after the fault";
  cudaFree(dst);
  cudaFree(small);
  cpurtSetWorkerCount(0);
}

// However the pool hands a grid's pieces out (a thread's own share from its
// front, the others' from their backs, or all of it to one thread), no
// thread takes a piece once it sees a fault: with pieces of one block, each
// of which the runner starts whatever happened before, a thread runs at
// most the block it was on when another faulted, and none after its own.
TEST_F(RuntimeTest, NoPieceIsTakenAfterAFault) {
  struct Case {
    const char* what;
    // The faulting blocks form a half-open range: 0 to 16 is all of 16 blocks, and 1 to 16 leaves
    // block 0 out.
    unsigned int workers, blocks, faultFrom, faultTo;
    int holdFirst;
    unsigned long long most;  // blocks that may run
  };
  // The limits count one block per thread at the moment of the fault. In the last case a share is
  // 64 / 4 = 16 blocks, so 48 blocks of the other shares, block 0 itself and one faulting block
  // for each of the three other threads give at most 52.
  const Case cases[] = {
      {"one worker, every block faulting", 1, 16, 0, 16, 0, 1},
      {"four workers on their own shares, every block faulting", 4, 64, 0, 64, 0, 4},
      // Block 0 holds thread 0 up; the others run their shares, blocks 16 to
      // 63, then take thread 0's from its back, where every block faults.
      {"four workers taking a held-up share from its back", 4, 64, 1, 16, 1, 48 + 1 + 3},
  };
  for (const Case& c : cases) {
    cpurtSetWorkerCount(c.workers);
    uint8_t* first = nullptr;  // the marks, with nothing before them
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&first), c.blocks), cudaSuccess);
    // Copied out of the const case because the argument array takes pointers to non-const.
    unsigned int faultFrom = c.faultFrom, faultTo = c.faultTo;
    int holdFirst = c.holdFirst;
    void* args[] = {&first, &faultFrom, &faultTo, &holdFirst};
    ASSERT_EQ(cudaLaunchKernel(kernel("faultingBlocksKernel"), dim3(c.blocks), dim3(32), args, 0, nullptr),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << c.what;
    // An upper bound, because timing decides how many threads had already started a block when the
    // first fault was seen; the line after it rules out a grid that ran nothing.
    EXPECT_LE(cpurtLastLaunchBlocksRun(), c.most) << c.what << ": blocks run of " << c.blocks;
    EXPECT_GE(cpurtLastLaunchBlocksRun(), 1u) << c.what;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    cudaGetLastError();
    cudaFree(first);
  }
  cpurtSetWorkerCount(0);
}

TEST_F(RuntimeTest, RefusedConfigurationsRunNothing) {
  DeviceBuffer buffer(16);
  // These entries step over CUDA's limits one at a time: no zero dimension, at most 1024 threads
  // in a block (32 x 33 is 1056), block sides up to 1024, 1024 and 64, and grid sides up to 2^31 -
  // 1, 65535 and 65535.
  const struct {
    dim3 grid;
    dim3 block;
  } refused[] = {
      {dim3(0), dim3(1)},          {dim3(1, 0), dim3(1)},        {dim3(1), dim3(0)},
      {dim3(1), dim3(1025)},       {dim3(1), dim3(32, 33)},      {dim3(1), dim3(1, 1, 65)},
      {dim3(1), dim3(1, 1025)},    {dim3(0x80000000u), dim3(1)}, {dim3(1, 65536), dim3(1)},
      {dim3(1, 1, 65536), dim3(1)}};
  for (const auto& c : refused) {
    EXPECT_EQ(fill(buffer.data(), 16, 1, c.grid, c.block), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "returned once";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "then cleared";
  }
  EXPECT_TRUE(holdsOnly(buffer, buffer.untouched())) << "no refused launch wrote";
  EXPECT_EQ(fill(buffer.data(), 16, 1, dim3(1), dim3(32, 32)), cudaSuccess) << "1024 threads are allowed";
  EXPECT_TRUE(holdsOnly(buffer, std::vector<uint8_t>(16, 1)));
  // 0x7FFFFFFF / 4096 is 524287 blocks of one thread. With n = 0 there is nothing to write, so
  // this checks that a large but legal grid is accepted.
  EXPECT_EQ(fill(buffer.data(), 0, 1, dim3(0x7FFFFFFFu / 4096), dim3(1)), cudaSuccess)
      << "a large grid whose threads do nothing";
}

TEST_F(RuntimeTest, PeekLeavesTheErrorAndErrorsArePerThread) {
  DeviceBuffer buffer(16);
  // The zero grid is there to leave an error on this thread; its returned status is dropped so
  // that the peek below has something to find.
  fill(buffer.data(), 16, 1, dim3(0), dim3(1));
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
  cudaError_t other = cudaErrorUnknown;
  // The second thread peeks while this thread's error is still pending and must see its own clean
  // state. The read after the join then shows that neither peek cleared the error.
  std::thread([&] { other = cudaPeekAtLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidConfiguration), "cudaErrorInvalidConfiguration");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMisalignedAddress), "misaligned address");
}

TEST_F(RuntimeTest, MisalignedAccessIsReportedAtTheNextSynchronisingCallAndStaysUntilReset) {
  DeviceBuffer buffer(64);
  uint8_t* dst = buffer.data();
  // Offset 4 breaks the alignment the kernel's store needs, while offset 8, used further down,
  // keeps it.
  int32_t offset = 4;
  void* args[] = {&dst, &offset};
  EXPECT_EQ(cudaLaunchKernel(kernel("storeWordKernel"), dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the launch itself succeeds";
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMisalignedAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMisalignedAddress);
  // Asking again must give the same answer: unlike the last error, a device fault is not cleared
  // by being reported. The copy and the launch that follow return it too, although both would be
  // valid on a healthy device.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMisalignedAddress) << "sticky";
  std::vector<uint8_t> host(8);
  EXPECT_EQ(cudaMemcpy(host.data(), dst, 8, cudaMemcpyDeviceToHost), cudaErrorMisalignedAddress);
  int32_t aligned = 8;
  void* alignedArgs[] = {&dst, &aligned};
  EXPECT_EQ(cudaLaunchKernel(kernel("storeWordKernel"), dim3(1), dim3(1), alignedArgs, 0, nullptr),
            cudaErrorMisalignedAddress) << "a launch runs nothing";
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
  EXPECT_TRUE(holdsOnly(buffer, buffer.untouched())) << "neither the misaligned store nor the refused launch wrote";

  // The argument array holds the address of `offset`, so changing the variable is enough to launch
  // the same arguments with an aligned store. Its success shows that the reset made the device
  // usable again.
  offset = 8;
  EXPECT_EQ(cudaLaunchKernel(kernel("storeWordKernel"), dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(buffer.download()[8], 0x04);
}

TEST_F(RuntimeTest, BlockingCopySeesEarlierLaunchesFromAnyThread) {
  // Eight threads each fill their own 512 bytes, as 2 blocks of 256 threads, with the value t + 1.
  // Joining them waits for the launch calls alone; no device synchronisation is asked for, so the
  // comparison depends on its copy waiting for their grids.
  DeviceBuffer buffer(4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { fill(buffer.data() + 512 * t, 512, static_cast<uint8_t>(t + 1), dim3(2), dim3(256)); });
  for (std::thread& thread : threads) thread.join();
  std::vector<uint8_t> expected(4096);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i / 512 + 1);
  EXPECT_TRUE(holdsOnly(buffer, expected));
}

// A small pitched image with the descriptions needed to make a texture of it. Byte i holds i, so
// the value fetched from column x and row y tells where it came from: 32 * y + x with one channel,
// and 32 * y + 2 * x for the first byte of a pair. The resource points into `memory`, so the
// fixture has to outlive the texture's use.
struct TextureFixture {
  static constexpr int kWidth = 5, kHeight = 3, kPitch = 32;
  DeviceBuffer memory{kPitch * kHeight};
  cudaResourceDesc resource{};
  // Zeroed fields mean point sampling, raw element values and coordinates counted in texels, the
  // mode the fetch tests expect.
  cudaTextureDesc texture{};

  explicit TextureFixture(int channels) {
    std::vector<uint8_t> bytes(kPitch * kHeight);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    memory.upload(bytes);
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.devPtr = memory.data();
    // A second channel of 0 bits makes the texel a single byte; 8 bits make it a pair, so a row of
    // five texels takes 10 of the 32 bytes.
    resource.res.pitch2D.desc = cudaCreateChannelDesc(8, channels == 2 ? 8 : 0, 0, 0, cudaChannelFormatKindUnsigned);
    resource.res.pitch2D.width = kWidth;
    resource.res.pitch2D.height = kHeight;
    resource.res.pitch2D.pitchInBytes = kPitch;
  }
  cudaError_t create(cudaTextureObject_t* handle) {
    return cudaCreateTextureObject(handle, &resource, &texture, nullptr);
  }
};

// Takes coordinates as x, y pairs and returns one texel per pair. Both arrays go through device
// memory because the kernel reads and writes there, and the copy back waits for the launch. The
// single block has 64 threads, ample for the nine fetches or fewer asked of it here.
template <class Texel>
std::vector<Texel> fetch(const char* kernelName, cudaTextureObject_t handle, const std::vector<float>& coords) {
  DeviceBuffer coordBuffer(coords.size() * sizeof(float));
  DeviceBuffer out(coords.size() / 2 * sizeof(Texel));
  cudaMemcpy(coordBuffer.data(), coords.data(), coordBuffer.size(), cudaMemcpyHostToDevice);
  const float* c = reinterpret_cast<const float*>(coordBuffer.data());
  Texel* o = reinterpret_cast<Texel*>(out.data());
  int32_t n = static_cast<int32_t>(coords.size() / 2);
  void* args[] = {&handle, &c, &o, &n};
  EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel(kernelName), dim3(1), dim3(64), args, 0, nullptr), cudaSuccess);
  std::vector<Texel> result(n);
  cudaMemcpy(result.data(), o, n * sizeof(Texel), cudaMemcpyDeviceToHost);
  return result;
}

TEST_F(RuntimeTest, FetchesSelectFloorOfCoordinatesAndClampOutside) {
  TextureFixture fixture(1);
  cudaTextureObject_t handle = 0;
  ASSERT_EQ(fixture.create(&handle), cudaSuccess);
  EXPECT_NE(handle, 0u);
  const float nan = std::nanf("");
  const std::vector<float> coords = {0.0f, 0.0f,  0.99f, 0.0f,  1.0f, 1.5f,   4.999f, 2.999f, 5.0f, 0.0f,
                                     -0.5f, 1.0f, 2.0f, -7.0f,  100.f, 100.f, nan, 1.0f};
  // Worked through: (1, 1.5) is row 1, column 1, so 32 + 1 = 33; (4.999, 2.999) is 64 + 4 = 68; x
  // = 5 clamps to column 4; (100, 100) clamps to the last texel, 68; and a NaN x selects column 0,
  // giving 32 in row 1.
  const std::vector<unsigned char> expected = {0, 0, 33, 68, 4, 32, 2, 68, 32};
  EXPECT_TRUE(sameBytes(fetch<unsigned char>("fetchKernel<unsigned char>", handle, coords), expected))
      << "the offset is the fetch's number";
  EXPECT_EQ(cudaDestroyTextureObject(handle), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(handle), cudaErrorInvalidValue) << "destroyed once";

  TextureFixture pairs(2);
  ASSERT_EQ(pairs.create(&handle), cudaSuccess);
  // (1.7, 2.2) is row 2, column 1, which starts at byte 64 + 2 = 66 and gives the pair 66, 67.
  const std::vector<uchar2> texels = fetch<uchar2>("fetchKernel<uchar2>", handle, {1.7f, 2.2f, 9.0f, 0.0f});
  EXPECT_EQ(texels[0].x, 66);
  EXPECT_EQ(texels[0].y, 67);
  EXPECT_EQ(texels[1].x, 8) << "clamped to column 4";
  EXPECT_EQ(texels[1].y, 9);
  EXPECT_EQ(cudaDestroyTextureObject(handle), cudaSuccess);
}

TEST_F(RuntimeTest, TextureCreationChecksTheDeviceLimits) {
  struct Case {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing;
    // it spoils or changes one property of an otherwise valid resource.
    void (*change)(cudaResourceDesc&);
    cudaError_t expected;
  };
  // The last entry succeeds although the fixture's memory has three rows: creation checks limits
  // and alignment, not whether the allocation covers the rows described. The negative height
  // becomes a huge size_t and must fail as too many rows.
  const Case cases[] = {
      {"base not 32-byte aligned", [](cudaResourceDesc& r) { r.res.pitch2D.devPtr = static_cast<uint8_t*>(r.res.pitch2D.devPtr) + 16; }, cudaErrorInvalidValue},
      {"pitch not a multiple of 32", [](cudaResourceDesc& r) { r.res.pitch2D.pitchInBytes = 48; }, cudaErrorInvalidValue},
      {"pitch below a row", [](cudaResourceDesc& r) { r.res.pitch2D.width = 33; }, cudaErrorInvalidValue},
      {"more than 65000 rows", [](cudaResourceDesc& r) { r.res.pitch2D.height = 65001; }, cudaErrorInvalidValue},
      {"no rows", [](cudaResourceDesc& r) { r.res.pitch2D.height = 0; }, cudaErrorInvalidValue},
      {"a height from a negative size", [](cudaResourceDesc& r) { r.res.pitch2D.height = static_cast<size_t>(-6); }, cudaErrorInvalidValue},
      {"null base", [](cudaResourceDesc& r) { r.res.pitch2D.devPtr = nullptr; }, cudaErrorInvalidValue},
      {"16-bit channel", [](cudaResourceDesc& r) { r.res.pitch2D.desc.x = 16; }, cudaErrorInvalidChannelDescriptor},
      {"linear resource", [](cudaResourceDesc& r) { r.resType = cudaResourceTypeLinear; }, cudaErrorNotSupported},
      {"65000 rows", [](cudaResourceDesc& r) { r.res.pitch2D.height = 65000; }, cudaSuccess},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps one change from carrying over into the next.
    TextureFixture fixture(1);
    c.change(fixture.resource);
    cudaTextureObject_t handle = 0;
    EXPECT_EQ(fixture.create(&handle), c.expected) << c.what;
    if (c.expected == cudaSuccess) {
      EXPECT_EQ(cudaDestroyTextureObject(handle), cudaSuccess);
    }
  }
  TextureFixture fixture(1);
  EXPECT_EQ(cudaCreateTextureObject(nullptr, &fixture.resource, &fixture.texture, nullptr), cudaErrorInvalidValue);
}

TEST_F(RuntimeTest, ExactHelpersGiveTheDeviceResults) {
  const float nan = std::nanf("");
  // The conversions cut towards zero and saturate where a plain C++ cast would be undefined: NaN
  // gives 0, 5e9 the largest unsigned value, and -3e9 the smallest int.
  EXPECT_EQ(__float2uint_rz(nan), 0u);
  EXPECT_EQ(__float2uint_rz(-1.5f), 0u);
  EXPECT_EQ(__float2uint_rz(172.896f), 172u);
  EXPECT_EQ(__float2uint_rz(5e9f), 0xFFFFFFFFu);
  EXPECT_EQ(__float2int_rz(nan), 0);
  EXPECT_EQ(__float2int_rz(-2.9f), -2);
  EXPECT_EQ(__float2int_rz(3e9f), 0x7FFFFFFF);
  EXPECT_EQ(__float2int_rz(-3e9f), std::numeric_limits<int>::min());
  // 1 + 2^-23 squared: fused keeps the low bit that a rounded product loses.
  const float a = 1.0f + std::ldexp(1.0f, -23);
  // The exact square is 1 + 2^-22 + 2^-46. Adding c leaves 2^-46 when fused, but the separately
  // rounded product has already dropped that last term, so the two-step result is 0.
  const float c = -(1.0f + std::ldexp(1.0f, -22));
  EXPECT_EQ(__fmaf_rn(a, a, c), std::ldexp(1.0f, -46));
  EXPECT_EQ(__fadd_rn(__fmul_rn(a, a), c), 0.0f);
}

// A launch, then the build of the block runners that this process's launches
// use, printed for the test below, which starts this one in other processes.
TEST_F(RuntimeTest, ALaunchReportsItsCodePath) {
  DeviceBuffer buffer(16);
  ASSERT_EQ(fill(buffer.data(), 16, 1, dim3(1), dim3(16)), cudaSuccess);
  EXPECT_TRUE(holdsOnly(buffer, std::vector<uint8_t>(16, 1)));
  // The parent process looks for this exact prefix at the start of a line, so the text and the
  // parsing in codePathOfAProcessWith have to change together.
  std::printf("code path: %s\n", cpurtCodePath());
}

// The code path this test program reports when started with `environment`.
std::string codePathOfAProcessWith(const std::string& environment) {
  // readlink adds no terminator, so the array is zeroed and one byte is held back from it.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "no /proc/self/exe";
  // An inherited setting is removed first, so that an empty `environment` really tests the
  // default. The filter limits the child to the reporting test; without it the child would run the
  // test that starts children, and so on without end.
  const std::string command = "env -u CPURT_CODE_PATH " + environment + " '" + self +
                              "' --gtest_filter=RuntimeTest.ALaunchReportsItsCodePath";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return "cannot start " + command;
  std::string line, path = "no code path in the output of " + command;
  // The prefix is 11 characters and the line ends in a newline, hence size - 12: "code path: avx2"
  // with its newline is 16 characters, which leaves the 4 of "avx2". Other lines of the test
  // program's output are skipped.
  for (char buffer[512]; std::fgets(buffer, sizeof buffer, child) != nullptr;)
    if ((line = buffer).rfind("code path: ", 0) == 0) path = line.substr(11, line.size() - 12);
  pclose(child);
  return path;
}

// The most capable build the CPU runs by its own word, apart from how the
// library asks: avx512 (with F, BW, VL and VBMI), avx2 (with FMA) or baseline.
std::string cpusBuild() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      // Flags are compared as whole words; a search in the text would also find "fma" inside
      // "fma4".
      std::set<std::string> flags;
      for (std::string flag; words >> flag;) flags.insert(flag);
      const auto has = [&](std::initializer_list<const char*> wanted) {
        for (const char* flag : wanted)
          if (!flags.count(flag)) return false;
        return true;
      };
      // AVX2 and FMA are required first, so a CPU without either is baseline whatever else it
      // lists, and AVX-512 counts when all four of its parts are there.
      if (!has({"avx2", "fma"})) return "baseline";
      return has({"avx512f", "avx512bw", "avx512vl", "avx512vbmi"}) ? "avx512" : "avx2";
    }
  // Reached when the file cannot be read or has no line starting with "flags".
  return "baseline";
}

TEST_F(RuntimeTest, CodePathIsTheCpusUnlessALowerBuildIsForced) {
  // The expected values follow from the CPU the test runs on: a forced build can lower the choice
  // but not raise it. On a baseline CPU, asking for avx2 therefore still expects baseline.
  const std::string cpus = cpusBuild();
  EXPECT_EQ(codePathOfAProcessWith(""), cpus);
  EXPECT_EQ(codePathOfAProcessWith("CPURT_CODE_PATH=baseline"), "baseline");
  EXPECT_EQ(codePathOfAProcessWith("CPURT_CODE_PATH=avx2"), cpus == "baseline" ? "baseline" : "avx2");
  EXPECT_EQ(codePathOfAProcessWith("CPURT_CODE_PATH=avx512"), cpus) << "no build beyond the CPU's";
  EXPECT_EQ(codePathOfAProcessWith("CPURT_CODE_PATH=avx2-fma"), cpus) << "an unknown build is the CPU's";
}

}  // namespace
