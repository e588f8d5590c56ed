// Cleared rows of every colour-space member at the ends of their memory: a
// row of 32 threads whose last lane's load or store ends exactly at its
// allocation's end runs unchecked and succeeds; one byte short of it, the
// row faults as the checked path does and writes nothing past the end; a
// source that ends at a page no access may touch is read up to its last
// byte and no further. Each against the same threads run one by one, in
// blocks 16 wide.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/edge_memory.h"
#include "tests/support/param_names.h"

namespace plimvard::test {

// A member is named by its kernel.
void PrintTo(const ColorspaceMember& m, std::ostream* os) { *os << m.name; }

namespace {

// 64 pixels: one row of 32 threads, one thread row high.
constexpr int32_t kWidth = 64;

struct EdgeFrame {
  ColorspaceMember m;
  int32_t height() const { return m.rowsPerThread(); }
  int32_t srcPitch() const { return kWidth * m.sourcePixelBytes(); }
  int32_t dstPitch() const { return kWidth * m.destinationPixelBytes(); }
  size_t sourceBytes() const { return static_cast<size_t>(m.sourceRows(height()) * srcPitch()); }
  size_t destinationBytes() const { return static_cast<size_t>(m.destinationRows(height()) * dstPitch()); }

  // The row in blocks `blockWidth` wide: what the device reports after it.
  cudaError_t convert(const uint8_t* src, uint8_t* dst, unsigned int blockWidth) const {
    writeMatrix(m.matrixSymbol(), bt709());
    int32_t sp = srcPitch(), dp = dstPitch(), w = kWidth, h = height();
    void* args[] = {&src, &sp, &dst, &dp, &w, &h};
    EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel(m.name), dim3(32 / blockWidth), dim3(blockWidth), args, 0, nullptr),
              cudaSuccess);
    const cudaError_t status = cudaDeviceSynchronize();
    cudaDeviceReset();
    cudaGetLastError();
    return status;
  }
};

class RowEdges : public ::testing::TestWithParam<ColorspaceMember> {
 protected:
  void SetUp() override {
    cudaDeviceReset();
    cudaGetLastError();
  }
};

struct EdgeCase {
  const char* what;
  size_t sourceShort, destinationShort;  // bytes the allocations lack of the row's accesses
  cudaError_t expected;
};
constexpr EdgeCase kEdgeCases[] = {
    {"the last lane's load and store end at their allocations' ends", 0, 0, cudaSuccess},
    {"the source one byte short of the last lane's load", 1, 0, cudaErrorIllegalAddress},
    {"the destination one byte short of the last lane's store", 0, 1, cudaErrorIllegalAddress},
};

struct Outcome {
  cudaError_t status;
  std::vector<uint8_t> destination;  // and its red zone
};
Outcome convertAtTheEdge(const EdgeFrame& f, const EdgeCase& c, unsigned int blockWidth) {
  const EdgeBlock src(randomBytes(f.sourceBytes() - c.sourceShort, 32));
  const EdgeBlock dst(std::vector<uint8_t>(f.destinationBytes() - c.destinationShort, DeviceBuffer::kFill));
  const cudaError_t status = f.convert(src.data(), dst.data(), blockWidth);
  return {status, dst.all()};
}

TEST_P(RowEdges, AccessesEndingAtTheAllocationsEnd) {
  const EdgeFrame f{GetParam()};
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.what);
    const Outcome lanes = convertAtTheEdge(f, c, 32), threads = convertAtTheEdge(f, c, 16);
    EXPECT_EQ(threads.status, c.expected) << "thread by thread";
    EXPECT_EQ(lanes.status, c.expected) << "a row of 32 threads";
    EXPECT_TRUE(sameBytes(lanes.destination, threads.destination)) << "a row of 32 threads against one by one";
    EXPECT_TRUE(EdgeBlock::redZoneUntouched(lanes.destination)) << "the red zone after the destination";
  }
}

TEST_P(RowEdges, ClearedRowsReadNothingPastTheSource) {
  const EdgeFrame f{GetParam()};
  const TrappedSource src(randomBytes(f.sourceBytes(), 33));
  std::vector<uint8_t> out[2];
  for (const unsigned int blockWidth : {32u, 16u}) {
    DeviceBuffer dst(f.destinationBytes());
    EXPECT_EQ(f.convert(src.data(), dst.data(), blockWidth), cudaSuccess) << "blocks " << blockWidth << " wide";
    out[blockWidth == 16] = dst.downloadAll();
  }
  EXPECT_TRUE(sameBytes(out[0], out[1])) << "a row of 32 threads against one by one";
}

INSTANTIATE_TEST_SUITE_P(Members, RowEdges, ::testing::ValuesIn(kColorspaceMembers), paramName<ColorspaceMember>);

}  // namespace
}  // namespace plimvard::test
