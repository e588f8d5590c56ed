// What the exports do when a runtime call fails: the failure stays in the
// calling thread's error state, nothing is written that should not be, and no
// allocation or texture object is left behind.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <thread>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/reliability/live_objects.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

// Arms a failure at a chosen runtime call, runs an export and then checks three things: the error
// left in the thread, the destination bytes and the number of live objects. Expected pixels come
// from reference functions run on the same source bytes, or are the untouched destination when the
// kernel must not run. The conversion matrix stays on the device between calls, so the order of
// colour standards within a test decides which matrix a failed upload leaves in use.
constexpr int kWidth = 6, kHeight = 4, kPitch = 8, kDstPitch = 24;

// A 6x4 NV12 frame whose colour differs between BT.709 and BT.2020.
std::vector<uint8_t> sampleFrame() {
  // 8 x (4 + 2) = 48 bytes, including the two bytes of padding that the pitch of 8 leaves after
  // each 6-byte row.
  std::vector<uint8_t> frame(kPitch * (kHeight + kHeight / 2), 0);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(40 + 37 * i);
  return frame;
}

// The destination image, for naming a differing byte.
const Layout kImage = packedPixels(kWidth, kHeight, kDstPitch, 4);

std::vector<uint8_t> converted(const Matrix& m, const std::vector<uint8_t>& frame, const DeviceBuffer& dst) {
  // Starting from the buffer's untouched contents means that bytes outside the image are expected
  // to stay as they were.
  std::vector<uint8_t> expected = dst.untouched();
  referenceConvert420(m, k8Bit, kRgba32, frame, kPitch, expected, kDstPitch, kWidth, kHeight);
  return expected;
}

// TearDown disarms just the sites in this list, so a site that a new test arms has to be added
// here too.
const cpurtFaultSite kSites[] = {cpurtFaultSymbolCopy, cpurtFaultTextureCreate, cpurtFaultTextureDestroy,
                                 cpurtFaultLaunch};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  void TearDown() override {
    // Arming with cudaSuccess replaces a fault that a test armed but never reached, so that it
    // cannot fail a call in the next test.
    for (cpurtFaultSite site : kSites) cpurtFailNext(site, cudaSuccess);
  }
};

// Taking the array by reference keeps its length, so sizeof gives the size of the whole array, 36
// bytes for nine floats, and not that of a pointer.
template <size_t N>
std::vector<uint8_t> bytesOf(const float (&values)[N]) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  return std::vector<uint8_t>(bytes, bytes + sizeof values);
}

