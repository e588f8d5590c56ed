// Soak run: first the three sizes whose grids have millions of blocks that
// all fault, timed; then many mixed calls on the CPU stand-in (conversions
// with every colour standard and odd sizes, batched resizes, refused
// launches, faults injected into launches and texture creation, kernel
// faults that stand until a reset, short-lived allocations), every result
// checked, then the stand-in's live objects compared with the start. Exits
// non-zero on a wrong result or anything left behind.
//
//   plimvard_soak [calls]      (default 100000)
#include <cuda_runtime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/reference_matrices.h"
#include "tests/support/resize_reference.h"

namespace {

using plimvard::test::DeviceBuffer;

// One NV12 picture for the conversions. `pitch` serves both the luma and the chroma rows of
// `bytes`, while `dstPitch` belongs to the four-byte output pixels and sizes the destination
// buffers in main.
struct Frame {
  int width, height, pitch, dstPitch;
  std::vector<uint8_t> bytes;
};

// Rounds the source pitch up to 32 bytes and the output pitch up to 16, so most widths leave slack
// at the row ends. A 7 x 5 frame gets pitch 32, output pitch 32 (28 bytes of pixels) and 32 * (5 +
// 2) = 224 bytes, the odd height rounding the chroma rows down.
Frame makeFrame(int width, int height, std::mt19937& random) {
  Frame f{width, height, (width + 31) / 32 * 32, (width * 4 + 15) / 16 * 16, {}};
  f.bytes.resize(static_cast<size_t>(f.pitch) * (height + height / 2));
  for (uint8_t& b : f.bytes) b = static_cast<uint8_t>(random());
  return f;
}

void print(const char* when, const cpurtObjectCounts& c) {
  std::printf("%-6s %llu allocations (%llu bytes, peak %llu), %llu textures (peak %llu)\n", when, c.allocations,
              c.allocatedBytes, c.peakAllocatedBytes, c.textures, c.peakTextures);
}

// Each call faults in every block of a grid of millions: the grid stops at
// its first fault. Returns the wrong outcomes.
long hugeGrids() {
  void* src = nullptr;
  void* dst = nullptr;
  if (cudaMalloc(&src, 64 * 96) != cudaSuccess || cudaMalloc(&dst, 16) != cudaSuccess) return 1;
  uint8_t* s = static_cast<uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Every case writes far more than the 16 bytes behind `d`. The sizes sit at the edge of int:
  // 2147483584 is 2^31 - 64, and 46341 * 46341 = 2147488281 is just past 2147483647.
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"conversion of 2147483584 x 2 into small buffers", [&] { CudaNv12ToColor32(s, 64, d, 256, 2147483584, 2, 1); }},
      {"conversion of 46341 x 46341 into small buffers", [&] { CudaNv12ToColor32(s, 46342, d, 185368, 46341, 46341, 1); }},
      {"resize to a width of 2^30", [&] { CudaResizeNV12Batch(s, 64, 64, 64, d, 64, 1 << 30, 2, 1); }},
  };
  long wrong = 0;
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    c.call();
    // A kernel fault surfaces when the device is synchronised, so the clock stops only after this
    // call and the time covers the run as well as the launch.
    const cudaError_t status = cudaDeviceSynchronize();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    dim3 grid, block;
    cpurtGetLastLaunch(&grid, &block);
    // The cast on grid.x makes the whole product 64 bits wide; three dim3 fields multiplied as
    // unsigned int could wrap.
    std::printf("%-50s %8.3f ms, %llu of %llu blocks run\n", c.what, ms, cpurtLastLaunchBlocksRun(),
                static_cast<unsigned long long>(grid.x) * grid.y * grid.z);
    wrong += status != cudaErrorIllegalAddress;
    cudaDeviceReset();
    cudaGetLastError();
  }
  cudaFree(src);
  cudaFree(dst);
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 100000;
  // The fixed seed makes a run repeatable. Frames, batches and the choice of calls all draw from
  // this one generator, so an added or removed draw changes everything after it.
  std::mt19937 random(12345);
  cpurtObjectCounts before;
  cpurtResetPeaks();
  // Taken before the first device allocation; the leak check at the end compares against these
  // counts.
  cpurtGetObjectCounts(&before);
  print("before", before);

  const std::vector<Frame> frames = {makeFrame(2, 2, random), makeFrame(7, 5, random), makeFrame(64, 4, random),
                                     makeFrame(65, 9, random), makeFrame(130, 34, random)};
  const int32_t codes[] = {1, 4, 5, 7, 9, 10, 0, -3};
  // Expected output with guards, by frame index and colour code, built on first use. Five frames
  // and eight codes give at most 40 entries however long the run is.
  std::map<std::pair<size_t, int32_t>, std::vector<uint8_t>> expected;
  // Batches of two to five frames, halved, enlarged and kept.
  const plimvard::test::Geometry batches[] = {
      {64, 36, 64, 32, 18, 32, 2}, {30, 20, 32, 64, 40, 64, 3}, {48, 32, 64, 48, 32, 48, 5}};
  std::vector<std::vector<uint8_t>> stacks, resized;
  for (const auto& g : batches) {
    stacks.emplace_back(g.srcFrameBytes() * g.frames());
    for (uint8_t& b : stacks.back()) b = static_cast<uint8_t>(random());
    // The reference starts from a payload of kFill, so bytes it does not write must still hold the
    // fill after a real resize.
    resized.push_back(DeviceBuffer::withGuards(
        plimvard::test::referenceResize(g, stacks.back(), std::vector<uint8_t>(g.dstFrameBytes() * g.frames(), DeviceBuffer::kFill))));
  }
  long wrong = hugeGrids(), converted = 0, resizes = 0, refused = 0, faulted = 0, kernelFaults = 0, allocations = 0;
  for (long call = 0; call < calls; ++call) {
    const size_t f = random() % frames.size();
    const Frame& frame = frames[f];
    // Kinds 0 to 5 each take a tenth of the calls; 6 to 9 fall through to the checked conversion
    // at the end of the loop.
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) {  // a short-lived block
      DeviceBuffer block(1 + random() % 65536);
      ++allocations;
      continue;
    }
    if (kind == 3 || kind == 4) {  // a resize; or one whose texture view cannot be created
      const size_t which = random() % 3;
      const plimvard::test::Geometry& g = batches[which];
      DeviceBuffer src(stacks[which].size()), dst(g.dstFrameBytes() * g.frames());
      src.upload(stacks[which]);
      // Whichever texture creation the random 0 or 1 picks, the resize must report the error and
      // leave the destination as it was.
      if (kind == 4) cpurtFailLater(cpurtFaultTextureCreate, static_cast<unsigned>(random() % 2), cudaErrorMemoryAllocation);
      CudaResizeNV12Batch(src.data(), g.srcPitch, g.srcWidth, g.srcHeight, dst.data(), g.dstPitch, g.dstWidth,
                          g.dstHeight, g.batchCount);
      // Reading the error also clears it, so the next call starts from cudaSuccess. The branches
      // below rely on this too.
      wrong += cudaGetLastError() != (kind == 4 ? cudaErrorMemoryAllocation : cudaSuccess);
      wrong += dst.downloadAll() != (kind == 4 ? DeviceBuffer::withGuards(dst.untouched()) : resized[which]);
      ++(kind == 4 ? faulted : resizes);
      continue;
    }
    DeviceBuffer src(frame.bytes.size()), dst(static_cast<size_t>(frame.dstPitch) * frame.height);
    src.upload(frame.bytes);
    const int32_t code = codes[random() % (sizeof codes / sizeof codes[0])];
    if (kind == 1) {  // refused: a width the grid cannot hold
      // Widths run from -1000 to -1999. The call must report the error and change neither payload
      // nor guards.
      CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), frame.dstPitch, -1000 - static_cast<int>(random() % 1000),
                        frame.height, code);
      wrong += cudaGetLastError() != cudaErrorInvalidConfiguration;
      wrong += dst.downloadAll() != DeviceBuffer::withGuards(dst.untouched());
      ++refused;
      continue;
    }
    if (kind == 2) {  // the launch fails inside the runtime
      // Armed after the buffers are set up and filled, right before the conversion whose launch is
      // to fail.
      cpurtFailNext(cpurtFaultLaunch, cudaErrorLaunchFailure);
      CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), frame.dstPitch, frame.width, frame.height, code);
      wrong += cudaGetLastError() != cudaErrorLaunchFailure;
      wrong += dst.downloadAll() != DeviceBuffer::withGuards(dst.untouched());
      ++faulted;
      continue;
    }
    if (kind == 5) {  // a store into host memory: the fault stands until a reset
      std::vector<uint8_t> host(static_cast<size_t>(frame.dstPitch) * frame.height, 0x5A);
      CudaNv12ToColor32(src.data(), frame.pitch, host.data(), frame.dstPitch, frame.width, frame.height, code);
      wrong += cudaDeviceSynchronize() != cudaErrorIllegalAddress;
      // Both buffers are valid this time, yet the call must still report the earlier fault.
      CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), frame.dstPitch, frame.width, frame.height, code);
      wrong += cudaGetLastError() != cudaErrorIllegalAddress;
      // Has to come before the download below, which needs a working device again. The host
      // pattern and `dst` must both be unchanged, as neither conversion may have written anything.
      cudaDeviceReset();
      wrong += host != std::vector<uint8_t>(host.size(), 0x5A);
      wrong += dst.downloadAll() != DeviceBuffer::withGuards(dst.untouched());
      ++kernelFaults;
      continue;
    }
    // A reference into the map, so filling `want` stores it for later calls with the same frame
    // and code. A finished entry is never empty, which lets empty() mean not built yet.
    auto& want = expected[{f, code}];
    if (want.empty()) {
      want = dst.untouched();
      plimvard::test::referenceConvert420(plimvard::test::matrixForCode(code), plimvard::test::k8Bit, {4, false},
                                          frame.bytes, frame.pitch, want, frame.dstPitch, frame.width, frame.height);
      want = DeviceBuffer::withGuards(want);
    }
    CudaNv12ToColor32(src.data(), frame.pitch, dst.data(), frame.dstPitch, frame.width, frame.height, code);
    wrong += cudaGetLastError() != cudaSuccess;
    wrong += dst.downloadAll() != want;
    ++converted;
  }

  cpurtObjectCounts after;
  // The buffers of the loop are out of scope by now and main holds only host vectors, so the live
  // counts should equal those in `before`.
  cpurtGetObjectCounts(&after);
  print("after", after);
  std::printf("%ld calls: %ld conversions and %ld resizes checked, %ld refused launches, %ld injected faults, "
              "%ld kernel faults, %ld short-lived blocks; %ld wrong\n",
              calls, converted, resizes, refused, faulted, kernelFaults, allocations, wrong);
  // Peaks are left out, since a run raises them without leaking.
  const bool leaked = after.allocations != before.allocations || after.allocatedBytes != before.allocatedBytes ||
                      after.textures != before.textures;
  if (leaked) std::printf("LEAK: live objects differ from the start\n");
  return wrong == 0 && !leaked ? 0 : 1;
}
