// The uploaded YUV-to-RGB matrix of every colour-standard code, as bit
// patterns of the published tables, for the targets' reference conversions.
#ifndef PLIMVARD_FUZZ_SUPPORT_REFERENCE_MATRICES_H
#define PLIMVARD_FUZZ_SUPPORT_REFERENCE_MATRICES_H

#include <cstdint>

#include "tests/support/nv12_reference.h"

namespace plimvard::fuzz {

inline test::Matrix referenceMatrix(int32_t code) {
  struct Row {
    uint32_t luma, redV, greenU, greenV, blueU;
  };
  constexpr Row kBt709{0x3F950A85, 0x3FEAB5BD, 0xBE5F5A23, 0xBF0B8A1D, 0x400A47C4};
  constexpr Row kFcc{0x3F950A85, 0x3FD0A854, 0xBEC5D883, 0xBF5431B2, 0x4004A586};
  constexpr Row kBt601{0x3F950A85, 0x3FD0F4A3, 0xBECD296B, 0xBF54DF0D, 0x40040CE8};
  constexpr Row kSmpte240{0x3F950A85, 0x3FEAE386, 0xBE871A9C, 0xBF0E1290, 0x40081314};
  constexpr Row kBt2020{0x3F959F90, 0x3FDCA26F, 0xBE44F7C5, 0xBF2AF9BA, 0x400CC029};
  const Row& r = code == 4 ? kFcc : code == 5 || code == 6 ? kBt601 : code == 7 ? kSmpte240
               : code == 9 || code == 10 ? kBt2020 : kBt709;
  return test::matrixFromBits({r.luma, 0, r.redV, r.luma, r.greenU, r.greenV, r.luma, r.blueU, 0});
}

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_REFERENCE_MATRICES_H
