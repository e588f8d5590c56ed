// What decides that a row of threads runs without per-access checks, against
// the checked path: grids run by a kernel's block runners as the library
// builds them (every build the CPU runs, each with its rows), called directly
// on the same blocks as the block runner of the kernel alone, thread by
// thread. Each must give the checked path's bytes, faults and blocks: rows
// whose units are not one after the other, rows whose affine verdict is not
// known, and blocks several rows of 32 threads wide.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cpu_runtime/unchecked_path_runners.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/colorspace_launch.h"  // randomBytes
#include "tests/support/edge_memory.h"
#include "tests/support/reference_matrices.h"

namespace {

using plimvard::test::EdgeBlock;
using plimvard::test::randomBytes;
using plimvard::test::sameBytes;

using plimvard::test::UncheckedRunners;
using Runner = cpurtBlockRunner UncheckedRunners::*;

// A build's runners and its name.
struct Build {
  const char* name;
  const UncheckedRunners* runners;
};
// Every build the CPU runs.
std::vector<Build> cpuBuilds() {
#define PLIMVARD_TEST_BUILD(build, arg) {#build, &plimvard::cpu::build::test::kUncheckedRunners},
  const Build builds[] = {PLIMVARD_CPU_BUILDS(PLIMVARD_TEST_BUILD, )};
#undef PLIMVARD_TEST_BUILD
  return std::vector<Build>(builds, builds + plimvard::cpu::pickedBuild() + 1);
}

// What blocks [first, last) of a grid did: blocks run, the fault reported,
// and the bytes of the memory they write.
struct Outcome {
  unsigned long long blocks;
  cudaError_t fault;
  std::vector<uint8_t> memory;
};
Outcome runGrid(cpurtBlockRunner run, void* const* args, dim3 grid, dim3 block, unsigned long long first,
                unsigned long long last, uint8_t* memory, const std::vector<uint8_t>& before) {
  std::memcpy(memory, before.data(), before.size());
  Outcome o{run(args, grid, block, first, last), cudaSuccess, {}};
  o.fault = cudaDeviceSynchronize();
  cudaDeviceReset();
  cudaGetLastError();
  o.memory.assign(memory, memory + before.size());
  return o;
}

// Every build's runner of the kernel against its checked path, on the same blocks.
template <auto Kernel>
void expectTheCheckedPath(const std::string& what, Runner runner, void* const* args, dim3 grid, dim3 block,
                          unsigned long long first, unsigned long long last, uint8_t* memory,
                          const std::vector<uint8_t>& before, cudaError_t fault) {
  const Outcome checked =
      runGrid(&cpurt::runBlocks<Kernel, void, void>, args, grid, block, first, last, memory, before);
  EXPECT_EQ(checked.fault, fault) << what << ": thread by thread";
  for (const Build& build : cpuBuilds()) {
    const Outcome lanes = runGrid(build.runners->*runner, args, grid, block, first, last, memory, before);
    EXPECT_EQ(lanes.fault, checked.fault) << what << ", " << build.name;
    EXPECT_EQ(lanes.blocks, checked.blocks) << what << ", " << build.name << ": blocks run";
    EXPECT_TRUE(sameBytes(lanes.memory, checked.memory)) << what << ", " << build.name;
  }
}

std::string nameOf(cpurt::RowVerdict v) {
  return v == cpurt::RowVerdict::Lanes ? "lane-wise" : v == cpurt::RowVerdict::Skip ? "skipped" : "thread by thread";
}

class UncheckedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaDeviceReset();
    cudaGetLastError();
  }
};

// Only units one after the other, from lane 0's, run lane-wise: the probe's
// contiguity test.
TEST_F(UncheckedPath, RowsWhoseUnitsAreNotOneAfterTheOtherRunThreadByThread) {
  constexpr int32_t kThreads = 64;
  const struct {
    const char* what;
    int64_t stride;
    cpurt::RowVerdict verdict;
  } rows[] = {
      {"units one after the other", 8, cpurt::RowVerdict::Lanes},
      {"units twice their size apart", 16, cpurt::RowVerdict::Scalar},
      {"units three times their size apart", 24, cpurt::RowVerdict::Scalar},
      {"every thread the same unit", 0, cpurt::RowVerdict::Scalar},
      {"units one after the other downwards", -8, cpurt::RowVerdict::Scalar},
  };
  const std::vector<uint8_t> before = randomBytes(3 * 24 * kThreads, 7);
  const EdgeBlock memory(before);
  for (const auto& r : rows) {
    uint8_t* dst = memory.data() + (r.stride < 0 ? 2 * 24 * kThreads : 0);
    int64_t stride = r.stride;
    int32_t n = kThreads;
    cpurt::refreshDeviceCache();
    cpurt::RowPlan<false> plan;
    cpurt::probeRow<StridedStore>(plan, 32, 0, dst, stride, n);
    EXPECT_EQ(nameOf(plan.verdict), nameOf(r.verdict)) << r.what << ": the verdict";
    void* args[] = {&dst, &stride, &n};
    expectTheCheckedPath<&stridedStoreKernel>(r.what, &UncheckedRunners::stridedStore, args, dim3(2), dim3(32), 0, 2,
                                              memory.data(), before, cudaSuccess);
  }
}

