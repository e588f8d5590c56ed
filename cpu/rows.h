// The hand-written rows of the build a unit is compiled as: AVX2 and FMA
// for the avx2 build, and for the avx512 build where it has no rows of its own.
#ifndef PLIMVARD_CPU_ROWS_H
#define PLIMVARD_CPU_ROWS_H

#include "cpu/avx2/resize_rows.h"
#include "cpu/avx2/rgb_rows.h"
#include "cpu/avx2/yuv_rows.h"

#endif  // PLIMVARD_CPU_ROWS_H
