// A Windows program's view of Plimvard.dll: it loads the DLL by name, finds
// the exports by their plain names, converts frames and resizes batches
// through them, and checks every byte, guard bytes included, against plain
// references.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plimvard.h"
#include "tests/support/byte_difference.h"
#include "tests/support/reference_matrices.h"
#include "tests/support/resize_reference.h"

namespace {

int failures = 0;

void fail(const char* what, const char* why) {
  ++failures;
  std::printf("FAIL: %s: %s\n", what, why);
}

struct Exports {
  decltype(&CudaMalloc) malloc = nullptr;
  decltype(&CudaFree) free = nullptr;
  decltype(&CudaMemcpy) memcpy = nullptr;
  decltype(&CudaNv12ToColor32) nv12ToColor32 = nullptr;
  decltype(&CudaResizeNV12Batch) resizeNV12Batch = nullptr;
};

template <class Function>
bool findExport(HMODULE dll, const char* name, Function& function) {
  // GetProcAddress hands out a generic function pointer; void (*)() is the
  // neutral type to convert it through.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  if (function == nullptr) fail(name, "GetProcAddress found no such export");
  return function != nullptr;
}

bool findExports(HMODULE dll, Exports& e) {
  bool found = findExport(dll, "CudaMalloc", e.malloc);
  found = findExport(dll, "CudaFree", e.free) && found;
  found = findExport(dll, "CudaMemcpy", e.memcpy) && found;
  found = findExport(dll, "CudaNv12ToColor32", e.nv12ToColor32) && found;
  found = findExport(dll, "CudaResizeNV12Batch", e.resizeNV12Batch) && found;
  return found;
}

// Device memory through the exports, with guard bytes on both sides, so that
// a write outside the payload shows up in the comparison of the whole block.
class DeviceBuffer {
 public:
  static constexpr size_t kGuard = 256;  // keeps the payload 256-byte aligned
  static constexpr uint8_t kFill = 0xA5;
  static constexpr size_t kLargestPayload = size_t{1} << 28;

  DeviceBuffer(const Exports& e, const std::vector<uint8_t>& payload) : e_(e) {
    const std::vector<uint8_t> all = withGuards(payload);
    size_ = all.size();
    if (size_ == 0 || e_.malloc(reinterpret_cast<void**>(&base_), size_) != PlimvardSuccess) {
      base_ = nullptr;
      return;
    }
    ready_ = e_.memcpy(base_, all.data(), size_, PlimvardMemcpyHostToDevice) == PlimvardSuccess;
  }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer() { e_.free(base_); }

  bool ready() const { return ready_; }
  uint8_t* data() const { return base_ + kGuard; }
  std::vector<uint8_t> downloadAll() const {
    std::vector<uint8_t> all(size_);
    if (e_.memcpy(all.data(), base_, size_, PlimvardMemcpyDeviceToHost) != PlimvardSuccess) all.clear();
    return all;
  }
  static std::vector<uint8_t> withGuards(const std::vector<uint8_t>& payload) {
    // Test frames are small; the bound also spares GCC 12 from imagining
    // sizes that wrap around.
    if (payload.size() > kLargestPayload) return {};
    std::vector<uint8_t> all(payload.size() + 2 * kGuard, kFill);
    std::copy(payload.begin(), payload.end(), all.begin() + kGuard);
    return all;
  }

 private:
  const Exports& e_;
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
  bool ready_ = false;
};

using plimvard::test::Layout;

// Runs `call` on a device copy of `src` into a device block that starts as
// `untouched`, and compares the block, guards included, with `expected`;
// `layout` is the payload's, for naming a differing byte.
template <class Call>
void expectDeviceResult(const Exports& e, const char* what, const std::vector<uint8_t>& src,
                        const std::vector<uint8_t>& untouched, const std::vector<uint8_t>& expected,
                        const Layout& layout, Call call) {
  DeviceBuffer deviceSrc(e, src);
  DeviceBuffer deviceDst(e, untouched);
  if (!deviceSrc.ready() || !deviceDst.ready()) return fail(what, "CudaMalloc or CudaMemcpy failed");
  call(deviceSrc.data(), deviceDst.data());
  const std::string difference = plimvard::test::byteDifference(
      deviceDst.downloadAll(), DeviceBuffer::withGuards(expected), layout.guarded(DeviceBuffer::kGuard));
  if (!difference.empty()) fail(what, difference.c_str());
}

std::vector<uint8_t> hashedBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 13);
  return bytes;
}

