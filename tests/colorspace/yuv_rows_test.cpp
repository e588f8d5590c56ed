// The hand-written rows of the 4:2:0 and 4:4:4 conversions to packed pixels
// and to RGB planes, and of 64-bit pixels to 16-bit 4:2:0, in the build this
// process runs (CTest runs the suite on each), against the kernel source run
// thread by thread: every (Y, U, V)
// triple of 8-bit samples, and 16-bit samples drawn around every boundary of
// their arithmetic, with the matrix of every colour-standard code and with
// matrices holding NaN, infinities, huge and subnormal entries, and each
// entry on its own huge, infinite and NaN.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/colorspace/direct_rows.h"
#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/param_names.h"
#include "tests/support/reference_matrices.h"

namespace {

using plimvard::test::ColorspaceMember;
using plimvard::test::DeviceBuffer;
using plimvard::test::kColorspaceMembers;
using plimvard::test::Matrix;
using plimvard::test::sameBytes;
using plimvard::test::Sampling;

// A square frame of `side` pixels in planes at one packed pitch: 4:2:0 (luma,
// then interleaved chroma) or 4:4:4 (Y, U, V).
struct Frame {
  int side;
  int sampleBytes;
  bool own;  // 4:4:4
  std::vector<uint8_t> bytes;
  size_t pitch() const { return static_cast<size_t>(side) * sampleBytes; }
  const uint8_t* row(int plane, int y) const { return bytes.data() + (static_cast<size_t>(plane) * side + y) * pitch(); }
};

size_t frameBytes(int side, int sampleBytes, bool own) {
  return static_cast<size_t>(side) * side * sampleBytes * (own ? 3 : 3.0 / 2);
}

// 4096 x 4096 pixels of 8-bit samples, every triple exactly once. 4:2:0:
// thread t (row-major) takes chroma pair t / 64 and luma values 4 (t % 64) to
// 4 (t % 64) + 3. 4:4:4: pixel p has Y, U, V the bytes of p from the lowest.
Frame everyTriple(bool own) {
  Frame f{4096, 1, own, std::vector<uint8_t>(frameBytes(4096, 1, own))};
  const size_t plane = f.pitch() * f.side;
  if (own) {
    for (uint32_t p = 0; p < plane; ++p)
      for (int k = 0; k < 3; ++k) f.bytes[k * plane + p] = static_cast<uint8_t>(p >> (8 * k));
    return f;
  }
  const int threads = f.side / 2;
  uint8_t* chroma = f.bytes.data() + plane;
  for (int ty = 0; ty < f.side / 2; ++ty)
    for (int tx = 0; tx < threads; ++tx) {
      const uint32_t t = static_cast<uint32_t>(ty) * threads + tx;
      const uint32_t pair = t / 64, luma = 4 * (t % 64);
      uint8_t* top = f.bytes.data() + 2 * ty * f.pitch() + 2 * tx;
      top[0] = static_cast<uint8_t>(luma);
      top[1] = static_cast<uint8_t>(luma + 1);
      top[f.pitch()] = static_cast<uint8_t>(luma + 2);
      top[f.pitch() + 1] = static_cast<uint8_t>(luma + 3);
      chroma[ty * f.pitch() + 2 * tx] = static_cast<uint8_t>(pair & 0xFF);
      chroma[ty * f.pitch() + 2 * tx + 1] = static_cast<uint8_t>(pair >> 8);
    }
  return f;
}

// `side` x `side` pixels of random samples, one in four at a boundary of the
// offsets, the ceiling or the 8-bit shift.
Frame boundarySamples(int side, int sampleBytes, bool own) {
  Frame f{side, sampleBytes, own, std::vector<uint8_t>(frameBytes(side, sampleBytes, own))};
  const uint16_t wide[] = {0, 1, 255, 256, 4095, 4096, 4097, 32767, 32768, 32769, 61439, 65279, 65280, 65535};
  const uint16_t narrow[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 240, 254, 255};
  std::mt19937 random(100 * side + 10 * sampleBytes + own);
  for (size_t i = 0; i < f.bytes.size(); i += sampleBytes) {
    const uint32_t r = random();
    const uint16_t boundary = sampleBytes == 2 ? wide[(r >> 2) % std::size(wide)] : narrow[(r >> 2) % std::size(narrow)];
    const uint16_t sample = (r & 3) == 0 ? boundary : static_cast<uint16_t>(r >> 16);
    std::memcpy(&f.bytes[i], &sample, sampleBytes);
  }
  return f;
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

// The side of the small frames: rows of 40 threads, so that the rows called
// directly end on a step of 8 threads after whole steps of 16, and a
// launch's second block of 32 threads is cut by the frame's edge.
constexpr int kSmallSide = 80;

struct MatrixCase {
  std::string name;
  Matrix matrix;
  bool everyTriple = false;  // over every 8-bit triple; else over smaller frames of boundary samples
  bool small = false;        // over frames of kSmallSide x kSmallSide boundary samples
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }
std::string entries(const Matrix& m) {
  std::ostringstream os;
  for (float entry : m) os << ' ' << entry;
  return os.str();
}

Matrix boundMatrix(float bound) { return {bound, -bound, bound, -bound, bound, -bound, bound, bound, -bound}; }

// `base` with each entry on its own huge, infinite and NaN: whichever entry
// the rows' test of the matrix's bound missed would take them onto the path
// that only the packs clamp. `base` by value: it may be a case that the
// growing list moves.
void addEachEntryUnbounded(std::vector<MatrixCase>& cases, Matrix base) {
  const struct {
    const char* name;
    float value;
  } values[] = {{"huge", 3.0e38f}, {"infinite", std::numeric_limits<float>::infinity()},
                {"NaN", std::numeric_limits<float>::quiet_NaN()}};
  for (int k = 0; k < 9; ++k)
    for (const auto& v : values) {
      Matrix m = base;
      m[k] = v.value;
      cases.push_back({"entry " + std::to_string(k) + " " + v.name, m, false, true});
    }
}

std::vector<MatrixCase> matrixCases() {
  std::vector<MatrixCase> cases;
  for (const auto& row : plimvard::test::kReferenceMatrices) cases.push_back({row.standard, row.matrix(), true});
  // Blue's V entry a negative zero: its products are zeros of either sign.
  Matrix negativeZero = plimvard::test::bt709();
  negativeZero[8] = -0.0f;
  cases.push_back({"BT.709 with -0 for blue from V", negativeZero, true});
  // The largest entries whose channels the packs alone may clamp, for each
  // sample width, and finite entries whose channels pass 2^31.
  cases.push_back({"at the 8-bit packs bound", boundMatrix(1048576.0f)});
  cases.push_back({"at the 16-bit packs bound", boundMatrix(16384.0f)});
  cases.push_back({"beyond 2 to the 31", Matrix{}});
  cases.back().matrix.fill(8388608.0f);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    Matrix m;
    for (float& entry : m) entry = hostileEntry(random);
    cases.push_back({"hostile" + std::to_string(seed), m});
  }
  addEachEntryUnbounded(cases, plimvard::test::bt709());
  return cases;
}

// Bytes of a member's destination of side x side pixels, and its pitch.
int dstPitch(const ColorspaceMember& member, int side) { return side * member.destinationPixelBytes(); }
size_t dstBytes(const ColorspaceMember& member, int side) {
  return static_cast<size_t>(dstPitch(member, side)) * member.destinationRows(side);
}

// The member's kernel over a square frame in blocks of `block`; the
// destination, guards included.
std::vector<uint8_t> launchMember(const ColorspaceMember& member, const Matrix& m, int side, const DeviceBuffer& src,
                                  dim3 block) {
  plimvard::test::writeMatrix(member.matrixSymbol(), m);
  DeviceBuffer dst(dstBytes(member, side));
  const uint8_t* source = src.data();
  uint8_t* destination = dst.data();
  int32_t srcPitch = side * member.sourcePixelBytes(), pitch = dstPitch(member, side), width = side, height = side;
  void* args[] = {&source, &srcPitch, &destination, &pitch, &width, &height};
  const dim3 grid((side / 2 + block.x - 1) / block.x, (member.threadRows(side) + block.y - 1) / block.y);
  EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel(member.name), grid, block, args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return dst.downloadAll();
}

// Member k's rows in the build this process runs, or null.
plimvard::test::DirectRows directRows(size_t k) {
#define PLIMVARD_TEST_BUILD_ROWS(build, arg) {#build, plimvard::cpu::build::test::kDirectRows},
  const struct {
    const char* build;
    const plimvard::test::DirectRows* rows;
  } builds[] = {PLIMVARD_CPU_BUILDS(PLIMVARD_TEST_BUILD_ROWS, )};
#undef PLIMVARD_TEST_BUILD_ROWS
  for (const auto& b : builds)
    if (std::strcmp(b.build, cpurtCodePath()) == 0) return b.rows[k];
  ADD_FAILURE() << "no build " << cpurtCodePath();
  return nullptr;
}

// Member k's rows called directly over the frame, where the build has them:
// the destination with its guards, as launchMember gives it.
void expectDirectRowsGive(const std::vector<uint8_t>& expected, size_t k, const Matrix& m, const uint8_t* src,
                          int side) {
  const plimvard::test::DirectRows rows = directRows(k);
  if (rows == nullptr) return;
  const std::vector<uint8_t> guarded =
      DeviceBuffer::withGuards(std::vector<uint8_t>(dstBytes(kColorspaceMembers[k], side), DeviceBuffer::kFill));
  // The rows on 64-byte lines, as stores that pass the cache need them.
  std::vector<uint8_t> storage(guarded.size() + 63);
  uint8_t* out = storage.data() + (-reinterpret_cast<uintptr_t>(storage.data()) & 63);
  std::copy(guarded.begin(), guarded.end(), out);
  rows(m.data(), src, side, out + DeviceBuffer::kGuard);
  EXPECT_TRUE(sameBytes(std::vector<uint8_t>(out, out + guarded.size()), expected)) << "called directly";
}

// Frames for every matrix of the standards, then smaller ones for the others.
int frameOf(const ColorspaceMember& member, const MatrixCase& c) {
  return (c.small ? 8 : 4 * !c.everyTriple) + 2 * (member.sampling == Sampling::k444) + member.samples.bytes - 1;
}

// The frames frameOf() indexes: every triple, then boundary samples, in
// frames of 2048, 1024 or 512 and of kSmallSide pixels.
constexpr int kFrames = 12;
Frame makeFrame(int k) {
  const bool own = k % 4 >= 2;
  const int sampleBytes = k % 2 + 1;
  if (k < 4) return sampleBytes == 1 ? everyTriple(own) : boundarySamples(2048, 2, own);
  return boundarySamples(k >= 8 ? kSmallSide : sampleBytes == 1 ? 1024 : 512, sampleBytes, own);
}

class YuvRowsTest : public ::testing::TestWithParam<MatrixCase> {
 protected:
  static void TearDownTestSuite() {
    for (int k = 0; k < kFrames; ++k) {
      sources_[k].reset();
      frames_[k] = Frame{};
    }
  }
  void SetUp() override { cudaGetLastError(); }

