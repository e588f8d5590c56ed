// The colour-space kernels that no export launches (4:4:4 packed, both planar
// families, RGB to 4:2:0), launched directly with any block shape and matrix,
// valid or with one precondition broken. Checked: the launch status, the
// fault the runtime reports, and no byte of the source changed; in valid cases
// no fault and the whole destination allocation (guard zones included) equal
// to the plain reference's bytes, otherwise no byte of it changed outside the
// stores the bound test admits.
#include <cuda_runtime.h>

#include <cstring>
#include <iterator>

#include "fuzz/support/access_model.h"
#include "fuzz/support/exact_block.h"
#include "fuzz/support/expected_destination.h"
#include "fuzz/support/launch_limits.h"
#include "fuzz/support/preconditions.h"
#include "tests/support/device_buffer.h"
#include "tests/support/rgb_to_yuv_reference.h"
#include "tests/support/yuv_to_rgb_reference.h"

namespace plimvard::fuzz {
namespace {

using test::DeviceBuffer;

enum class Layout { Yuv444, Yuv420Planar, Yuv444Planar, Rgb };

struct Member {
  const char* name;
  Layout layout;
  int32_t sampleBytes;  // of the YUV side
  int32_t pixelBytes;   // packed output or input; 0 for planar output
  const test::YuvToRgbMember* yuvToRgb;  // null for the RGB-to-4:2:0 kernel
};

// The YUV-to-RGB members in their table's order, then the RGB-to-4:2:0 kernel.
constexpr int64_t kYuvToRgbMembers = std::size(test::kUnlaunchedYuvToRgbMembers);
Member takeMember(FuzzInput& in) {
  const int64_t i = in.take(0, kYuvToRgbMembers);
  if (i == kYuvToRgbMembers) return {test::kRgbToYuvKernel, Layout::Rgb, 2, 8, nullptr};
  const test::YuvToRgbMember& m = test::kUnlaunchedYuvToRgbMembers[i];
  if (m.output == test::Output::kPacked) return {m.name, Layout::Yuv444, m.samples.bytes, m.pixels.bytes, &m};
  return {m.name, m.sampling == test::Sampling::k420 ? Layout::Yuv420Planar : Layout::Yuv444Planar, m.samples.bytes,
          0, &m};
}

// Raw bit patterns (NaNs, infinities, huge and tiny values), or coefficients
// of the size real matrices have: short binary fractions a few units in the
// last place off, so that sums land next to integers, where a rounding step
// done another way changes the truncated result.
test::Matrix takeMatrix(FuzzInput& in) {
  const bool raw = in.takeBool();
  test::Matrix matrix;
  for (float& value : matrix) {
    const uint32_t bits = static_cast<uint32_t>(in.takeInt32());
    const uint32_t fraction = (bits & 0x80600000u) | (125u + (bits >> 29 & 3u)) << 23;  // 0.25 up to 4
    const uint32_t chosen = raw ? bits : fraction + (bits & 7u) - 4u;
    std::memcpy(&value, &chosen, sizeof value);
  }
  return matrix;
}

bool is420(Layout l) { return l == Layout::Yuv420Planar || l == Layout::Rgb; }

// Load and store units, bytes per pixel on each side.
Units unitsOf(const Member& m) {
  switch (m.layout) {
    case Layout::Yuv444: return {2 * m.sampleBytes, m.sampleBytes, 2 * m.pixelBytes, m.pixelBytes};
    case Layout::Rgb: return {2 * m.pixelBytes, m.pixelBytes, 2 * m.sampleBytes, m.sampleBytes};
    default: return {2 * m.sampleBytes, m.sampleBytes, 2, 1};
  }
}
int64_t sourceRows(const Member& m, int64_t h) { return m.layout == Layout::Rgb ? h : is420(m.layout) ? h + h / 2 : 3 * h; }
int64_t destinationRows(const Member& m, int64_t h) {
  return m.layout == Layout::Rgb ? h + h / 2 : m.layout == Layout::Yuv444 ? h : 3 * h;
}

// The kernels' offset of pixel (x, y): 32-bit row product, 64-bit column term.
int64_t offsetOf(int32_t x, int32_t y, int32_t pitch, int64_t columnBytes) {
  return int64_t{wrap32(int64_t{y} * pitch)} + int64_t{x} * columnBytes;
}

void modelThread(AccessModel& model, const Member& m, const Units& u, const uint8_t* src, const uint8_t* dst,
                 const Geometry& g, int32_t x, int32_t y) {
  const int64_t chromaSrc = wrap32(int64_t{wrap32(int64_t{g.height} - y / 2)} * g.srcPitch);
  if (m.layout == Layout::Rgb) {
    const int64_t source = offsetOf(x, y, g.srcPitch, m.pixelBytes);
    model.load(AccessModel::at(src, source), u.load);
    model.load(AccessModel::at(src, source + g.srcPitch), u.load);
    const int64_t target = offsetOf(x, y, g.dstPitch, m.sampleBytes);
    const int64_t chromaDst = wrap32(int64_t{wrap32(int64_t{g.height} - y / 2)} * g.dstPitch);
    model.store(AccessModel::at(dst, target), u.store);
    model.store(AccessModel::at(dst, target + g.dstPitch), u.store);
    model.store(AccessModel::at(dst, chromaDst + target), u.store);
    return;
  }
  if (is420(m.layout)) {
    const int64_t column = wrap32(int64_t{x} * m.sampleBytes), row = wrap32(int64_t{y} * g.srcPitch);
    model.load(AccessModel::at(src, row + column), u.load);
    model.load(AccessModel::at(src, row + column + g.srcPitch), u.load);
    model.load(AccessModel::at(src, chromaSrc + row + column), u.load);
  } else {
    const int32_t plane = wrap32(int64_t{g.srcPitch} * g.height);
    const int64_t luma = offsetOf(x, y, g.srcPitch, m.sampleBytes);
    model.load(AccessModel::at(src, luma), u.load);
    model.load(AccessModel::at(src, luma + plane), u.load);
    model.load(AccessModel::at(src, luma + wrap32(int64_t{plane} + plane)), u.load);
  }
  if (m.layout == Layout::Yuv444) {
    model.store(AccessModel::at(dst, offsetOf(x, y, g.dstPitch, m.pixelBytes)), u.store);
    return;
  }
  const int64_t stride = wrap32(int64_t{g.height} * g.dstPitch);
  const int64_t target = offsetOf(x, y, g.dstPitch, 1);
  for (int64_t row = 0; row < (is420(m.layout) ? 2 : 1); ++row)
    for (int64_t k = 0; k < 3; ++k) model.store(AccessModel::at(dst, k * stride + target + row * g.dstPitch), u.store);
}

void runCase(const uint8_t* data, size_t size) {
  useFuzzWorkers();
  FuzzInput in(data, size);
  const Break broken = takeBreak(in);
  const Member m = takeMember(in);
  const Units units = unitsOf(m);
  const test::Matrix matrix = takeMatrix(in);
  Geometry g = takeGeometry(in, units, 160, 96);
  const int32_t validHeight = g.height;
  const dim3 block = takeBlock(in);
  breakPrecondition(broken, in, units, g, 0);

  ExactBlock src(in.samples(g.srcOffset + g.srcAllocationPitch * sourceRows(m, validHeight)));
  DeviceBuffer dst(g.dstOffset + g.dstAllocationPitch * destinationRows(m, validHeight));
  const uint8_t* s = src.data() + g.srcOffset;
  uint8_t* d = dst.data() + g.dstOffset;
  cudaGetLastError();
  const char* symbol = m.layout == Layout::Rgb ? "matRgb2Yuv" : "matYuv2Rgb";
  check(cudaMemcpyToSymbol(cpurtFindSymbol(symbol), matrix.data(), sizeof matrix, 0, cudaMemcpyHostToDevice) == cudaSuccess,
        "matrix upload");
  const int32_t threadRows = is420(m.layout) ? g.height / 2 : g.height;
  const dim3 grid = coveringGrid(g.width / 2, threadRows, block);
  int32_t srcPitch = g.srcPitch, dstPitch = g.dstPitch, width = g.width, height = g.height;
  void* args[] = {&s, &srcPitch, &d, &dstPitch, &width, &height};
  const cudaError_t launched = cudaLaunchKernel(cpurtFindKernel(m.name), grid, block, args, 0, nullptr);
  const bool accepted = launchAccepted(grid, block);
  check(launched == (accepted ? cudaSuccess : cudaErrorInvalidConfiguration), "launch status");
  cudaGetLastError();

  AccessModel model(src.region(), {reinterpret_cast<std::uintptr_t>(dst.data() - DeviceBuffer::kGuard),
                                   dst.size() + 2 * DeviceBuffer::kGuard});
  const int32_t rows = is420(m.layout) ? 2 : 1;
  const long long threadsX = static_cast<long long>(grid.x) * block.x;
  const long long threadsY = static_cast<long long>(grid.y) * block.y;
  if (accepted)
    for (long long ty = 0; ty < threadsY && ty * rows + rows - 1 < g.height; ++ty)
      for (long long tx = 0; tx < threadsX && 2 * tx + 1 < g.width; ++tx)
        modelThread(model, m, units, s, d, g, static_cast<int32_t>(2 * tx), static_cast<int32_t>(ty * rows));
  model.checkSynchronisation(cudaDeviceSynchronize());
  cudaDeviceReset();  // a fault is sticky; the buffers are read below
  cudaGetLastError();
  model.checkUnwrittenBytes(0, src.content(), src.download());
  const std::vector<uint8_t> after = dst.downloadAll();
  if (broken != Break::None) return model.checkUnwrittenBytes(1, DeviceBuffer::withGuards(dst.untouched()), after);

  check(!model.faults(), "a valid case has bad accesses");
  const std::vector<uint8_t> expected =
      expectedDestination(src, g.srcOffset, dst, g.dstOffset, [&](const auto& source, auto& destination) {
        if (m.yuvToRgb)
          test::referenceConvertYuvToRgb(*m.yuvToRgb, matrix, source, g.srcPitch, destination, g.dstPitch, g.width,
                                         g.height);
        else
          test::referenceConvertRgbToYuv(matrix, source, g.srcPitch, destination, g.dstPitch, g.width, g.height);
      });
  check(after == expected, "pixels differ from the reference, or a guard byte changed");
}

}  // namespace
}  // namespace plimvard::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runCase(data, size);
  return 0;
}
