/*
 * Turns fuzz bytes into one 4:2:0 to packed-pixel launch, then checks its status, the memory it
 * touches and the pixels it writes. The bytes pick a valid geometry, and at most one precondition
 * is spoiled before the buffers are allocated. The launch goes through the exported function or
 * straight to a kernel, and an access model then walks the same grid on the host to predict the
 * loads and stores. A case with nothing spoiled must also match the reference conversion byte for
 * byte.
 */
#include "fuzz/yuv_to_rgb_case.h"

#include <cuda_runtime.h>

#include <cstring>

#include "fuzz/support/access_model.h"
#include "fuzz/support/exact_block.h"
#include "fuzz/support/expected_destination.h"
#include "fuzz/support/launch_limits.h"
#include "fuzz/support/preconditions.h"
#include "fuzz/support/reference_matrices.h"
#include "plimvard.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"

namespace plimvard::fuzz {
namespace {

using test::DeviceBuffer;

// The two formats must describe the kernel called `name`: the alignment units, the access model
// and the reference conversion all derive from them.
struct Member {
  const char* name;
  test::SampleFormat samples;
  test::PixelFormat pixels;
};
// The first is the member CudaNv12ToColor32 launches.
const Member kMembers[] = {
    {"YuvToRgbKernel<uchar2, RGBA32, uint2>", test::k8Bit, {4, false}},
    {"YuvToRgbKernel<uchar2, BGRA32, uint2>", test::k8Bit, {4, true}},
    {"YuvToRgbKernel<uchar2, RGBA64, ulonglong2>", test::k8Bit, {8, false}},
    {"YuvToRgbKernel<uchar2, BGRA64, ulonglong2>", test::k8Bit, {8, true}},
    {"YuvToRgbKernel<ushort2, RGBA32, uint2>", test::k16Bit, {4, false}},
    {"YuvToRgbKernel<ushort2, BGRA32, uint2>", test::k16Bit, {4, true}},
    {"YuvToRgbKernel<ushort2, RGBA64, ulonglong2>", test::k16Bit, {8, false}},
    {"YuvToRgbKernel<ushort2, BGRA64, ulonglong2>", test::k16Bit, {8, true}},
};

// Feeds the model every access of every thread that passes the bound test,
// in the kernel's 32-bit address arithmetic.
void modelRun(AccessModel& model, const Member& m, const uint8_t* src, const uint8_t* dst, const Geometry& g,
              dim3 grid, dim3 block) {
  const int32_t s = m.samples.bytes, p = m.pixels.bytes;
  const long long threadsX = static_cast<long long>(grid.x) * block.x;
  const long long threadsY = static_cast<long long>(grid.y) * block.y;
  // An odd last row or column is skipped: height 5 admits ty 0 and 1, since 2 * 2 + 1 is not below
  // 5. A zero or negative size admits no thread.
  for (long long ty = 0; ty < threadsY && 2 * ty + 1 < g.height; ++ty)
    for (long long tx = 0; tx < threadsX && 2 * tx + 1 < g.width; ++tx) {
      const int32_t x = static_cast<int32_t>(2 * tx), y = static_cast<int32_t>(2 * ty);
      const int64_t column = wrap32(int64_t{x} * s);
      const int64_t row = wrap32(int64_t{y} * g.srcPitch);
      // Adding `row` later turns height - y / 2 into height + y / 2. With height 4, y 2 and pitch
      // 64, 192 + 128 = 320, which is row 5, the second chroma row.
      const int64_t chromaRow = wrap32(int64_t{wrap32(int64_t{g.height} - y / 2)} * g.srcPitch);
      model.load(AccessModel::at(src, row + column), 2 * s);
      model.load(AccessModel::at(src, row + column + g.srcPitch), 2 * s);
      model.load(AccessModel::at(src, chromaRow + row + column), 2 * s);
      // The row offset wraps once at ty * dstPitch and again when doubled; the column offset is
      // added in 64 bits, unwrapped.
      const int64_t target = int64_t{wrap32(2 * int64_t{wrap32(ty * g.dstPitch)})} + int64_t{x} * p;
      model.store(AccessModel::at(dst, target), 2 * p);
      model.store(AccessModel::at(dst, target + g.dstPitch), 2 * p);
    }
}

}  // namespace

void runYuvToRgbCase(const uint8_t* data, size_t size, YuvToRgbEntry entry) {
  useFuzzWorkers();
  FuzzInput in(data, size);
  const Break broken = takeBreak(in);
  const bool throughExport = entry == YuvToRgbEntry::Export;
  // The upper bound is the last index of kMembers and must grow with the table.
  const Member& m = kMembers[throughExport ? 0 : in.take(0, 7)];
  const Units units{2 * m.samples.bytes, m.samples.bytes, 2 * m.pixels.bytes, m.pixels.bytes};

  int32_t code = 0;
  test::Matrix matrix{};
  if (throughExport || in.takeBool()) {
    // Mostly codes in and around the named range, sometimes any 32-bit value, to reach the BT.709
    // fallback too.
    code = in.take(0, 3) == 0 ? in.takeInt32() : static_cast<int32_t>(in.take(-2, 12));
    matrix = referenceMatrix(code);
  } else {
    for (float& value : matrix) {
      const int32_t bits = in.takeInt32();
      // Raw bits, so NaNs, infinities and denormals reach the kernel as well.
      std::memcpy(&value, &bits, sizeof value);
    }
  }
  Geometry g = takeGeometry(in, units, 160, 96);
  // Saved before the height can be spoiled, because the buffers keep the size of the valid frame.
  const int32_t validHeight = g.height;
  const dim3 block = throughExport ? dim3(32, 2) : takeBlock(in);
  // 262141 is the first height the export's grid cannot hold: (262141 + 3) / 4 = 65536, one above
  // the limit of 65535.
  breakPrecondition(broken, in, units, g, throughExport ? 262141 : 0);

  ExactBlock src(in.samples(g.srcOffset + int64_t{g.srcAllocationPitch} * (validHeight + validHeight / 2)));
  DeviceBuffer dst(g.dstOffset + int64_t{g.dstAllocationPitch} * validHeight);
  const uint8_t* s = src.data() + g.srcOffset;
  uint8_t* d = dst.data() + g.dstOffset;
  // Clears any earlier error, so the status read after the launch belongs to this case.
  cudaGetLastError();

  dim3 grid;
  if (throughExport) {
    // Repeats the export's own wrapping grid arithmetic, since the function returns nothing to
    // compare with; a negative quotient becomes a huge dimension, which is refused.
    grid = dim3(static_cast<uint32_t>(wrap32(int64_t{g.width} + 63) / 64),
                static_cast<uint32_t>(wrap32(int64_t{g.height} + 3) / 4));
    CudaNv12ToColor32(s, g.srcPitch, d, g.dstPitch, g.width, g.height, code);
  } else {
    check(cudaMemcpyToSymbol(cpurtFindSymbol("matYuv2Rgb"), matrix.data(), sizeof matrix, 0, cudaMemcpyHostToDevice) ==
              cudaSuccess, "matrix upload");
    // Sizes of zero or less still get one block each way, so the kernel's own bound test has to
    // reject them.
    grid = coveringGrid(g.width / 2, g.height / 2, block);
    int32_t srcPitch = g.srcPitch, dstPitch = g.dstPitch, width = g.width, height = g.height;
    void* args[] = {&s, &srcPitch, &d, &dstPitch, &width, &height};
    cudaLaunchKernel(cpurtFindKernel(m.name), grid, block, args, 0, nullptr);
  }
  const bool accepted = launchAccepted(grid, block);
  check(cudaGetLastError() == (accepted ? cudaSuccess : cudaErrorInvalidConfiguration),
        "the launch status is not the runtime's verdict on the configuration");

  // Region 0 is the source and region 1 the destination with both guards, the numbers the checks
  // below use.
  AccessModel model(src.region(), {reinterpret_cast<std::uintptr_t>(dst.data() - DeviceBuffer::kGuard),
                                   dst.size() + 2 * DeviceBuffer::kGuard});
  // A refused launch runs no thread, so the model must record no access.
  if (accepted) modelRun(model, m, s, d, g, grid, block);
  // Must precede the reset, which would discard the fault this status reports.
  model.checkSynchronisation(cudaDeviceSynchronize());
  cudaDeviceReset();  // a fault is sticky; the buffers are read below
  cudaGetLastError();
  model.checkUnwrittenBytes(0, src.content(), src.download());

  const std::vector<uint8_t> after = dst.downloadAll();
  // A spoiled case has no defined picture, so only the bytes the model saw no store to are
  // compared.
  if (broken != Break::None) {
    model.checkUnwrittenBytes(1, DeviceBuffer::withGuards(dst.untouched()), after);
    return;
  }
  check(!model.faults(), "a valid case has bad accesses");
  const std::vector<uint8_t> expected =
      expectedDestination(src, g.srcOffset, dst, g.dstOffset, [&](const auto& frame, auto& image) {
        test::referenceConvert420(matrix, m.samples, m.pixels, frame, g.srcPitch, image, g.dstPitch, g.width,
                                  g.height);
      });
  check(after == expected, "pixels differ from the reference, or a guard byte changed");
}

}  // namespace plimvard::fuzz