  // Frame k and its copy on the device, made when a case first needs them.
  static const Frame& frame(int k) {
    if (frames_[k].bytes.empty()) {
      frames_[k] = makeFrame(k);
      sources_[k] = std::make_unique<DeviceBuffer>(frames_[k].bytes.size());
      sources_[k]->upload(frames_[k].bytes);
    }
    return frames_[k];
  }
  static Frame frames_[kFrames];
  static std::unique_ptr<DeviceBuffer> sources_[kFrames];
};
Frame YuvRowsTest::frames_[kFrames];
std::unique_ptr<DeviceBuffer> YuvRowsTest::sources_[kFrames];

// Blocks of 16 threads across run thread by thread, the kernel source as it
// is; blocks of 32 across run lane-wise, through the hand-written rows on
// the AVX2 build.
TEST_P(YuvRowsTest, EverySampleGivesTheKernelSourcesBytes) {
  const Matrix& m = GetParam().matrix;
  SCOPED_TRACE("matrix" + entries(m));
  for (size_t k = 0; k < std::size(kColorspaceMembers); ++k) {
    const ColorspaceMember& member = kColorspaceMembers[k];
    if (member.toYuv()) continue;
    SCOPED_TRACE(member.name);
    const int index = frameOf(member, GetParam());
    const Frame& f = frame(index);
    const std::vector<uint8_t> expected = launchMember(member, m, f.side, *sources_[index], dim3(16, 2));
    EXPECT_TRUE(sameBytes(launchMember(member, m, f.side, *sources_[index], dim3(32, 2)), expected));
    expectDirectRowsGive(expected, k, m, f.bytes.data(), f.side);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, YuvRowsTest, ::testing::ValuesIn(matrixCases()), plimvard::test::paramName<MatrixCase>);

// 2048 x 2048 BGRA64 pixels: channels random, one in four at a boundary of
// the samples' range or the block mean.
std::vector<uint8_t> boundaryPixels(int side) {
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 8);
  const uint16_t boundaries[] = {0, 1, 2, 3, 4095, 4096, 32767, 32768, 65532, 65533, 65534, 65535};
  std::mt19937 random(64);
  for (size_t i = 0; i < pixels.size(); i += 2) {
    const uint32_t r = random();
    const uint16_t channel = (r & 3) == 0 ? boundaries[(r >> 2) % std::size(boundaries)] : static_cast<uint16_t>(r >> 16);
    std::memcpy(&pixels[i], &channel, 2);
  }
  return pixels;
}

std::vector<MatrixCase> rgbMatrixCases() {
  std::vector<MatrixCase> cases = {
      {"dense", {0.299f, 0.587f, 0.114f, -0.17f, -0.33f, 0.5f, 0.9f, -0.42f, 0.48f}},
      {"at the packs bound", boundMatrix(8192.0f)},
      {"just beyond the packs bound", boundMatrix(std::nextafter(8192.0f, 16384.0f))},
      {"beyond 2 to the 31", Matrix{}}};
  cases.back().matrix.fill(16384.0f);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(100 + seed);
    Matrix m;
    for (float& entry : m) entry = hostileEntry(random);
    cases.push_back({"hostile" + std::to_string(seed), m});
  }
  addEachEntryUnbounded(cases, cases.front().matrix);
  return cases;
}

