// The block runners of the library's device modules in one build, the one
// this unit is compiled as (cpu/build.h): the build system compiles it once
// per build, each time for that build's instruction sets.
#include "cpu/device_module.h"
#include "device/colorspace/colorspace_kernels.h"
#include "device/resize/resize_kernels.h"

PLIMVARD_CPU_RUNNERS(colorspace, PLIMVARD_COLORSPACE_KERNELS)
PLIMVARD_CPU_RUNNERS(resize, PLIMVARD_RESIZE_KERNELS)
