// One fuzz case of the colour-space module, for every member of its table.
#ifndef PLIMVARD_FUZZ_COLORSPACE_CASE_H
#define PLIMVARD_FUZZ_COLORSPACE_CASE_H

#include <cstddef>
#include <cstdint>

namespace plimvard::fuzz {

// Through CudaNv12ToColor32 (its member, its geometry, a colour-standard
// code), or by launching any member directly with any block shape and matrix.
enum class ColorspaceEntry { Export, Kernel };

void runColorspaceCase(const uint8_t* data, size_t size, ColorspaceEntry entry);

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_COLORSPACE_CASE_H