class RgbRowsTest : public ::testing::TestWithParam<MatrixCase> {
 protected:
  void SetUp() override { cudaGetLastError(); }
};

int rgbSide(const MatrixCase& c) { return c.small ? kSmallSide : 2048; }

TEST_P(RgbRowsTest, EveryPixelGivesTheKernelSourcesBytes) {
  const Matrix& m = GetParam().matrix;
  SCOPED_TRACE("matrix" + entries(m));
  const int side = rgbSide(GetParam());
  const std::vector<uint8_t> pixels = boundaryPixels(side);
  DeviceBuffer src(pixels.size());
  src.upload(pixels);
  for (size_t k = 0; k < std::size(kColorspaceMembers); ++k) {
    const ColorspaceMember& member = kColorspaceMembers[k];
    if (!member.toYuv()) continue;
    SCOPED_TRACE(member.name);
    const std::vector<uint8_t> expected = launchMember(member, m, side, src, dim3(16, 2));
    EXPECT_TRUE(sameBytes(launchMember(member, m, side, src, dim3(32, 2)), expected));
    expectDirectRowsGive(expected, k, m, pixels.data(), side);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, RgbRowsTest, ::testing::ValuesIn(rgbMatrixCases()), plimvard::test::paramName<MatrixCase>);

}  // namespace