// ---- Conversion -------------------------------------------------------------

using plimvard::test::Matrix;
const Matrix kBt709 = plimvard::test::bt709();
const Matrix kBt2020 = plimvard::test::bt2020();

// One 8-bit channel: rounded chroma products; the luma term fused onto the U
// product, here exactly in double precision (an integer times a float plus a
// float of these sizes needs fewer than 53 bits) and then rounded once; the V
// product added; clamp, truncate.
uint8_t referenceChannel(const Matrix& m, int row, int y, int u, int v) {
  const float pu = static_cast<float>(u - 128) * m[3 * row + 1];
  const float pv = static_cast<float>(v - 128) * m[3 * row + 2];
  const float fused = static_cast<float>(static_cast<double>(y - 16) * m[3 * row] + pu);
  float value = pv + fused;
  if (value < 0.0f)
    value = 0.0f;
  else if (value > 255.0f)
    value = 255.0f;
  return static_cast<uint8_t>(value);
}

// `dst` holds what the destination held before; only whole 2x2 blocks are written.
std::vector<uint8_t> referenceRgba(const std::vector<uint8_t>& src, int pitch, int width, int height, int dstPitch,
                                   const Matrix& m, std::vector<uint8_t> dst) {
  for (int y = 0; y + 1 < height; y += 2)
    for (int x = 0; x + 1 < width; x += 2) {
      const uint8_t* chroma = &src[static_cast<size_t>(height + y / 2) * pitch + x];
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int luma = src[static_cast<size_t>(y + dy) * pitch + x + dx];
          uint8_t* pixel = &dst[static_cast<size_t>(y + dy) * dstPitch + 4 * (x + dx)];
          for (int row = 0; row < 3; ++row) pixel[row] = referenceChannel(m, row, luma, chroma[0], chroma[1]);
          pixel[3] = 0xFF;
        }
    }
  return dst;
}

struct ConversionCase {
  const char* name;
  int width, height, srcPitch, dstPitch, colorStandard;
  const Matrix& matrix;
};

void checkConversion(const Exports& e, const ConversionCase& c, const std::vector<uint8_t>& src) {
  const std::vector<uint8_t> untouched(static_cast<size_t>(c.dstPitch) * c.height, DeviceBuffer::kFill);
  expectDeviceResult(e, c.name, src, untouched,
                     referenceRgba(src, c.srcPitch, c.width, c.height, c.dstPitch, c.matrix, untouched),
                     plimvard::test::packedPixels(c.width, c.height, size_t(c.dstPitch), 4),
                     [&](const uint8_t* s, uint8_t* d) {
                       e.nv12ToColor32(s, c.srcPitch, d, c.dstPitch, c.width, c.height, c.colorStandard);
                     });
}

// Four 2x2 blocks of one luma value each, with chroma where a multiply-add
// that rounds twice gives a G one code value off (G = 73, 106, 152, 193).
std::vector<uint8_t> fusedStepSamples() {
  const uint8_t luma[4] = {45, 84, 125, 131};
  const uint8_t chroma[4][2] = {{56, 83}, {80, 98}, {28, 122}, {17, 64}};
  std::vector<uint8_t> frame(8 * 3);
  for (int block = 0; block < 4; ++block) {
    for (int i = 0; i < 2; ++i) frame[2 * block + i] = frame[8 + 2 * block + i] = luma[block];
    frame[16 + 2 * block] = chroma[block][0];
    frame[16 + 2 * block + 1] = chroma[block][1];
  }
  return frame;
}

