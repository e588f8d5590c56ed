// One kernel launch described once and carried out on two backends: the CPU
// backend (the device sources compiled as C++ against the stand-in) and the
// PTX interpreter running a compiler's PTX. Each run starts from the same
// bytes in allocations of the same sizes, and ends with every byte of every
// allocation, guard zones included.
#ifndef PLIMVARD_TESTS_CUDA_BUILD_DIFFERENTIAL_BACKENDS_H
#define PLIMVARD_TESTS_CUDA_BUILD_DIFFERENTIAL_BACKENDS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cuda_build/ptx/ptx.h"

namespace differential {

// A kernel argument: a pointer `value` bytes into buffer `index`, a texture
// view `index`, or a 32-bit integer `value`.
struct Argument {
  enum class Kind { Pointer, Texture, Integer } kind;
  int index;
  int64_t value;
};

struct TextureView {
  int buffer;
  size_t width, height, pitch;
  int texelBytes;
};

struct Launch {
  std::string kernel;
  ptx::Dim3 grid, block;
  std::vector<std::vector<uint8_t>> buffers;  // initial contents
  std::vector<TextureView> views;
  std::vector<Argument> args;
  std::array<float, 9> yuvToRgb{};
  std::array<float, 9> rgbToYuv{};
  std::string description;
};

struct Outcome {
  bool completed = false;
  std::string error;   // the runtime's name of what a fault reports, "" for none
  std::string status;  // why not, when not
  uint64_t instructions = 0;  // interpreted
  std::vector<std::vector<uint8_t>> buffers;
};

Outcome runOnCpuBackend(const Launch& launch);
// The kernel's module must be loaded into `machine`, which the run leaves
// with no allocation or texture of its own.
Outcome runOnInterpreter(ptx::Machine& machine, const Launch& launch);

// "" when both backends completed with the same bytes everywhere, or both
// faulted with the same error; else what differs.
std::string compare(const Launch& launch, const Outcome& cpu, const Outcome& interpreted);

}  // namespace differential

#endif  // PLIMVARD_TESTS_CUDA_BUILD_DIFFERENTIAL_BACKENDS_H
