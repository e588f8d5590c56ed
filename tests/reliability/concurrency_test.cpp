// Many host threads calling the exports at once, each with its own buffers:
// every result exact, nothing left behind. Run under ThreadSanitizer in CI.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "plimvard.h"
#include "tests/reliability/live_objects.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 400;

// Runs `work(thread)` on kThreads threads at once; returns the failures seen.
int runOnThreads(const std::function<int(int)>& work) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { failures += work(t); });
  for (std::thread& thread : threads) thread.join();
  return failures;
}

struct Nv12Frame {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
};

Nv12Frame randomFrame(int width, int height, uint32_t seed) {
  const int pitch = (width + 15) / 16 * 16;
  Nv12Frame frame{width, height, pitch, std::vector<uint8_t>(static_cast<size_t>(pitch) * (height + height / 2))};
  std::mt19937 random(seed);
  for (uint8_t& byte : frame.bytes) byte = static_cast<uint8_t>(random());
  return frame;
}

// Codes 5 and 6 as uploaded.
Matrix referenceBt601() {
  return matrixFromBits({0x3F950A85, 0, 0x3FD0F4A3, 0x3F950A85, 0xBECD296B, 0xBF54DF0D, 0x3F950A85, 0x40040CE8, 0});
}

// Each thread converts frames of its own size into its own destination, all
// with one colour standard, and checks every result whole.
int convertMany(int thread, int32_t colorStandard, const Matrix& matrix) {
  const Nv12Frame frame = randomFrame(18 + 6 * thread, 6 + 2 * thread, 100 + thread);
  const int dstPitch = frame.width * 4 + 8 * thread;
  DeviceBuffer src(frame.bytes.size()), dst(static_cast<size_t>(dstPitch) * frame.height);
  src.upload(frame.bytes);
  std::vector<uint8_t> expected = dst.untouched();
  referenceConvert420(matrix, k8Bit, {4, false}, frame.bytes, frame.pitch, expected, dstPitch, frame.width, frame.height);
  expected = DeviceBuffer::withGuards(expected);
  int failures = 0;
  for (int call = 0; call < kCallsPerThread; ++call) {
    CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), dstPitch, frame.width, frame.height, colorStandard);
    failures += dst.downloadAll() != expected;
    failures += cudaGetLastError() != cudaSuccess;
  }
  return failures;
}

// Each thread resizes a batch of its own geometry, checking every result whole.
int resizeMany(int thread) {
  const int32_t srcWidth = 20 + 4 * thread, srcHeight = 8 + 2 * thread;
  const Geometry g{srcWidth, srcHeight, (srcWidth + 31) / 32 * 32, 10 + 6 * thread, 6 + 4 * (thread % 3),
                   (10 + 6 * thread + 7) / 8 * 8, 1 + thread % 5};
  std::mt19937 random(200 + thread);
  std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames());
  for (uint8_t& byte : stack) byte = static_cast<uint8_t>(random());
  DeviceBuffer src(stack.size()), dst(g.dstFrameBytes() * g.frames());
  src.upload(stack);
  const std::vector<uint8_t> expected = DeviceBuffer::withGuards(referenceResize(g, stack, dst.untouched()));
  int failures = 0;
  for (int call = 0; call < kCallsPerThread; ++call) {
    CudaResizeNV12Batch(src.data(), g.srcPitch, g.srcWidth, g.srcHeight, dst.data(), g.dstPitch, g.dstWidth,
                        g.dstHeight, g.batchCount);
    failures += dst.downloadAll() != expected;
    failures += cudaGetLastError() != cudaSuccess;
  }
  return failures;
}

TEST(Concurrency, ResizesOfDifferentBatchesAreExactOnEveryThread) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_EQ(runOnThreads(resizeMany), 0);
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, ConversionsAndResizesAtOnce) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_EQ(runOnThreads([](int t) { return t % 2 == 0 ? convertMany(t, 5, referenceBt601()) : resizeMany(t); }), 0);
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, ConversionsWithOneColourStandardAreExactOnEveryThread) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_EQ(runOnThreads([](int t) { return convertMany(t, 1, bt709()); }), 0);
  EXPECT_EQ(runOnThreads([](int t) { return convertMany(t, 9, bt2020()); }), 0);
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, AllocationsAndFreesOnOtherThreadsDoNotDisturbConversions) {
  const LiveObjects before = LiveObjects::now();
  const int failures = runOnThreads([](int t) {
    if (t % 2 == 0) return convertMany(t, 1, bt709());
    // Short-lived blocks of varying sizes, written and read back.
    std::mt19937 random(t);
    int wrong = 0;
    for (int call = 0; call < kCallsPerThread; ++call) {
      const size_t bytes = 1 + random() % 5000;
      DeviceBuffer block(bytes);
      const std::vector<uint8_t> payload(bytes, static_cast<uint8_t>(call));
      block.upload(payload);
      wrong += block.download() != payload;
    }
    return wrong;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(LiveObjects::now(), before);
}

// A kernel fault is sticky for the whole process: the thread that caused it
// sees it at its own synchronising call every time, whatever other threads
// call meanwhile; their blocking copies fail with it or succeed exactly.
TEST(Concurrency, EveryFaultReachesItsOwnThreadWhileOthersCopy) {
  const LiveObjects before = LiveObjects::now();
  int failures = 0;
  {
    // Allocated and written first: while a fault stands, no copy can set them up.
    const Nv12Frame frame = randomFrame(8, 2, 7);
    DeviceBuffer src(frame.bytes.size());
    src.upload(frame.bytes);
    std::vector<std::unique_ptr<DeviceBuffer>> blocks;
    for (int t = 0; t < kThreads; ++t) blocks.push_back(std::make_unique<DeviceBuffer>(4096));
    failures = runOnThreads([&](int t) {
      int wrong = 0;
      if (t == 0) {
        std::vector<uint8_t> host(64);
        for (int call = 0; call < kCallsPerThread; ++call) {
          CudaNv12ToColor32(src.data(), frame.pitch, host.data(), 32, frame.width, frame.height, 1);
          wrong += cudaDeviceSynchronize() != cudaErrorIllegalAddress;
          cudaDeviceReset();
          cudaGetLastError();
        }
        return wrong;
      }
      const std::vector<uint8_t> payload(4096, static_cast<uint8_t>(t));
      DeviceBuffer& block = *blocks[t];
      for (int call = 0; call < kCallsPerThread; ++call) {
        std::vector<uint8_t> back(payload.size());
        if (cudaMemcpy(block.data(), payload.data(), payload.size(), cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(back.data(), block.data(), back.size(), cudaMemcpyDeviceToHost) != cudaSuccess) {
          wrong += cudaGetLastError() != cudaErrorIllegalAddress;
          continue;
        }
        wrong += back != payload;
      }
      return wrong;
    });
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(LiveObjects::now(), before);
}

}  // namespace
}  // namespace plimvard::test
