// CudaNv12ToColor32 with sizes, pitches, offsets, colour standard and samples
// chosen by the fuzzer, valid or with one precondition broken.
#include "fuzz/yuv_to_rgb_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runYuvToRgbCase(data, size, plimvard::fuzz::YuvToRgbEntry::Export);
  return 0;
}
