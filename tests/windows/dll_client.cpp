// A Windows program's view of Plimvard.dll: it loads the DLL by name, finds
// the exports by their plain names and converts frames through them, checking
// every byte, guard bytes included, against a plain reference written here.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plimvard.h"

namespace {

struct Exports {
  decltype(&CudaMalloc) malloc = nullptr;
  decltype(&CudaFree) free = nullptr;
  decltype(&CudaMemcpy) memcpy = nullptr;
  decltype(&CudaNv12ToColor32) nv12ToColor32 = nullptr;
};

template <class Function>
bool findExport(HMODULE dll, const char* name, Function& function) {
  // GetProcAddress returns a generic function pointer; void (*)() is the
  // neutral type to convert it through.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  if (function == nullptr) std::printf("FAIL: GetProcAddress(\"%s\") found nothing\n", name);
  return function != nullptr;
}

bool findExports(HMODULE dll, Exports& e) {
  bool found = findExport(dll, "CudaMalloc", e.malloc);
  found = findExport(dll, "CudaFree", e.free) && found;
  found = findExport(dll, "CudaMemcpy", e.memcpy) && found;
  found = findExport(dll, "CudaNv12ToColor32", e.nv12ToColor32) && found;
  return found;
}

// Device memory with guard bytes on both sides, so that a write outside the
// payload shows up in the comparison of the whole allocation.
class DeviceBuffer {
 public:
  static constexpr size_t kGuard = 256;
  static constexpr uint8_t kFill = 0xA5;

  DeviceBuffer(const Exports& e, const std::vector<uint8_t>& payload) : e_(e), all_(withGuards(payload)) {
    if (e_.malloc(reinterpret_cast<void**>(&base_), all_.size()) != PlimvardSuccess) base_ = nullptr;
    if (base_ != nullptr) e_.memcpy(base_, all_.data(), all_.size(), PlimvardMemcpyHostToDevice);
  }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer() { e_.free(base_); }

  bool allocated() const { return base_ != nullptr; }
  uint8_t* data() const { return base_ + kGuard; }
  std::vector<uint8_t> downloadAll() const {
    std::vector<uint8_t> all(all_.size());
    if (e_.memcpy(all.data(), base_, all.size(), PlimvardMemcpyDeviceToHost) != PlimvardSuccess) all.clear();
    return all;
  }
  static std::vector<uint8_t> withGuards(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> all(payload.size() + 2 * kGuard, kFill);
    std::copy(payload.begin(), payload.end(), all.begin() + kGuard);
    return all;
  }

 private:
  const Exports& e_;
  std::vector<uint8_t> all_;
  uint8_t* base_ = nullptr;
};

float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Rows R, G, B; columns Y', U', V': the published single-precision matrices.
struct Matrix {
  uint32_t bits[9];
  float at(int row, int column) const { return fromBits(bits[3 * row + column]); }
};
constexpr Matrix kBt709 = {{0x3F950A85, 0, 0x3FEAB5BD, 0x3F950A85, 0xBE5F5A23, 0xBF0B8A1D, 0x3F950A85,
                            0x400A47C4, 0}};
constexpr Matrix kBt2020 = {{0x3F959F90, 0, 0x3FDCA26F, 0x3F959F90, 0xBE44F7C5, 0xBF2AF9BA, 0x3F959F90,
                             0x400CC029, 0}};

// One 8-bit channel of a 4:2:0 pixel: rounded chroma products, the luma term
// fused onto the U product, the V product added last; clamp, then truncate.
uint8_t referenceChannel(const Matrix& m, int row, int y, int u, int v) {
  const float pu = static_cast<float>(u - 128) * m.at(row, 1);
  const float pv = static_cast<float>(v - 128) * m.at(row, 2);
  float value = pv + std::fma(static_cast<float>(y - 16), m.at(row, 0), pu);
  if (value < 0.0f)
    value = 0.0f;
  else if (value > 255.0f)
    value = 255.0f;
  return static_cast<uint8_t>(value);
}

struct Frame {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
};

// Luma and chroma from a simple hash, so that neighbouring samples differ.
Frame makeNv12(int width, int height, int pitch) {
  Frame frame{width, height, pitch, std::vector<uint8_t>(static_cast<size_t>(pitch) * (height + height / 2))};
  for (size_t i = 0; i < frame.bytes.size(); ++i) frame.bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return frame;
}

std::vector<uint8_t> referenceRgba(const Frame& src, int dstPitch, const Matrix& m, std::vector<uint8_t> dst) {
  for (int y = 0; y + 1 < src.height; y += 2)
    for (int x = 0; x + 1 < src.width; x += 2) {
      const uint8_t* chroma = &src.bytes[static_cast<size_t>(src.height + y / 2) * src.pitch + x];
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int luma = src.bytes[static_cast<size_t>(y + dy) * src.pitch + x + dx];
          uint8_t* pixel = &dst[static_cast<size_t>(y + dy) * dstPitch + 4 * (x + dx)];
          for (int row = 0; row < 3; ++row) pixel[row] = referenceChannel(m, row, luma, chroma[0], chroma[1]);
          pixel[3] = 0xFF;
        }
    }
  return dst;
}

