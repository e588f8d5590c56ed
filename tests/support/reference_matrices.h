// The YUV-to-RGB matrix uploaded for every colour-standard code, as the bit
// patterns of the published single-precision tables: the one table the
// suites, the fuzz targets and the soak run take them from.
#ifndef PLIMVARD_TESTS_SUPPORT_REFERENCE_MATRICES_H
#define PLIMVARD_TESTS_SUPPORT_REFERENCE_MATRICES_H

#include <array>
#include <cstdint>
#include <cstring>

namespace plimvard::test {

// Row-major 3x3: rows R, G, B; columns Y', U', V'.
using Matrix = std::array<float, 9>;

inline Matrix matrixFromBits(const std::array<uint32_t, 9>& bits) {
  Matrix m;
  std::memcpy(m.data(), bits.data(), sizeof m);
  return m;
}

// The five distinct entries; the other four are zero (U in R, V in B) or the
// luma scale again.
struct ReferenceMatrix {
  const char* standard;
  int32_t firstCode, lastCode;  // the codes that select it
  uint32_t luma, redV, greenU, greenV, blueU;

  Matrix matrix() const { return matrixFromBits({luma, 0, redV, luma, greenU, greenV, luma, blueU, 0}); }
};

// The first row also stands for every code no row names.
inline constexpr ReferenceMatrix kReferenceMatrices[] = {
    {"BT.709", 1, 1, 0x3F950A85, 0x3FEAB5BD, 0xBE5F5A23, 0xBF0B8A1D, 0x400A47C4},
    {"FCC", 4, 4, 0x3F950A85, 0x3FD0A854, 0xBEC5D883, 0xBF5431B2, 0x4004A586},
    {"BT.601", 5, 6, 0x3F950A85, 0x3FD0F4A3, 0xBECD296B, 0xBF54DF0D, 0x40040CE8},
    {"SMPTE 240M", 7, 7, 0x3F950A85, 0x3FEAE386, 0xBE871A9C, 0xBF0E1290, 0x40081314},
    {"BT.2020", 9, 10, 0x3F959F90, 0x3FDCA26F, 0xBE44F7C5, 0xBF2AF9BA, 0x400CC029},
};

inline const ReferenceMatrix& referenceMatrixForCode(int32_t code) {
  for (const ReferenceMatrix& row : kReferenceMatrices)
    if (row.firstCode <= code && code <= row.lastCode) return row;
  return kReferenceMatrices[0];
}

inline Matrix matrixForCode(int32_t code) { return referenceMatrixForCode(code).matrix(); }
inline constexpr int32_t kBt709Code = 1;
inline constexpr int32_t kBt2020Code = 9;
inline Matrix bt709() { return matrixForCode(kBt709Code); }
inline Matrix bt2020() { return matrixForCode(kBt2020Code); }

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_REFERENCE_MATRICES_H
