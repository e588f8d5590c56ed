// Every kernel of the colour-space module, one row each: the suites, the fuzz
// targets, the benchmark and the CUDA build check (which reads the rows of
// this file) all take their members from here, and a test holds the table
// and the module's registry to the same names. A new member is one row here
// next to its kernel.
#ifndef PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_TABLE_H
#define PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_TABLE_H

#include <cuda_runtime.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/colorspace_member.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/rgb_to_yuv_reference.h"
#include "tests/support/yuv_to_rgb_reference.h"

namespace plimvard::test {

// The references, in the one signature rows name.
inline void modelNv12(const ColorspaceMember& m, const Matrix& matrix, const std::vector<uint8_t>& src, int srcPitch,
                      std::vector<uint8_t>& dst, int dstPitch, int width, int height) {
  referenceConvert420(matrix, m.samples, m.pixels, src, srcPitch, dst, dstPitch, width, height);
}
inline void modelRgbToYuv(const ColorspaceMember&, const Matrix& matrix, const std::vector<uint8_t>& src,
                          int srcPitch, std::vector<uint8_t>& dst, int dstPitch, int width, int height) {
  referenceConvertRgbToYuv(matrix, src, srcPitch, dst, dstPitch, width, height);
}

// In registration order. One row a line.
inline constexpr ColorspaceMember kColorspaceMembers[] = {
    {"YuvToRgbKernel<uchar2, RGBA32, uint2>", Sampling::k420, Output::kPacked, k8Bit, kRgba32, modelNv12},
    {"YuvToRgbKernel<uchar2, BGRA32, uint2>", Sampling::k420, Output::kPacked, k8Bit, kBgra32, modelNv12},
    {"YuvToRgbKernel<uchar2, RGBA64, ulonglong2>", Sampling::k420, Output::kPacked, k8Bit, kRgba64, modelNv12},
    {"YuvToRgbKernel<uchar2, BGRA64, ulonglong2>", Sampling::k420, Output::kPacked, k8Bit, kBgra64, modelNv12},
    {"YuvToRgbKernel<ushort2, RGBA32, uint2>", Sampling::k420, Output::kPacked, k16Bit, kRgba32, modelNv12},
    {"YuvToRgbKernel<ushort2, BGRA32, uint2>", Sampling::k420, Output::kPacked, k16Bit, kBgra32, modelNv12},
    {"YuvToRgbKernel<ushort2, RGBA64, ulonglong2>", Sampling::k420, Output::kPacked, k16Bit, kRgba64, modelNv12},
    {"YuvToRgbKernel<ushort2, BGRA64, ulonglong2>", Sampling::k420, Output::kPacked, k16Bit, kBgra64, modelNv12},
    {"Yuv444ToRgbKernel<uchar2, RGBA32, uint2>", Sampling::k444, Output::kPacked, k8Bit, kRgba32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<uchar2, BGRA32, uint2>", Sampling::k444, Output::kPacked, k8Bit, kBgra32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<uchar2, RGBA64, ulonglong2>", Sampling::k444, Output::kPacked, k8Bit, kRgba64, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<uchar2, BGRA64, ulonglong2>", Sampling::k444, Output::kPacked, k8Bit, kBgra64, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<ushort2, RGBA32, uint2>", Sampling::k444, Output::kPacked, k16Bit, kRgba32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<ushort2, BGRA32, uint2>", Sampling::k444, Output::kPacked, k16Bit, kBgra32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<ushort2, RGBA64, ulonglong2>", Sampling::k444, Output::kPacked, k16Bit, kRgba64, referenceConvertYuvToRgb},
    {"Yuv444ToRgbKernel<ushort2, BGRA64, ulonglong2>", Sampling::k444, Output::kPacked, k16Bit, kBgra64, referenceConvertYuvToRgb},
    {"YuvToRgbPlanarKernel<uchar2, RGBA32, uchar2>", Sampling::k420, Output::kPlanar, k8Bit, kRgba32, referenceConvertYuvToRgb},
    {"YuvToRgbPlanarKernel<uchar2, BGRA32, uchar2>", Sampling::k420, Output::kPlanar, k8Bit, kBgra32, referenceConvertYuvToRgb},
    {"YuvToRgbPlanarKernel<ushort2, RGBA32, uchar2>", Sampling::k420, Output::kPlanar, k16Bit, kRgba32, referenceConvertYuvToRgb},
    {"YuvToRgbPlanarKernel<ushort2, BGRA32, uchar2>", Sampling::k420, Output::kPlanar, k16Bit, kBgra32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbPlanarKernel<uchar2, RGBA32, uchar2>", Sampling::k444, Output::kPlanar, k8Bit, kRgba32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbPlanarKernel<uchar2, BGRA32, uchar2>", Sampling::k444, Output::kPlanar, k8Bit, kBgra32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbPlanarKernel<ushort2, RGBA32, uchar2>", Sampling::k444, Output::kPlanar, k16Bit, kRgba32, referenceConvertYuvToRgb},
    {"Yuv444ToRgbPlanarKernel<ushort2, BGRA32, uchar2>", Sampling::k444, Output::kPlanar, k16Bit, kBgra32, referenceConvertYuvToRgb},
    {"RgbToYuvKernel<ushort2, BGRA64, ulonglong2>", Sampling::k420, Output::kSemiPlanarYuv, k16Bit, kBgra64, modelRgbToYuv},
};

// The member CudaNv12ToColor32 launches, and the grid it launches it with in
// blocks of 32 x 2 threads: 64 columns and 4 rows a block, the sums wrapping
// as the export's do.
inline constexpr const ColorspaceMember& kExportedMember = kColorspaceMembers[0];
inline dim3 exportGrid(int32_t width, int32_t height) {
  const auto blocks = [](int32_t size, uint32_t pixels) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(size) + (pixels - 1)) /
                                 static_cast<int32_t>(pixels));
  };
  return dim3(blocks(width, 64), blocks(height, 4));
}

inline const ColorspaceMember& colorspaceMember(const std::string& name) {
  for (const ColorspaceMember& m : kColorspaceMembers)
    if (name == m.name) return m;
  throw std::invalid_argument("no colour-space member " + name);
}

// The rows `keep` admits, in table order.
template <class Keep>
std::vector<ColorspaceMember> colorspaceMembers(Keep keep) {
  std::vector<ColorspaceMember> kept;
  for (const ColorspaceMember& m : kColorspaceMembers)
    if (keep(m)) kept.push_back(m);
  return kept;
}

// The 4:2:0 packed family, whose first member the conversion export launches.
inline bool isNv12Family(const ColorspaceMember& m) {
  return m.sampling == Sampling::k420 && m.output == Output::kPacked;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_COLORSPACE_MEMBER_TABLE_H
