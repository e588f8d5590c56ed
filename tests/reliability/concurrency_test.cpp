// Many host threads calling the exports at once, each with its own buffers:
// every result exact, nothing left behind. Run under ThreadSanitizer in CI.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "plimvard.h"
#include "tests/reliability/live_objects.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 400;

// The wrong results of all threads: how many, and where the first one was.
class Failures {
 public:
  // Counts `result` of call `call` on thread `thread` if it failed.
  void check(int thread, int call, const ::testing::AssertionResult& result) {
    if (result) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0)
      first_ = "thread " + std::to_string(thread) + ", call " + std::to_string(call) + ": " + result.message();
  }
  // Once the threads have ended.
  ::testing::AssertionResult none() const {
    if (count_ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count_ << " wrong results, the first on " << first_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

// Runs `work(thread, failures)` on kThreads threads at once.
::testing::AssertionResult runOnThreads(const std::function<void(int, Failures&)>& work) {
  Failures failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { work(t, failures); });
  for (std::thread& thread : threads) thread.join();
  return failures.none();
}

::testing::AssertionResult isStatus(cudaError_t status, cudaError_t expected) {
  if (status == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "runtime status " << cudaGetErrorName(status) << " instead of "
                                       << cudaGetErrorName(expected);
}

::testing::AssertionResult noError() { return isStatus(cudaGetLastError(), cudaSuccess); }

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

// Each thread converts frames of its own size into its own destination, all
// with one colour standard, and checks every result whole.
void convertMany(int thread, Failures& failures, int32_t colorStandard, const Matrix& matrix) {
  const Nv12Frame frame = randomFrame(18 + 6 * thread, 6 + 2 * thread, 100 + thread);
  const int dstPitch = frame.width * 4 + 8 * thread;
  DeviceBuffer src(frame.bytes.size()), dst(static_cast<size_t>(dstPitch) * frame.height);
  src.upload(frame.bytes);
  std::vector<uint8_t> expected = dst.untouched();
  referenceConvert420(matrix, k8Bit, kRgba32, frame.bytes, frame.pitch, expected, dstPitch, frame.width, frame.height);
  const Layout image = packedPixels(frame.width, frame.height, static_cast<size_t>(dstPitch), 4);
  for (int call = 0; call < kCallsPerThread; ++call) {
    CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), dstPitch, frame.width, frame.height, colorStandard);
    failures.check(thread, call, holdsOnly(dst, expected, image));
    failures.check(thread, call, noError());
  }
}

// Each thread resizes a batch of its own geometry, checking every result whole.
void resizeMany(int thread, Failures& failures) {
  const int32_t srcWidth = 20 + 4 * thread, srcHeight = 8 + 2 * thread;
  const Geometry g{srcWidth, srcHeight, (srcWidth + 31) / 32 * 32, 10 + 6 * thread, 6 + 4 * (thread % 3),
                   (10 + 6 * thread + 7) / 8 * 8, 1 + thread % 5};
  std::mt19937 random(200 + thread);
  std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames());
  for (uint8_t& byte : stack) byte = static_cast<uint8_t>(random());
  DeviceBuffer src(stack.size()), dst(g.dstFrameBytes() * g.frames());
  src.upload(stack);
  const std::vector<uint8_t> expected = referenceResize(g, stack, dst.untouched());
  const Layout frames = nv12Frames(g.dstWidth, g.dstHeight, static_cast<size_t>(g.dstPitch));
  for (int call = 0; call < kCallsPerThread; ++call) {
    CudaResizeNV12Batch(src.data(), g.srcPitch, g.srcWidth, g.srcHeight, dst.data(), g.dstPitch, g.dstWidth,
                        g.dstHeight, g.batchCount);
    failures.check(thread, call, holdsOnly(dst, expected, frames));
    failures.check(thread, call, noError());
  }
}

TEST(Concurrency, ResizesOfDifferentBatchesAreExactOnEveryThread) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_TRUE(runOnThreads(resizeMany));
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, ConversionsAndResizesAtOnce) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_TRUE(runOnThreads([](int t, Failures& failures) {
    t % 2 == 0 ? convertMany(t, failures, 5, matrixForCode(5)) : resizeMany(t, failures);
  }));
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, ConversionsWithOneColourStandardAreExactOnEveryThread) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_TRUE(runOnThreads([](int t, Failures& failures) { convertMany(t, failures, 1, bt709()); }));
  EXPECT_TRUE(runOnThreads([](int t, Failures& failures) { convertMany(t, failures, 9, bt2020()); }));
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST(Concurrency, AllocationsAndFreesOnOtherThreadsDoNotDisturbConversions) {
  const LiveObjects before = LiveObjects::now();
  EXPECT_TRUE(runOnThreads([](int t, Failures& failures) {
    if (t % 2 == 0) return convertMany(t, failures, 1, bt709());
    // Short-lived blocks of varying sizes, written and read back.
    std::mt19937 random(t);
    for (int call = 0; call < kCallsPerThread; ++call) {
      const size_t bytes = 1 + random() % 5000;
      DeviceBuffer block(bytes);
      const std::vector<uint8_t> payload(bytes, static_cast<uint8_t>(call));
      block.upload(payload);
      failures.check(t, call, holdsOnly(block, payload));
    }
  }));
  EXPECT_EQ(LiveObjects::now(), before);
}

// A kernel fault is sticky for the whole process: the thread that caused it
// sees it at its own synchronising call every time, whatever other threads
// call meanwhile; their blocking copies fail with it or succeed exactly.
TEST(Concurrency, EveryFaultReachesItsOwnThreadWhileOthersCopy) {
  const LiveObjects before = LiveObjects::now();
  {
    // Allocated and written first: while a fault stands, no copy can set them up.
    const Nv12Frame frame = randomFrame(8, 2, 7);
    DeviceBuffer src(frame.bytes.size());
    src.upload(frame.bytes);
    std::vector<std::unique_ptr<DeviceBuffer>> blocks;
    for (int t = 0; t < kThreads; ++t) blocks.push_back(std::make_unique<DeviceBuffer>(4096));
    EXPECT_TRUE(runOnThreads([&](int t, Failures& failures) {
      if (t == 0) {
        std::vector<uint8_t> host(64);
        for (int call = 0; call < kCallsPerThread; ++call) {
          CudaNv12ToColor32(src.data(), frame.pitch, host.data(), 32, frame.width, frame.height, 1);
          failures.check(t, call, isStatus(cudaDeviceSynchronize(), cudaErrorIllegalAddress));
          cudaDeviceReset();
          cudaGetLastError();
        }
        return;
      }
      const std::vector<uint8_t> payload(4096, static_cast<uint8_t>(t));
      DeviceBuffer& block = *blocks[t];
      for (int call = 0; call < kCallsPerThread; ++call) {
        std::vector<uint8_t> back(payload.size());
        if (cudaMemcpy(block.data(), payload.data(), payload.size(), cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(back.data(), block.data(), back.size(), cudaMemcpyDeviceToHost) != cudaSuccess) {
          failures.check(t, call, isStatus(cudaGetLastError(), cudaErrorIllegalAddress));
          continue;
        }
        failures.check(t, call, sameBytes(back, payload));
      }
    }));
  }
  EXPECT_EQ(LiveObjects::now(), before);
}

}  // namespace
}  // namespace plimvard::test
