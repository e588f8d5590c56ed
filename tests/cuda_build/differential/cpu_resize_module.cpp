// The resize device module as the CPU backend builds it, for comparison with its PTX.
#include "device/resize/resize_module.cu"