int failures = 0;

void expectBytes(const char* what, const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  if (actual == expected) return;
  ++failures;
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
  std::printf("FAIL: %s: %zu bytes, %zu expected; first difference at byte %zu\n", what, actual.size(),
              expected.size(), first);
}

struct ConversionCase {
  const char* name;
  int width, height, srcPitch, dstPitch, colorStandard;
  const Matrix& matrix;
};

void checkConversion(const Exports& e, const ConversionCase& c) {
  const Frame src = makeNv12(c.width, c.height, c.srcPitch);
  const std::vector<uint8_t> untouched(static_cast<size_t>(c.dstPitch) * c.height, DeviceBuffer::kFill);
  DeviceBuffer deviceSrc(e, src.bytes);
  DeviceBuffer deviceDst(e, untouched);
  if (!deviceSrc.allocated() || !deviceDst.allocated()) {
    ++failures;
    std::printf("FAIL: %s: CudaMalloc failed\n", c.name);
    return;
  }
  e.nv12ToColor32(deviceSrc.data(), c.srcPitch, deviceDst.data(), c.dstPitch, c.width, c.height, c.colorStandard);
  expectBytes(c.name, deviceDst.downloadAll(),
              DeviceBuffer::withGuards(referenceRgba(src, c.dstPitch, c.matrix, untouched)));
}

// The published 2x2 block: luma 16, 235 over 128, 200 with U = 90, V = 240.
void checkWorkedExample(const Exports& e) {
  const std::vector<uint8_t> src = {16, 235, 128, 200, 90, 240};
  const std::vector<uint8_t> expected = {0xCD, 0x00, 0x00, 0xFF, 0xFF, 0xCA, 0xAC, 0xFF,
                                         0xFF, 0x4D, 0x30, 0xFF, 0xFF, 0xA1, 0x84, 0xFF};
  DeviceBuffer deviceSrc(e, src);
  DeviceBuffer deviceDst(e, std::vector<uint8_t>(16, DeviceBuffer::kFill));
  e.nv12ToColor32(deviceSrc.data(), 2, deviceDst.data(), 8, 2, 2, 1);
  expectBytes("worked example, BT.709", deviceDst.downloadAll(), DeviceBuffer::withGuards(expected));
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryW(L"Plimvard.dll");
  if (dll == nullptr) {
    std::printf("FAIL: LoadLibrary(\"Plimvard.dll\"): error %lu\n", GetLastError());
    return 1;
  }
  Exports e;
  if (!findExports(dll, e)) return 1;

  checkWorkedExample(e);
  const ConversionCase conversions[] = {
      {"BT.709, 64 x 4, pitch slack", 64, 4, 80, 272, 1, kBt709},
      {"BT.2020 code 9, odd 37 x 7", 37, 7, 38, 152, 9, kBt2020},
      {"unknown code 0 is BT.709, 66 x 6", 66, 6, 66, 264, 0, kBt709},
  };
  for (const ConversionCase& c : conversions) checkConversion(e, c);

  if (!FreeLibrary(dll)) {
    ++failures;
    std::printf("FAIL: FreeLibrary: error %lu\n", GetLastError());
  }
  std::printf("%s\n", failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
