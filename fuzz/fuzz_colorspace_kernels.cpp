// Every kernel of the colour-space module launched directly, with any block
// shape and matrix, valid or with one precondition broken.
#include "fuzz/colorspace_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plimvard::fuzz::runColorspaceCase(data, size, plimvard::fuzz::ColorspaceEntry::Kernel);
  return 0;
}
