// The colorspace device module as the CPU backend builds it, for comparison with its PTX.
#include "device/colorspace/colorspace_module.cu"
