// The eight YuvToRgbKernel members launched directly, with any block shape and
// any matrix, valid or with one precondition broken.
#include "fuzz/yuv_to_rgb_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runYuvToRgbCase(data, size, plimvard::fuzz::YuvToRgbEntry::Kernel);
  return 0;
}
