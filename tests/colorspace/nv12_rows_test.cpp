// The hand-written AVX2 rows of the 8-bit NV12 to 32-bit pixel conversion
// against the kernel source run thread by thread: every (Y, U, V) triple,
// with the matrix of every colour-standard code and with matrices holding
// NaN, infinities, huge and subnormal entries.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "device/colorspace/nv12_rows_avx2.h"
#include "tests/support/colorspace_launch.h"
#include "tests/support/reference_matrices.h"

namespace {

using plimvard::test::DeviceBuffer;
using plimvard::test::Matrix;
using plimvard::test::sameBytes;

// 4096 x 4096 pixels: thread t of the frame (row-major) takes chroma pair
// t / 64 and the luma values 4 (t % 64) to 4 (t % 64) + 3, so every triple
// occurs exactly once.
constexpr int kSide = 4096;
constexpr int kThreadsPerRow = kSide / 2;

std::vector<uint8_t> everyTriple() {
  std::vector<uint8_t> frame(static_cast<size_t>(kSide) * kSide * 3 / 2);
  uint8_t* chroma = frame.data() + static_cast<size_t>(kSide) * kSide;
  for (int ty = 0; ty < kSide / 2; ++ty)
    for (int tx = 0; tx < kThreadsPerRow; ++tx) {
      const uint32_t t = static_cast<uint32_t>(ty) * kThreadsPerRow + tx;
      const uint32_t pair = t / 64, luma = 4 * (t % 64);
      uint8_t* top = frame.data() + static_cast<size_t>(2 * ty) * kSide + 2 * tx;
      top[0] = static_cast<uint8_t>(luma);
      top[1] = static_cast<uint8_t>(luma + 1);
      top[kSide] = static_cast<uint8_t>(luma + 2);
      top[kSide + 1] = static_cast<uint8_t>(luma + 3);
      chroma[static_cast<size_t>(ty) * kSide + 2 * tx] = static_cast<uint8_t>(pair & 0xFF);
      chroma[static_cast<size_t>(ty) * kSide + 2 * tx + 1] = static_cast<uint8_t>(pair >> 8);
    }
  return frame;
}

// Entries of every kind a matrix written by a caller may hold.
float hostileEntry(std::mt19937& random) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kinds[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 3.0e38f, -1.0e20f, 1.0e-40f,
                         -0.0f, 0.0f, 2147483648.0f / 255.0f};
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(kinds)));
  std::uniform_real_distribution<float> ordinary(-4.0f, 4.0f);
  const int k = pick(random);
  return k < static_cast<int>(std::size(kinds)) ? kinds[k] : ordinary(random);
}

struct MatrixCase {
  std::string name;
  Matrix matrix;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }
std::string entries(const Matrix& m) {
  std::ostringstream os;
  for (float entry : m) os << ' ' << entry;
  return os.str();
}

std::vector<MatrixCase> matrixCases() {
  std::vector<MatrixCase> cases;
  for (const auto& row : plimvard::test::kReferenceMatrices) cases.push_back({row.standard, row.matrix()});
  // Blue's V entry a negative zero: its products are zeros of either sign.
  Matrix negativeZero = plimvard::test::bt709();
  negativeZero[8] = -0.0f;
  cases.push_back({"BT.709 with -0 for blue from V", negativeZero});
  // The largest entries whose channels the packs alone may clamp, and
  // finite entries whose channels pass 2^31 for the highest samples.
  const float bound = 1048576.0f, beyond = 8388608.0f;
  cases.push_back({"at the packs bound", {bound, -bound, bound, -bound, bound, -bound, bound, bound, -bound}});
  cases.push_back({"beyond 2 to the 31", {beyond, beyond, beyond, beyond, beyond, beyond, beyond, beyond, beyond}});
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    Matrix m;
    for (float& entry : m) entry = hostileEntry(random);
    cases.push_back({"hostile" + std::to_string(seed), m});
  }
  return cases;
}

struct RowsMember {
  const char* name;
  int pixelBytes;
};
constexpr RowsMember kMembers[] = {{"YuvToRgbKernel<uchar2, RGBA32, uint2>", 4},
                                   {"YuvToRgbKernel<uchar2, BGRA32, uint2>", 4},
                                   {"YuvToRgbKernel<uchar2, RGBA64, ulonglong2>", 8},
                                   {"YuvToRgbKernel<uchar2, BGRA64, ulonglong2>", 8}};

