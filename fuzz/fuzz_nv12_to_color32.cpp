// CudaNv12ToColor32 with sizes, pitches, offsets, colour standard and samples
// chosen by the fuzzer, valid or with one precondition broken.
#include "fuzz/colorspace_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runColorspaceCase(data, size, plimvard::fuzz::ColorspaceEntry::Export);
  return 0;
}