using YuvToRgb16 = YuvToRgb<ushort2, plimvard::RGBA32, uint2>;

// Two blocks of 32 threads, 2^29 - 32 to 2^29 + 31, of a frame of 16-bit
// samples: the 32-bit column term x * 2 of the source wraps at the second
// block, whose loads lie 2^32 bytes before the first's, outside every
// allocation. Probed as one span, the affine probe cannot follow the wrap;
// taken at face value, its verdict would clear both blocks.
TEST_F(UncheckedPath, ASpanWhoseVerdictIsNotKnownRunsAsTheCheckedPath) {
  constexpr unsigned long long kSecond = 1ull << 24;  // block index of thread 2^29
  constexpr int32_t kSrcPitch = 256, kDstPitch = 512;
  std::memcpy(matYuv2Rgb, plimvard::test::bt709().data(), sizeof matYuv2Rgb);
  const EdgeBlock source(randomBytes(3 * kSrcPitch, 8));
  const std::vector<uint8_t> before(2 * kDstPitch, 0xA5);
  const EdgeBlock destination(before);
  // Lane 0 of the first block at the allocations' starts.
  const uint8_t* src = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(source.data()) - ((1u << 31) - 128));
  uint8_t* dst = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(destination.data()) - ((1ull << 32) - 256));
  int32_t srcPitch = kSrcPitch, dstPitch = kDstPitch, width = INT32_MAX, height = 2;

  const cpurt::AffineProbe span(32 * (kSecond - 1), 64, 0);
  cpurt::refreshDeviceCache();
  YuvToRgb16::run(span, src, srcPitch, dst, dstPitch, width, height);
  EXPECT_FALSE(span.known()) << "the span's verdict";
  for (unsigned int b = 0; b < 2; ++b) {
    cpurt::RowPlan<false> plan;
    cpurt::probeRow<YuvToRgb16>(plan, 32 * static_cast<unsigned int>(kSecond - 1 + b), 0, src, srcPitch, dst, dstPitch,
                                width, height);
    EXPECT_EQ(nameOf(plan.verdict), nameOf(b == 0 ? cpurt::RowVerdict::Lanes : cpurt::RowVerdict::Scalar))
        << "block " << b << " alone";
  }

  void* args[] = {&src, &srcPitch, &dst, &dstPitch, &width, &height};
  expectTheCheckedPath<&YuvToRgbKernel<ushort2, plimvard::RGBA32, uint2>>(
      "a source column term that wraps between two blocks", &UncheckedRunners::yuvToRgb16, args, dim3(kSecond + 1),
      dim3(32), kSecond - 1, kSecond + 1, destination.data(), before, cudaErrorIllegalAddress);
}

// Four blocks of one grid row, each two rows of threads of one to four rows
// of 32 threads. The destination holds the first thread row of every block;
// of the second, only the first two blocks', or all: the blocks' first
// thread row is then decided for all of them at once, and the others run
// row by row, up to the first fault, or all at once.
TEST_F(UncheckedPath, WideBlocksAndSpansOfSeveralBlocksGiveTheCheckedPathsBytes) {
  constexpr unsigned int kBlocks = 4;
  std::memcpy(matYuv2Rgb, plimvard::test::bt709().data(), sizeof matYuv2Rgb);
  for (const unsigned int blockWidth : {32u, 64u, 96u, 128u}) {
    const int32_t width = static_cast<int32_t>(2 * kBlocks * blockWidth), pitch = 4 * width;
    const EdgeBlock source(randomBytes(6 * static_cast<size_t>(width), blockWidth));
    const struct {
      const char* what;
      size_t destinationBytes;
      cudaError_t fault;
    } cases[] = {
        {"the whole frame inside", 4 * static_cast<size_t>(pitch), cudaSuccess},
        {"the last two blocks' second thread row past the destination",
         3 * static_cast<size_t>(pitch) + 2 * 8 * blockWidth, cudaErrorIllegalAddress},
    };
    for (const auto& c : cases) {
      const std::vector<uint8_t> before(c.destinationBytes, 0xA5);
      const EdgeBlock destination(before);
      const uint8_t* src = source.data();
      uint8_t* dst = destination.data();
      int32_t srcPitch = width, dstPitch = pitch, w = width, h = 4;
      void* args[] = {&src, &srcPitch, &dst, &dstPitch, &w, &h};
      expectTheCheckedPath<&YuvToRgbKernel<uchar2, plimvard::RGBA32, uint2>>(
          std::string(c.what) + ", blocks " + std::to_string(blockWidth) + " x 2", &UncheckedRunners::yuvToRgb8, args,
          dim3(kBlocks), dim3(blockWidth, 2), 0, kBlocks, dst, before, c.fault);
    }
  }
}

}  // namespace
