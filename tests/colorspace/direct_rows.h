// The hand-written rows of each build, called directly over whole frames as
// the stand-in hands them rows of threads (direct_rows.cpp, compiled once
// per build for its instruction sets).
#ifndef PLIMVARD_TESTS_COLORSPACE_DIRECT_ROWS_H
#define PLIMVARD_TESTS_COLORSPACE_DIRECT_ROWS_H

#include <cstdint>

#include "cpu/builds.h"

namespace plimvard::test {

// A member's rows over a frame of side x side pixels: every plane of the
// source at a pitch of side source pixels, of the destination at a pitch
// of side destination pixels, one after the other.
using DirectRows = void (*)(const float* matrix, const uint8_t* src, int side, uint8_t* dst);

}  // namespace plimvard::test

// Each build's rows, one entry per member of kColorspaceMembers, null where
// the build has none for it.
#define PLIMVARD_TEST_DIRECT_ROWS(build, arg)                   \
  namespace plimvard::cpu::build::test {                        \
  extern const plimvard::test::DirectRows* const kDirectRows;   \
  }
PLIMVARD_CPU_BUILDS(PLIMVARD_TEST_DIRECT_ROWS, )

#endif  // PLIMVARD_TESTS_COLORSPACE_DIRECT_ROWS_H
