// Valid cases or cases with one precondition broken. Checked: the launch
// status, the fault the runtime reports, and no byte of the source changed;
// in valid cases no fault and the whole destination allocation (guard zones
// included) equal to the member's plain reference, otherwise no byte of it
// changed outside the stores the bound test admits.
#include "fuzz/colorspace_case.h"

#include <cuda_runtime.h>

#include <cstring>
#include <iterator>

#include "fuzz/support/access_model.h"
#include "fuzz/support/exact_block.h"
#include "fuzz/support/expected_destination.h"
#include "fuzz/support/launch_limits.h"
#include "fuzz/support/preconditions.h"
#include "plimvard.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/device_buffer.h"
#include "tests/support/reference_matrices.h"

namespace plimvard::fuzz {
namespace {

using test::ColorspaceMember;
using test::DeviceBuffer;
using test::Output;

// Mostly the named codes and their neighbours, sometimes any code.
int32_t takeCode(FuzzInput& in) {
  return in.take(0, 3) == 0 ? in.takeInt32() : static_cast<int32_t>(in.take(-2, 12));
}

// The matrix of a colour-standard code; raw bit patterns (NaNs, infinities,
// huge and tiny values); or coefficients of the size real matrices have:
// short binary fractions a few units in the last place off, so that sums land
// next to integers, where a rounding step done another way changes the
// truncated result.
test::Matrix takeMatrix(FuzzInput& in) {
  const int64_t kind = in.take(0, 2);
  if (kind == 2) return test::matrixForCode(takeCode(in));
  test::Matrix matrix;
  for (float& value : matrix) {
    const uint32_t bits = static_cast<uint32_t>(in.takeInt32());
    const uint32_t fraction = (bits & 0x80600000u) | (125u + (bits >> 29 & 3u)) << 23;  // 0.25 up to 4
    const uint32_t chosen = kind == 1 ? bits : fraction + (bits & 7u) - 4u;
    std::memcpy(&value, &chosen, sizeof value);
  }
  return matrix;
}

Units unitsOf(const ColorspaceMember& m) {
  return {m.loadUnit(), m.sourcePixelBytes(), m.storeUnit(), m.destinationPixelBytes()};
}

// The kernels' offset of pixel (x, y): 32-bit row product, 64-bit column term.
int64_t offsetOf(int32_t x, int32_t y, int32_t pitch, int64_t columnBytes) {
  return int64_t{wrap32(int64_t{y} * pitch)} + int64_t{x} * columnBytes;
}

// Feeds the model every access of the thread at block (x, y), in the
// kernel's own address arithmetic.
void modelThread(AccessModel& model, const ColorspaceMember& m, const uint8_t* src, const uint8_t* dst,
                 const Geometry& g, int32_t x, int32_t y) {
  const int64_t load = m.loadUnit(), store = m.storeUnit();
  const int64_t chromaSrc = wrap32(int64_t{wrap32(int64_t{g.height} - y / 2)} * g.srcPitch);
  if (m.toYuv()) {
    const int64_t source = offsetOf(x, y, g.srcPitch, m.sourcePixelBytes());
    model.load(AccessModel::at(src, source), load);
    model.load(AccessModel::at(src, source + g.srcPitch), load);
    const int64_t target = offsetOf(x, y, g.dstPitch, m.destinationPixelBytes());
    const int64_t chromaDst = wrap32(int64_t{wrap32(int64_t{g.height} - y / 2)} * g.dstPitch);
    model.store(AccessModel::at(dst, target), store);
    model.store(AccessModel::at(dst, target + g.dstPitch), store);
    model.store(AccessModel::at(dst, chromaDst + target), store);
    return;
  }
  if (m.sampling == test::Sampling::k420) {
    // The 4:2:0 frame's column term is 32-bit like its rows.
    const int64_t column = wrap32(int64_t{x} * m.samples.bytes), row = wrap32(int64_t{y} * g.srcPitch);
    model.load(AccessModel::at(src, row + column), load);
    model.load(AccessModel::at(src, row + column + g.srcPitch), load);
    model.load(AccessModel::at(src, chromaSrc + row + column), load);
  } else {
    const int32_t plane = wrap32(int64_t{g.srcPitch} * g.height);
    const int64_t luma = offsetOf(x, y, g.srcPitch, m.samples.bytes);
    model.load(AccessModel::at(src, luma), load);
    model.load(AccessModel::at(src, luma + plane), load);
    model.load(AccessModel::at(src, luma + wrap32(int64_t{plane} + plane)), load);
  }
  const int64_t target = offsetOf(x, y, g.dstPitch, m.destinationPixelBytes());
  const int64_t stride = wrap32(int64_t{g.height} * g.dstPitch);
  const int64_t planes = m.output == Output::kPacked ? 1 : 3;
  for (int64_t row = 0; row < m.rowsPerThread(); ++row)
    for (int64_t k = 0; k < planes; ++k) model.store(AccessModel::at(dst, k * stride + target + row * g.dstPitch), store);
}

cudaError_t verdict(dim3 grid, dim3 block) {
  return launchAccepted(grid, block) ? cudaSuccess : cudaErrorInvalidConfiguration;
}

}  // namespace

void runColorspaceCase(const uint8_t* data, size_t size, ColorspaceEntry entry) {
  useFuzzWorkers();
  FuzzInput in(data, size);
  const Break broken = takeBreak(in);
  const bool throughExport = entry == ColorspaceEntry::Export;
  const ColorspaceMember& m =
      throughExport ? test::kExportedMember
                    : test::kColorspaceMembers[in.take(0, std::size(test::kColorspaceMembers) - 1)];
  const Units units = unitsOf(m);
  const int32_t code = throughExport ? takeCode(in) : 0;
  const test::Matrix matrix = throughExport ? test::matrixForCode(code) : takeMatrix(in);
  Geometry g = takeGeometry(in, units, 160, 96);
  const int32_t validHeight = g.height;
  const dim3 block = throughExport ? dim3(32, 2) : takeBlock(in);
  // Taller frames need more grid rows than a launch may have.
  breakPrecondition(broken, in, units, g, throughExport ? 262141 : 0);

  ExactBlock src(in.samples(g.srcOffset + g.srcAllocationPitch * m.sourceRows(validHeight)));
  DeviceBuffer dst(g.dstOffset + g.dstAllocationPitch * m.destinationRows(validHeight));
  const uint8_t* s = src.data() + g.srcOffset;
  uint8_t* d = dst.data() + g.dstOffset;
  cudaGetLastError();

  dim3 grid;
  if (throughExport) {
    grid = test::exportGrid(g.width, g.height);
    CudaNv12ToColor32(s, g.srcPitch, d, g.dstPitch, g.width, g.height, code);
  } else {
    check(cudaMemcpyToSymbol(cpurtFindSymbol(m.matrixSymbol()), matrix.data(), sizeof matrix, 0,
                             cudaMemcpyHostToDevice) == cudaSuccess, "matrix upload");
    grid = coveringGrid(g.width / 2, m.threadRows(g.height), block);
    int32_t srcPitch = g.srcPitch, dstPitch = g.dstPitch, width = g.width, height = g.height;
    void* args[] = {&s, &srcPitch, &d, &dstPitch, &width, &height};
    check(cudaLaunchKernel(cpurtFindKernel(m.name), grid, block, args, 0, nullptr) == verdict(grid, block),
          "the launch returns another status than the runtime's verdict on the configuration");
  }
  const bool accepted = launchAccepted(grid, block);
  check(cudaGetLastError() == verdict(grid, block),
        "the launch status is not the runtime's verdict on the configuration");

  AccessModel model(src.region(), {reinterpret_cast<std::uintptr_t>(dst.data() - DeviceBuffer::kGuard),
                                   dst.size() + 2 * DeviceBuffer::kGuard});
  const int32_t rows = m.rowsPerThread();
  const long long threadsX = static_cast<long long>(grid.x) * block.x;
  const long long threadsY = static_cast<long long>(grid.y) * block.y;
  if (accepted)
    for (long long ty = 0; ty < threadsY && ty * rows + rows - 1 < g.height; ++ty)
      for (long long tx = 0; tx < threadsX && 2 * tx + 1 < g.width; ++tx)
        modelThread(model, m, s, d, g, static_cast<int32_t>(2 * tx), static_cast<int32_t>(ty * rows));
  model.checkSynchronisation(cudaDeviceSynchronize());
  cudaDeviceReset();  // a fault is sticky; the buffers are read below
  cudaGetLastError();
  model.checkUnwrittenBytes(0, src.content(), src.download());
  const std::vector<uint8_t> after = dst.downloadAll();
  if (broken != Break::None) return model.checkUnwrittenBytes(1, DeviceBuffer::withGuards(dst.untouched()), after);

  check(!model.faults(), "a valid case has bad accesses");
  const std::vector<uint8_t> expected =
      expectedDestination(src, g.srcOffset, dst, g.dstOffset, [&](const auto& source, auto& destination) {
        m.reference(m, matrix, source, g.srcPitch, destination, g.dstPitch, g.width, g.height);
      });
  check(after == expected, "pixels differ from the reference, or a guard byte changed");
}

}  // namespace plimvard::fuzz
