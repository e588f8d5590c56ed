// CudaResizeNV12Batch with sizes, pitches, offsets, batch count and samples
// chosen by the fuzzer, valid or with one precondition broken. Valid cases
// must match the plain nearest-neighbour model exactly; every case must leave
// the source and every byte of the destination allocation (guard zones
// included) that no admitted store covers untouched, report what went wrong,
// and destroy every texture view it created.
#include <cuda_runtime.h>

#include <algorithm>

#include "cpurt/testing.h"
#include "fuzz/support/access_model.h"
#include "fuzz/support/exact_block.h"
#include "fuzz/support/expected_destination.h"
#include "fuzz/support/launch_limits.h"
#include "fuzz/support/preconditions.h"
#include "plimvard.h"
#include "tests/support/device_buffer.h"
#include "tests/support/resize_reference.h"

namespace plimvard::fuzz {
namespace {

using test::DeviceBuffer;

struct Call {
  test::Geometry g;
  int64_t srcOffset, dstOffset;
  int64_t srcBytes, dstBytes;  // allocated past the offsets
};

// A valid call: source and destination pitches and pointers aligned as the
// texture views (32 bytes) and the 2-byte stores need.
Call takeCall(FuzzInput& in) {
  Call c{};
  test::Geometry& g = c.g;
  g.srcWidth = static_cast<int32_t>(in.take(2, 96));  // a chroma view needs a whole pair
  g.srcHeight = static_cast<int32_t>(in.take(1, 64));
  g.dstWidth = static_cast<int32_t>(in.take(1, 64));
  g.dstHeight = static_cast<int32_t>(in.take(1, 48));
  g.batchCount = static_cast<int32_t>(in.take(0, 7) == 0 ? in.take(1, 40) : in.take(1, 4));
  g.srcPitch = roundUp(g.srcWidth, 32) + 32 * static_cast<int32_t>(in.take(0, 2));
  g.dstPitch = roundUp(g.dstWidth, 2) + 2 * static_cast<int32_t>(in.take(0, 8));
  c.srcOffset = 32 * in.take(0, 4);
  c.dstOffset = 2 * in.take(0, 8);
  c.srcBytes = static_cast<int64_t>(g.srcFrameBytes()) * g.batchCount;
  c.dstBytes = static_cast<int64_t>(g.dstFrameBytes()) * g.batchCount;
  return c;
}

void breakCall(Break b, FuzzInput& in, Call& c) {
  test::Geometry& g = c.g;
  int32_t* sizes[] = {&g.srcWidth, &g.srcHeight, &g.dstWidth, &g.dstHeight, &g.batchCount};
  switch (b) {
    case Break::None: return;
    case Break::MisalignedSource: c.srcOffset += in.take(1, 31); return;
    case Break::MisalignedSourcePitch: g.srcPitch += static_cast<int32_t>(in.take(1, 31)); return;
    case Break::MisalignedDestination: c.dstOffset += 1; return;
    case Break::MisalignedDestinationPitch: g.dstPitch += 1; return;
    case Break::NegativeSize: *sizes[in.take(0, 4)] = static_cast<int32_t>(in.take(INT32_MIN, 0)); return;
    case Break::HugeSize:
      switch (in.take(0, 3)) {
        case 0: g.dstWidth = static_cast<int32_t>(in.take(g.dstWidth + 1, 320)); return;
        case 1: g.dstHeight = static_cast<int32_t>(in.take(g.dstHeight + 1, 96)); return;
        case 2: g.batchCount = static_cast<int32_t>(in.take(g.batchCount + 1, 48)); return;
        default: g.srcHeight = static_cast<int32_t>(in.take(g.srcHeight + 1, INT32_MAX)); return;
      }
    case Break::ShortPitch:
      g.dstPitch = 2 * static_cast<int32_t>(in.take(0, (g.dstWidth - 1) / 2));
      c.dstBytes = static_cast<int64_t>(g.dstFrameBytes()) * g.batchCount;
      return;
    case Break::WrappingPitch:
      g.dstPitch = static_cast<int32_t>(
          in.take(std::min<int64_t>((int64_t{1} << 31) / std::max(1, g.dstHeight + g.dstHeight / 2), INT32_MAX),
                  INT32_MAX) & ~int64_t{1});
      return;
  }
}

// Every store of every thread that passes the bound test, in every frame.
void modelStores(AccessModel& model, const test::Geometry& g, const uint8_t* dst) {
  const int64_t frameBytes = wrap32(int64_t{wrap32(int64_t{3} * g.dstHeight) / 2} * g.dstPitch);
  for (int64_t b = 0; b < g.batchCount; ++b)
    for (int32_t ty = 0; 2 * int64_t{ty} + 1 < g.dstHeight; ++ty)
      for (int32_t tx = 0; 2 * int64_t{tx} + 1 < g.dstWidth; ++tx) {
        const int64_t luma = int64_t{wrap32(int64_t{2 * ty} * g.dstPitch)} + 2 * tx;
        const int64_t frame = b * frameBytes;
        model.store(AccessModel::at(dst, frame + luma), 2);
        model.store(AccessModel::at(dst, frame + luma + g.dstPitch), 2);
        model.store(AccessModel::at(dst, frame + luma + wrap32(int64_t{wrap32(int64_t{g.dstHeight} - ty)} * g.dstPitch)), 2);
      }
}

void runCase(const uint8_t* data, size_t size) {
  useFuzzWorkers();
  FuzzInput in(data, size);
  const Break broken = takeBreak(in);
  Call c = takeCall(in);
  breakCall(broken, in, c);
  const test::Geometry& g = c.g;

  ExactBlock src(in.samples(c.srcOffset + c.srcBytes));
  DeviceBuffer dst(c.dstOffset + c.dstBytes);
  const uint8_t* s = src.data() + c.srcOffset;
  uint8_t* d = dst.data() + c.dstOffset;
  cudaGetLastError();
  cpurtObjectCounts before;
  cpurtGetObjectCounts(&before);
  CudaResizeNV12Batch(s, g.srcPitch, g.srcWidth, g.srcHeight, d, g.dstPitch, g.dstWidth, g.dstHeight, g.batchCount);
  const cudaError_t status = cudaGetLastError();
  cpurtObjectCounts after;
  cpurtGetObjectCounts(&after);
  check(after.textures == before.textures, "a texture view outlived the call");
  check(broken != Break::None || status == cudaSuccess, "a valid resize left an error");

  AccessModel model(src.region(), {reinterpret_cast<std::uintptr_t>(dst.data() - DeviceBuffer::kGuard),
                                   dst.size() + 2 * DeviceBuffer::kGuard});
  // Any error of the call means that no kernel ran: a view was refused, or the launch.
  if (status == cudaSuccess) {
    modelStores(model, g, d);
    if (broken != Break::None) model.mayLoadOutside();
  }
  model.checkSynchronisation(cudaDeviceSynchronize());
  cudaDeviceReset();  // a fault is sticky; the buffers are read below
  cudaGetLastError();
  model.checkUnwrittenBytes(0, src.content(), src.download());
  const std::vector<uint8_t> written = dst.downloadAll();
  if (broken != Break::None) return model.checkUnwrittenBytes(1, DeviceBuffer::withGuards(dst.untouched()), written);

  check(!model.faults(), "a valid case has bad accesses");
  const std::vector<uint8_t> expected =
      expectedDestination(src, c.srcOffset, dst, c.dstOffset, [&](const auto& stack, auto& frames) {
        frames = test::referenceResize(g, stack, frames);
      });
  check(written == expected, "frames differ from the reference, or a guard byte changed");
}

}  // namespace
}  // namespace plimvard::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runCase(data, size);
  return 0;
}
