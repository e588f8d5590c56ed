/*
 * Carries out one described launch twice, through the CUDA runtime calls and through a PTX
 * machine, then reports the first difference between the two results. Both runs follow the same
 * order: fill the buffers, build texture views over them, set the two matrices, launch, copy the
 * bytes back, release. The order matters because views and pointer arguments are computed from
 * buffer addresses that exist only after allocation. The results meet in an Outcome, where the
 * error field holds runtime error names on both sides so that faults can be matched as text.
 */
#include "tests/cuda_build/differential/backends.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <sstream>

namespace differential {
namespace {

// The runtime's pending error, cleared, as text; "" for none.
std::string takeError() {
  const cudaError_t error = cudaGetLastError();
  return error == cudaSuccess ? std::string() : cudaGetErrorName(error);
}

cudaError_t copyMatrix(const char* symbol, const std::array<float, 9>& matrix) {
  return cudaMemcpyToSymbol(cpurtFindSymbol(symbol), matrix.data(), sizeof matrix, 0, cudaMemcpyHostToDevice);
}

// Returns 0 when creation fails, which the cleanup reads as no view to destroy. Width counts
// texels while the pitch counts bytes: a 30-byte row of 2-byte texels is a view 15 wide.
cudaTextureObject_t createCpuView(uint8_t* base, const TextureView& view) {
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypePitch2D;
  resource.res.pitch2D.devPtr = base;
  resource.res.pitch2D.desc = cudaCreateChannelDesc(8, view.texelBytes == 2 ? 8 : 0, 0, 0, cudaChannelFormatKindUnsigned);
  resource.res.pitch2D.width = view.width;
  resource.res.pitch2D.height = view.height;
  resource.res.pitch2D.pitchInBytes = view.pitch;
  // Zeroed fields select point filtering, raw element reads and unnormalized coordinates, so a
  // fetch returns stored bytes and not blended ones.
  const cudaTextureDesc texture{};
  cudaTextureObject_t object = 0;
  return cudaCreateTextureObject(&object, &resource, &texture, nullptr) == cudaSuccess ? object : 0;
}

// The argument values of a launch once buffers and views exist.
std::vector<uint64_t> argumentValues(const Launch& launch, const std::vector<uint8_t*>& buffers,
                                     const std::vector<uint64_t>& views) {
  std::vector<uint64_t> values;
  for (const Argument& a : launch.args) {
    switch (a.kind) {
      case Argument::Kind::Pointer: values.push_back(reinterpret_cast<uint64_t>(buffers[a.index] + a.value)); break;
      case Argument::Kind::Texture: values.push_back(views[a.index]); break;
      // Narrowed to 32 bits first, then widened without sign: -7 becomes 0x00000000fffffff9,
      // leaving the upper half of the slot zero.
      case Argument::Kind::Integer: values.push_back(static_cast<uint32_t>(static_cast<int32_t>(a.value))); break;
    }
  }
  return values;
}

}  // namespace

Outcome runOnCpuBackend(const Launch& launch) {
  // One worker: the grids are small, and the suite shares the machine.
  static const bool oneWorker = (cpurtSetWorkerCount(1), true);
  (void)oneWorker;
  Outcome outcome;
  // Drops an error left by earlier calls, which would otherwise be reported as this launch's
  // status.
  takeError();
  std::vector<uint8_t*> buffers;
  for (const std::vector<uint8_t>& initial : launch.buffers) {
    void* block = nullptr;
    if (cudaMalloc(&block, initial.size()) != cudaSuccess) {
      outcome.status = "cudaMalloc failed";
      return outcome;
    }
    cudaMemcpy(block, initial.data(), initial.size(), cudaMemcpyHostToDevice);
    buffers.push_back(static_cast<uint8_t*>(block));
  }
  std::vector<uint64_t> views;
  for (const TextureView& view : launch.views) views.push_back(createCpuView(buffers[view.buffer], view));
  // Both matrices are written on every run, so none carries over from the previous launch.
  copyMatrix("matYuv2Rgb", launch.yuvToRgb);
  copyMatrix("matRgb2Yuv", launch.rgbToYuv);
  std::vector<uint64_t> values = argumentValues(launch, buffers, views);
  std::vector<void*> args;
  // Every parameter is read with its own type from storage at least as wide.
  std::vector<int32_t> integers(values.size());
  // args holds addresses into values and integers, so neither vector may grow or go away before
  // the launch has taken its arguments. That is why integers gets its full size up front.
  for (size_t i = 0; i < values.size(); ++i) {
    if (launch.args[i].kind == Argument::Kind::Integer) {
      integers[i] = static_cast<int32_t>(values[i]);
      args.push_back(&integers[i]);
    } else {
      args.push_back(&values[i]);
    }
  }
  const cudaError_t launched = cudaLaunchKernel(cpurtFindKernel(launch.kernel.c_str()),
                                                dim3(launch.grid.x, launch.grid.y, launch.grid.z),
                                                dim3(launch.block.x, launch.block.y, launch.block.z), args.data(), 0, 0);
  const cudaError_t synchronized = cudaDeviceSynchronize();
  // The launch's own error comes first, then the one found by waiting, then whatever is still
  // pending, such as from a failed copy or view. An empty string therefore means that none was
  // reported.
  outcome.status = launched != cudaSuccess ? cudaGetErrorName(launched)
                   : synchronized != cudaSuccess ? cudaGetErrorName(synchronized)
                                                 : takeError();
  outcome.completed = outcome.status.empty();
  outcome.error = outcome.status;
  // A kernel fault stands until a reset, as on a device; the reset frees nothing.
  if (synchronized != cudaSuccess) cudaDeviceReset();
  // The bytes are copied back even after a failure, and this has to happen before the blocks are
  // freed.
  for (size_t i = 0; i < buffers.size(); ++i) {
    outcome.buffers.emplace_back(launch.buffers[i].size());
    cudaMemcpy(outcome.buffers.back().data(), buffers[i], launch.buffers[i].size(), cudaMemcpyDeviceToHost);
  }
  for (uint64_t view : views)
    if (view != 0) cudaDestroyTextureObject(view);
  for (uint8_t* block : buffers) cudaFree(block);
  // The status is already settled, so errors from the copies and the cleanup are discarded here.
  takeError();
  return outcome;
}

Outcome runOnInterpreter(ptx::Machine& machine, const Launch& launch) {
  Outcome outcome;
  std::vector<uint8_t*> buffers;
  for (const std::vector<uint8_t>& initial : launch.buffers) {
    uint8_t* block = machine.allocate(initial.size());
    std::copy(initial.begin(), initial.end(), block);
    buffers.push_back(block);
  }
  std::vector<uint64_t> views;
  for (const TextureView& view : launch.views)
    views.push_back(machine.createTexture(buffers[view.buffer], view.width, view.height, view.pitch, view.texelBytes));
  machine.copyToSymbol("matYuv2Rgb", launch.yuvToRgb.data(), sizeof launch.yuvToRgb);
  machine.copyToSymbol("matRgb2Yuv", launch.rgbToYuv.data(), sizeof launch.rgbToYuv);
  // The same helper builds the arguments for both backends, so they differ only in buffer
  // addresses and view handles.
  const ptx::LaunchResult result =
      machine.launch(launch.kernel, launch.grid, launch.block, argumentValues(launch, buffers, views));
  outcome.completed = result.ok();
  outcome.status = result.message;
  // Faults are translated into the runtime's names because compare matches the error text of the
  // two backends; the machine's own message stays in status for the report.
  switch (result.fault) {
    case ptx::LaunchResult::Fault::None: break;
    case ptx::LaunchResult::Fault::MisalignedAddress: outcome.error = "cudaErrorMisalignedAddress"; break;
    case ptx::LaunchResult::Fault::IllegalAddress: outcome.error = "cudaErrorIllegalAddress"; break;
    case ptx::LaunchResult::Fault::Other: outcome.error = result.message; break;
  }
  // Comes after the switch because a refused launch must replace whatever the fault case set.
  if (result.status == ptx::LaunchResult::Status::Refused) outcome.error = "cudaErrorInvalidConfiguration";
  outcome.instructions = result.instructions;
  for (size_t i = 0; i < buffers.size(); ++i) {
    outcome.buffers.emplace_back(buffers[i], buffers[i] + launch.buffers[i].size());
    machine.release(buffers[i]);
  }
  for (uint64_t view : views)
    if (view != 0) machine.destroyTexture(view);
  return outcome;
}

std::string compare(const Launch& launch, const Outcome& cpu, const Outcome& interpreted) {
  std::ostringstream out;
  // Which bytes a faulting grid wrote before the fault is not compared: a
  // device stops it, the stand-in skips the faulting access.
  if (!cpu.completed && !interpreted.completed && cpu.error == interpreted.error) return std::string();
  // Reached when just one backend completed, or when both failed with different errors.
  if (!cpu.completed || !interpreted.completed) {
    out << launch.description << ": CPU backend " << (cpu.completed ? "completed" : cpu.status) << ", interpreter "
        << (interpreted.completed ? "completed" : interpreted.status);
    return out.str();
  }
  for (size_t b = 0; b < launch.buffers.size(); ++b) {
    const std::vector<uint8_t>& x = cpu.buffers[b];
    const std::vector<uint8_t>& y = interpreted.buffers[b];
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      // The count rises only on a mismatch, and its old value is 0 only at the first one:
      // mismatches at bytes 5 and 9 give differing 2 and first 5.
      if (x[i] != y[i] && differing++ == 0) first = i;
    }
    if (differing == 0) continue;
    // The int conversion prints byte values as numbers; a uint8_t would be streamed as a
    // character.
    out << launch.description << ": buffer " << b << " differs in " << differing << " of " << x.size()
        << " bytes; first at byte " << first << ": CPU backend " << int{x[first]} << ", interpreter " << int{y[first]};
    return out.str();
  }
  return std::string();
}

}  // namespace differential
