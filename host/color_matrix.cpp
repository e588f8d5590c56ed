#include "host/color_matrix.h"

#include <array>

#include "device/colorspace/colorspace_module.h"

namespace plimvard {
namespace {

struct LumaCoefficients {
  float kr;
  float kb;
  double fullScale;
  double lumaRange;
};

// H.273 MatrixCoefficients. BT.2020 (9, 10) is scaled for 16-bit samples;
// its constant-luminance form (10) uses the non-constant matrix.
LumaCoefficients coefficientsFor(int32_t colorStandard) {
  switch (colorStandard) {
    case 4: return {0.30f, 0.11f, 255.0, 219.0};
    case 5:
    case 6: return {0.299f, 0.114f, 255.0, 219.0};
    case 7: return {0.212f, 0.087f, 255.0, 219.0};
    case 9:
    case 10: return {0.2627f, 0.0593f, 65535.0, 56064.0};
    default: return {0.2126f, 0.0722f, 255.0, 219.0};
  }
}

// Single-precision steps in a fixed order (the build never contracts them),
// then one scale in double precision, rounded once to single.
std::array<float, 9> buildYuvToRgbMatrix(int32_t colorStandard) {
  const LumaCoefficients c = coefficientsFor(colorStandard);
  const float a = 1.0f - c.kr;
  const float b = 1.0f - c.kb;
  const float redV = a + a;
  const float p = (-c.kb) * b;
  const float blueU = b + b;
  const float kg = b - c.kr;
  const float q = (-c.kr) * a;
  const float greenU = (p + p) / kg;
  const float greenV = (q + q) / kg;
  const std::array<float, 9> unscaled = {1.0f, 0.0f, redV, 1.0f, greenU, greenV, 1.0f, blueU, 0.0f};

  const double scale = c.fullScale / c.lumaRange;
  std::array<float, 9> matrix{};
  for (size_t i = 0; i < matrix.size(); ++i)
    matrix[i] = static_cast<float>(static_cast<double>(unscaled[i]) * scale);
  return matrix;
}

}  // namespace

cudaError_t UploadYuvToRgbMatrix(int32_t colorStandard) {
  const std::array<float, 9> matrix = buildYuvToRgbMatrix(colorStandard);
  return cudaMemcpyToSymbol(colorspace::yuvToRgbMatrixSymbol, matrix.data(), sizeof(matrix), 0,
                            cudaMemcpyHostToDevice);
}

}  // namespace plimvard