TEST_F(FaultInjection, AnArmedFaultFailsOnlyTheNextCallOfItsThread) {
  const void* symbol = cpurtFindSymbol("matYuv2Rgb");
  float saved[9];
  ASSERT_EQ(cudaMemcpyFromSymbol(saved, symbol, sizeof saved, 0, cudaMemcpyDeviceToHost), cudaSuccess);
  const unsigned long long firedBefore = cpurtInjectedFaultCount();
  cpurtFailNext(cpurtFaultSymbolCopy, cudaErrorInvalidSymbol);
  // The other thread copies while the fault is armed but not yet used; if the fault were shared,
  // this copy would take it. It writes the saved values, so the matrix stays the same.
  std::thread other([&] {
    EXPECT_EQ(cudaMemcpyToSymbol(symbol, saved, sizeof saved, 0, cudaMemcpyHostToDevice), cudaSuccess)
        << "another thread's call is not affected";
  });
  other.join();
  const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, ones, sizeof ones, 0, cudaMemcpyHostToDevice), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidSymbol);
  float now[9];
  ASSERT_EQ(cudaMemcpyFromSymbol(now, symbol, sizeof now, 0, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_TRUE(sameBytes(bytesOf(now), bytesOf(saved), matrixEntries())) << "the failed copy copied nothing";
  // Shows that the fault is used up, and also puts the saved matrix in place for later tests.
  EXPECT_EQ(cudaMemcpyToSymbol(symbol, saved, sizeof saved, 0, cudaMemcpyHostToDevice), cudaSuccess) << "fires once";
  EXPECT_EQ(cpurtInjectedFaultCount(), firedBefore + 1);
}

TEST_F(FaultInjection, FailedMatrixCopyConvertsWithThePreviousMatrix) {
  const std::vector<uint8_t> frame = sampleFrame();
  DeviceBuffer src(frame.size()), dst(kDstPitch * kHeight);
  src.upload(frame);
  const LiveObjects before = LiveObjects::now();
  // Each pair names the standard uploaded first and the one whose upload fails. In the first pair
  // BT.709 is in place when the upload for 9 fails, so the picture must come out in BT.709.
  const struct {
    int32_t previous, failing;
    Matrix previousMatrix;
    cudaError_t error;
  } cases[] = {{1, 9, bt709(), cudaErrorInvalidSymbol}, {9, 1, bt2020(), cudaErrorInvalidValue},
               {10, 2, bt2020(), cudaErrorMemoryAllocation}, {0, 10, bt709(), cudaErrorUnknown}};
  for (const auto& c : cases) {
    CudaNv12ToColor32(src.data(), kPitch, dst.data(), kDstPitch, kWidth, kHeight, c.previous);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    cpurtFailNext(cpurtFaultSymbolCopy, c.error);
    CudaNv12ToColor32(src.data(), kPitch, dst.data(), kDstPitch, kWidth, kHeight, c.failing);
    EXPECT_EQ(cudaPeekAtLastError(), c.error) << "left in the calling thread's state";
    // The new thread checks its own error state. The check before it only peeks, which leaves the
    // error for the read that follows.
    std::thread([] { EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "and in no other thread's"; }).join();
    EXPECT_EQ(cudaGetLastError(), c.error);
    EXPECT_TRUE(holdsOnly(dst, converted(c.previousMatrix, frame, dst), kImage)) << c.previous << " then " << c.failing;
  }
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST_F(FaultInjection, RefusedLaunchWritesNothingButTheMatrixIsUploaded) {
  const std::vector<uint8_t> frame = sampleFrame();
  DeviceBuffer src(frame.size()), dst(kDstPitch * kHeight);
  src.upload(frame);
  // Puts the BT.709 matrix on the device first, so a BT.2020 result at the end can only come from
  // the refused calls.
  CudaNv12ToColor32(src.data(), kPitch, dst.data(), kDstPitch, kWidth, kHeight, 1);
  DeviceBuffer fresh(kDstPitch * kHeight);
  const LiveObjects before = LiveObjects::now();
  for (cudaError_t error : {cudaErrorInvalidConfiguration, cudaErrorLaunchFailure, cudaErrorInvalidDeviceFunction}) {
    cpurtFailNext(cpurtFaultLaunch, error);
    CudaNv12ToColor32(src.data(), kPitch, fresh.data(), kDstPitch, kWidth, kHeight, 9);
    EXPECT_EQ(cudaGetLastError(), error);
    EXPECT_TRUE(holdsOnly(fresh, fresh.untouched(), kImage)) << error;
  }
  // The refused calls still uploaded BT.2020: the next one converts with it even if its own copy fails.
  cpurtFailNext(cpurtFaultSymbolCopy, cudaErrorInvalidValue);
  // Asks for standard 1, but its upload fails, so the kernel uses the matrix that is already
  // there.
  CudaNv12ToColor32(src.data(), kPitch, dst.data(), kDstPitch, kWidth, kHeight, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_TRUE(holdsOnly(dst, converted(bt2020(), frame, dst), kImage));
  EXPECT_EQ(LiveObjects::now(), before);
}

TEST_F(FaultInjection, ResizeWithAFailingRuntimeCall) {
  // Two 8x4 frames halved to 4x2.
  const Geometry g{8, 4, 32, 4, 2, 4, 2};
  std::vector<uint8_t> stack(g.srcFrameBytes() * g.frames());
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<uint8_t>(i * 7 + 3);
  DeviceBuffer src(stack.size());
  src.upload(stack);
  const struct {
    const char* what;
    cpurtFaultSite site;
    // The number of calls at the site that still succeed before one fails: 0 hits the luma view, 1
    // lets it pass and hits the chroma view.
    unsigned int skip;
    cudaError_t error;
    bool writes;           // the kernel still runs
    unsigned int leftOver; // textures the runtime refused to destroy
  } cases[] = {
      {"luma view not created", cpurtFaultTextureCreate, 0, cudaErrorMemoryAllocation, false, 0},
      {"chroma view not created", cpurtFaultTextureCreate, 1, cudaErrorInvalidValue, false, 0},
      {"launch refused", cpurtFaultLaunch, 0, cudaErrorLaunchFailure, false, 0},
      {"luma view not destroyed", cpurtFaultTextureDestroy, 0, cudaErrorInvalidResourceHandle, true, 1},
      {"chroma view not destroyed", cpurtFaultTextureDestroy, 1, cudaErrorInvalidValue, true, 1},
  };
  for (const auto& c : cases) {
    DeviceBuffer dst(g.dstFrameBytes() * g.frames());
    // Counted anew for each case, since a view that could not be destroyed stays live and is part
    // of the starting count of the next case.
    const LiveObjects before = LiveObjects::now();
    cpurtResetPeaks();
    cpurtFailLater(c.site, c.skip, c.error);
    CudaResizeNV12Batch(src.data(), g.srcPitch, g.srcWidth, g.srcHeight, dst.data(), g.dstPitch, g.dstWidth,
                        g.dstHeight, g.batchCount);
    EXPECT_EQ(cudaGetLastError(), c.error) << c.what;
    const std::vector<uint8_t> expected =
        c.writes ? referenceResize(g, stack, dst.untouched()) : dst.untouched();
    EXPECT_TRUE(holdsOnly(dst, expected, nv12Frames(g.dstWidth, g.dstHeight, g.dstPitch))) << c.what;
    LiveObjects after = LiveObjects::now();
    EXPECT_EQ(after.textures, before.textures + c.leftOver) << c.what << ": every other view is destroyed";
    // The texture count has been checked against leftOver, so it is set equal here and the next
    // comparison covers the remaining counts alone.
    after.textures = before.textures;
    EXPECT_EQ(after, before) << c.what;
    cpurtObjectCounts counts;
    cpurtGetObjectCounts(&counts);
    // When one view fails, the other is still created, and destroyed.
    EXPECT_EQ(counts.peakTextures, before.textures + (c.site == cpurtFaultTextureCreate ? 1 : 2)) << c.what;
  }
}

TEST_F(FaultInjection, ObjectCountsFollowAllocationsAndFrees) {
  // Brings the peak down to the present level, so that earlier tests with larger allocations
  // cannot hide the peak reached here.
  cpurtResetPeaks();
  const LiveObjects before = LiveObjects::now();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 24), cudaSuccess);
  cpurtObjectCounts counts;
  cpurtGetObjectCounts(&counts);
  EXPECT_EQ(counts.allocations, before.allocations + 2);
  // 1000 + 24 = 1024: the count follows the sizes asked for, without any space the allocator adds
  // around them.
  EXPECT_EQ(counts.allocatedBytes, before.allocatedBytes + 1024);
  EXPECT_EQ(counts.peakAllocatedBytes, before.allocatedBytes + 1024);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue) << "a second free changes no count";
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  cudaGetLastError();
  EXPECT_EQ(LiveObjects::now(), before);
  cpurtGetObjectCounts(&counts);
  EXPECT_EQ(counts.peakAllocatedBytes, before.allocatedBytes + 1024) << "frees keep the peak";
  cpurtResetPeaks();
  cpurtGetObjectCounts(&counts);
  EXPECT_EQ(counts.peakAllocatedBytes, counts.allocatedBytes);
}

}  // namespace
}  // namespace plimvard::test
