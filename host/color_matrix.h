// The YUV-to-RGB matrix of an H.273 colour-standard code, as the kernels read
// it from matYuv2Rgb.
#ifndef PLIMVARD_HOST_COLOR_MATRIX_H
#define PLIMVARD_HOST_COLOR_MATRIX_H

#include <cuda_runtime.h>

#include <cstdint>

namespace plimvard {

// Builds the matrix of a colour-standard code (rows R, G, B; columns Y', U',
// V'; codes without coefficients of their own get BT.709's) and copies it into
// matYuv2Rgb on the legacy default stream.
cudaError_t UploadYuvToRgbMatrix(int32_t colorStandard);

}  // namespace plimvard

#endif  // PLIMVARD_HOST_COLOR_MATRIX_H