void checkConversions(const Exports& e) {
  // The published 2x2 block: luma 16, 235 over 128, 200 with U = 90, V = 240.
  expectDeviceResult(e, "conversion, published BT.709 block", {16, 235, 128, 200, 90, 240},
                     std::vector<uint8_t>(16, DeviceBuffer::kFill),
                     {0xCD, 0x00, 0x00, 0xFF, 0xFF, 0xCA, 0xAC, 0xFF, 0xFF, 0x4D, 0x30, 0xFF, 0xFF, 0xA1, 0x84, 0xFF},
                     plimvard::test::packedPixels(2, 2, 8, 4), [&](const uint8_t* s, uint8_t* d) { e.nv12ToColor32(s, 2, d, 8, 2, 2, 1); });

  checkConversion(e, {"conversion, fused luma step", 8, 2, 8, 32, 1, kBt709}, fusedStepSamples());
  const ConversionCase cases[] = {
      {"conversion, BT.709, 64 x 4 with pitch slack", 64, 4, 80, 272, 1, kBt709},
      {"conversion, BT.2020 (code 9), odd 37 x 7", 37, 7, 38, 152, 9, kBt2020},
      {"conversion, unknown code 0 as BT.709, 66 x 6", 66, 6, 66, 264, 0, kBt709},
  };
  for (const ConversionCase& c : cases)
    checkConversion(e, c, hashedBytes(static_cast<size_t>(c.srcPitch) * (c.height + c.height / 2), c.width));
}

// ---- Batch resize -----------------------------------------------------------

using plimvard::test::Geometry;

struct ResizeCase {
  const char* name;
  Geometry g;
};

void resizeThroughExport(const Exports& e, const Geometry& g, const uint8_t* src, uint8_t* dst) {
  e.resizeNV12Batch(src, g.srcPitch, g.srcWidth, g.srcHeight, dst, g.dstPitch, g.dstWidth, g.dstHeight, g.batchCount);
}

void checkResizes(const Exports& e) {
  // The published example: two 4 x 4 frames reduced to 2 x 2.
  const Geometry published{4, 4, 32, 2, 2, 2, 2};
  std::vector<uint8_t> stack(2 * 6 * 32, 0);
  for (int b = 0; b < 2; ++b)
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 4; ++column)
        stack[(6 * b + row) * 32 + column] =
            static_cast<uint8_t>(16 * b + (row < 4 ? 4 * row : 100 + 4 * (row - 4)) + column);
  expectDeviceResult(e, "resize, published two-frame reduction", stack, std::vector<uint8_t>(12, DeviceBuffer::kFill),
                     {0, 2, 8, 10, 100, 101, 16, 18, 24, 26, 116, 117}, plimvard::test::nv12Frames(2, 2, 2),
                     [&](const uint8_t* s, uint8_t* d) { resizeThroughExport(e, published, s, d); });

  const ResizeCase cases[] = {
      {"resize, 3 frames 64 x 36 to 40 x 22", {64, 36, 64, 40, 22, 48, 3}},
      {"resize, 2 frames 50 x 30 enlarged to odd 101 x 61", {50, 30, 64, 101, 61, 104, 2}},
      {"resize, 40 frames 16 x 8 to 6 x 4, more frames than grid slices", {16, 8, 32, 6, 4, 6, 40}},
      {"resize, 32 x 32 to 134 x 134, single-precision rounding decides column and row 67",
       {32, 32, 32, 134, 134, 134, 1}},
  };
  for (const ResizeCase& c : cases) {
    const std::vector<uint8_t> src = hashedBytes(c.g.srcFrameBytes() * c.g.frames(), c.g.dstWidth);
    const std::vector<uint8_t> untouched(c.g.dstFrameBytes() * c.g.frames(), DeviceBuffer::kFill);
    expectDeviceResult(e, c.name, src, untouched, plimvard::test::referenceResize(c.g, src, untouched),
                       plimvard::test::nv12Frames(c.g.dstWidth, c.g.dstHeight, size_t(c.g.dstPitch)),
                       [&](const uint8_t* s, uint8_t* d) { resizeThroughExport(e, c.g, s, d); });
  }
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryW(L"Plimvard.dll");
  if (dll == nullptr) {
    std::printf("FAIL: LoadLibrary(\"Plimvard.dll\"): error %lu\n", GetLastError());
    return 1;
  }
  Exports e;
  if (findExports(dll, e)) {
    checkConversions(e);
    checkResizes(e);
  }
  if (!FreeLibrary(dll)) fail("FreeLibrary", "the DLL did not unload");
  std::printf("%s\n", failures == 0 ? "every check passed" : "some checks failed");
  return failures == 0 ? 0 : 1;
}
