// Texture objects over pitch-linear device memory: 8-bit unsigned texels with
// one or two channels, point filtering, unnormalised coordinates, clamping.
//
// Limits are those of a typical device: base address and pitch aligned to
// 32 bytes, at most 131072 texels wide, 65000 rows high, a pitch of at most
// 2^21 bytes.
#include "runtime_state.h"

#include <array>
#include <cstdint>

namespace cpurt {
namespace {
// Creation checks a descriptor and copies its geometry into the lowest free slot of a fixed table;
// the object handed out is the slot's index plus one, so 0 never names a texture. Kernels turn the
// object back into that view through cpurtTextureLookup. The view holds the device pointer and not
// the texels, so a kernel reads what the memory holds when it runs.
constexpr std::uintptr_t kTextureAlignment = 32;
constexpr size_t kMaxWidth = 131072;
constexpr size_t kMaxHeight = 65000;
constexpr size_t kMaxPitch = size_t{1} << 21;
constexpr size_t kMaxTextures = 4096;

struct Slot {
  cpurtTextureView view;
  bool live;
};
// Static storage starts zeroed, so every slot begins free. Changes to it are made with the default
// stream held.
std::array<Slot, kMaxTextures> slots;

// Bytes per texel, or 0 for a format that is refused: channel widths 8,0,0,0 give 1, 8,8,0,0 give
// 2, and 8,16,0,0 give 0.
int texelBytesOf(const cudaChannelFormatDesc& d) {
  if (d.f != cudaChannelFormatKindUnsigned || d.x != 8 || d.z != 0 || d.w != 0) return 0;
  if (d.y == 0) return 1;
  return d.y == 8 ? 2 : 0;
}

cudaError_t checkPitch2D(const cudaResourceDesc& r, int texelBytes) {
  const auto& p = r.res.pitch2D;
  const auto base = reinterpret_cast<std::uintptr_t>(p.devPtr);
  if (base == 0 || base % kTextureAlignment != 0 || p.pitchInBytes % kTextureAlignment != 0)
    return cudaErrorInvalidValue;
  // The width bound is tested before the product, which therefore stays within 262144 and cannot
  // overflow. A two-channel row of 100 texels needs 200 bytes, so the smallest aligned pitch is
  // 224. A zero pitch passes the alignment test but fails here.
  if (p.width == 0 || p.height == 0 || p.width > kMaxWidth || p.height > kMaxHeight ||
      p.pitchInBytes > kMaxPitch || p.pitchInBytes < p.width * static_cast<size_t>(texelBytes))
    return cudaErrorInvalidValue;
  return cudaSuccess;
}

bool isSupported(const cudaTextureDesc& t) {
  return t.filterMode == cudaFilterModePoint && t.readMode == cudaReadModeElementType &&
         t.normalizedCoords == 0;
}
}  // namespace
}  // namespace cpurt

using cpurt::recordError;

extern "C" {

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                    const cudaTextureDesc* texDesc, const cudaResourceViewDesc* viewDesc) {
  // Taken before the arguments are looked at, so an armed fault is used up even by a call that
  // would have failed anyway.
  if (const cudaError_t injected = cpurt::takeInjectedFault(cpurtFaultTextureCreate)) return injected;
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  if (const cudaError_t fault = cpurt::deviceFaultStatus()) return fault;
  if (texObject == nullptr || resDesc == nullptr || texDesc == nullptr || viewDesc != nullptr)
    return recordError(cudaErrorInvalidValue);
  if (resDesc->resType != cudaResourceTypePitch2D || !cpurt::isSupported(*texDesc))
    return recordError(cudaErrorNotSupported);
  const int texelBytes = cpurt::texelBytesOf(resDesc->res.pitch2D.desc);
  if (texelBytes == 0) return recordError(cudaErrorInvalidChannelDescriptor);
  // Needs the nonzero texelBytes established above. With several faults in one descriptor, the
  // earliest check picks the error.
  if (const cudaError_t error = cpurt::checkPitch2D(*resDesc, texelBytes); error != cudaSuccess)
    return recordError(error);
  const auto& p = resDesc->res.pitch2D;
  for (size_t i = 0; i < cpurt::kMaxTextures; ++i) {
    cpurt::Slot& slot = cpurt::slots[i];
    if (slot.live) continue;
    slot.view = cpurtTextureView{static_cast<const unsigned char*>(p.devPtr),
                                 static_cast<long long>(p.width), static_cast<long long>(p.height),
                                 static_cast<long long>(p.pitchInBytes), texelBytes};
    slot.live = true;
    cpurt::noteTextureCreated();
    *texObject = i + 1;
    return cudaSuccess;
  }
  // Reached only when all 4096 slots are live; *texObject is left untouched, as on the other
  // failures.
  return recordError(cudaErrorMemoryAllocation);
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
  if (const cudaError_t injected = cpurt::takeInjectedFault(cpurtFaultTextureDestroy)) return injected;
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  // The range test must precede the lookup, since 0 - 1 would wrap to a huge index.
  if (texObject == 0 || texObject > cpurt::kMaxTextures || !cpurt::slots[texObject - 1].live)
    return recordError(cudaErrorInvalidValue);
  cpurt::slots[texObject - 1].live = false;
  // The freed number may next be given to a texture over other memory, so a cache keyed by it has
  // to see the release count move.
  cpurt::noteRelease();
  cpurt::noteTextureDestroyed();
  return cudaSuccess;
}

// Called by running kernels. Creation and destruction hold the default stream,
// so no kernel runs while a slot changes.
const cpurtTextureView* cpurtTextureLookup(cudaTextureObject_t texObject) {
  if (texObject == 0 || texObject > cpurt::kMaxTextures) return nullptr;
  const cpurt::Slot& slot = cpurt::slots[texObject - 1];
  return slot.live ? &slot.view : nullptr;
}

}  // extern "C"
