// The CPU stand-in for the CUDA runtime: the same names and values, with
// kernels executed on the host's cores.
#ifndef CPURT_RUNTIME_API_H
#define CPURT_RUNTIME_API_H

#include "cpurt/types.h"
#include "cpurt/api.h"
#include "cpurt/device.h"
#include "cpurt/lanes.h"
#include "cpurt/module.h"

#endif  // CPURT_RUNTIME_API_H