// The member's kernel over the whole frame in blocks of `block`; the
// destination, guards included.
std::vector<uint8_t> launchMember(const RowsMember& member, const Matrix& m, const DeviceBuffer& src, dim3 block) {
  plimvard::test::writeMatrix("matYuv2Rgb", m);
  DeviceBuffer dst(static_cast<size_t>(kSide) * kSide * member.pixelBytes);
  const uint8_t* source = src.data();
  uint8_t* destination = dst.data();
  int32_t srcPitch = kSide, dstPitch = kSide * member.pixelBytes, width = kSide, height = kSide;
  void* args[] = {&source, &srcPitch, &destination, &dstPitch, &width, &height};
  const dim3 grid(kThreadsPerRow / block.x, kSide / 2 / block.y);
  EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel(member.name), grid, block, args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return dst.downloadAll();
}

#if defined(__x86_64__) && !defined(_MSC_VER)
// The rows called directly over the whole frame, as the stand-in hands them
// rows of threads.
template <int RedChannel, int PixelBytes>
std::vector<uint8_t> convertDirectly(const Matrix& m, const std::vector<uint8_t>& frame) {
  const size_t pitch = static_cast<size_t>(kSide) * PixelBytes;
  std::vector<uint8_t> out = DeviceBuffer::withGuards(std::vector<uint8_t>(pitch * kSide, DeviceBuffer::kFill));
  uint8_t* pixels = out.data() + DeviceBuffer::kGuard;
  for (int ty = 0; ty < kSide / 2; ++ty) {
    const uint8_t* luma = frame.data() + static_cast<size_t>(2 * ty) * kSide;
    uint8_t* row = pixels + 2 * ty * pitch;
    const plimvard::Nv12RowAccesses at{luma, luma + kSide,
                                       frame.data() + static_cast<size_t>(kSide) * kSide +
                                           static_cast<size_t>(ty) * kSide,
                                       row, row + pitch};
    plimvard::convertNv12Rows<RedChannel, PixelBytes>(m.data(), at, kThreadsPerRow);
  }
  return out;
}

// The rows of member k, called directly.
std::vector<uint8_t> convertDirectly(int k, const Matrix& m, const std::vector<uint8_t>& frame) {
  switch (k) {
    case 0: return convertDirectly<0, 4>(m, frame);
    case 1: return convertDirectly<2, 4>(m, frame);
    case 2: return convertDirectly<0, 8>(m, frame);
    default: return convertDirectly<2, 8>(m, frame);
  }
}
#endif

class Nv12RowsTest : public ::testing::TestWithParam<MatrixCase> {
 protected:
  static void SetUpTestSuite() {
    frame_ = new std::vector<uint8_t>(everyTriple());
    source_ = new DeviceBuffer(frame_->size());
    source_->upload(*frame_);
  }
  static void TearDownTestSuite() {
    delete source_;
    delete frame_;
  }
  void SetUp() override { cudaGetLastError(); }

  static std::vector<uint8_t>* frame_;
  static DeviceBuffer* source_;
};
std::vector<uint8_t>* Nv12RowsTest::frame_ = nullptr;
DeviceBuffer* Nv12RowsTest::source_ = nullptr;

// Blocks of 16 threads across run thread by thread, the kernel source as it
// is; blocks of 32 across run lane-wise, through the hand-written rows on
// the AVX2 build.
TEST_P(Nv12RowsTest, EveryTripleGivesTheKernelSourcesBytes) {
  const Matrix& m = GetParam().matrix;
  SCOPED_TRACE("matrix" + entries(m));
  for (int k = 0; k < static_cast<int>(std::size(kMembers)); ++k) {
    SCOPED_TRACE(kMembers[k].name);
    const std::vector<uint8_t> expected = launchMember(kMembers[k], m, *source_, dim3(16, 2));
    EXPECT_TRUE(sameBytes(launchMember(kMembers[k], m, *source_, dim3(32, 2)), expected));
#if defined(__x86_64__) && !defined(_MSC_VER)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      EXPECT_TRUE(sameBytes(convertDirectly(k, m, *frame_), expected)) << "called directly";
    }
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, Nv12RowsTest, ::testing::ValuesIn(matrixCases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
