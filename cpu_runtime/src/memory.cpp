// Device memory: host memory in 256-byte aligned blocks, tracked so that
// copies and frees can be checked as a device would.
#include "runtime_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace cpurt {
namespace {
constexpr size_t kAllocationAlignment = 256;

std::mutex allocationsLock;
std::map<std::uintptr_t, size_t>& allocations() {
  static std::map<std::uintptr_t, size_t> live;
  return live;
}

// The Windows CRT has no aligned_alloc; its aligned blocks need their own free.
void* allocateAligned(size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, kAllocationAlignment);
#else
  return std::aligned_alloc(kAllocationAlignment, bytes);
#endif
}
void freeAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

bool isValidKind(cudaMemcpyKind kind) {
  return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault;
}

// Whether each side of a copy must be device memory; host memory is any memory.
bool dstIsDevice(cudaMemcpyKind kind) {
  return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
}
bool srcIsDevice(cudaMemcpyKind kind) {
  return kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
}
}  // namespace

bool findAllocation(const void* p, std::uintptr_t* start, size_t* size) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::lock_guard<std::mutex> lock(allocationsLock);
  auto next = allocations().upper_bound(address);
  if (next == allocations().begin()) return false;
  std::tie(*start, *size) = *std::prev(next);
  return address - *start < *size;
}

bool isDeviceRange(const void* p, size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t start = 0;
  size_t size = 0;
  return findAllocation(p, &start, &size) && bytes <= size - (address - start);
}

}  // namespace cpurt

using cpurt::recordError;

extern "C" {

int cpurtFindAllocation(const void* p, uintptr_t* start, size_t* size) {
  return cpurt::findAllocation(p, start, size) ? 1 : 0;
}

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  if (devPtr == nullptr) return recordError(cudaErrorInvalidValue);
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  const size_t rounded = (size + cpurt::kAllocationAlignment - 1) & ~(cpurt::kAllocationAlignment - 1);
  if (rounded < size) return recordError(cudaErrorMemoryAllocation);
  void* block = cpurt::allocateAligned(rounded);
  if (block == nullptr) return recordError(cudaErrorMemoryAllocation);
  {
    std::lock_guard<std::mutex> lock(cpurt::allocationsLock);
    cpurt::allocations()[reinterpret_cast<std::uintptr_t>(block)] = size;
  }
  cpurt::noteAllocated(size);
  *devPtr = block;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
  if (devPtr == nullptr) return cudaSuccess;
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(cpurt::allocationsLock);
    auto block = cpurt::allocations().find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (block == cpurt::allocations().end()) return recordError(cudaErrorInvalidValue);
    size = block->second;
    cpurt::allocations().erase(block);
  }
  cpurt::noteReleased(size);
  cpurt::freeAligned(devPtr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  if (!cpurt::isValidKind(kind)) return recordError(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return recordError(cudaErrorInvalidValue);
  if ((cpurt::dstIsDevice(kind) && !cpurt::isDeviceRange(dst, count)) ||
      (cpurt::srcIsDevice(kind) && !cpurt::isDeviceRange(src, count)))
    return recordError(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  const cudaError_t fault = cpurt::takeDeviceFault();
  if (fault != cudaSuccess) return fault;
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  if (count == 0) return cudaSuccess;
  if (!cpurt::isDeviceRange(devPtr, count)) return recordError(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  std::memset(devPtr, value, count);
  return cudaSuccess;
}

}  // extern "C"

namespace {
cudaError_t copySymbol(const void* symbol, size_t count, size_t offset, bool toSymbol,
                       cudaMemcpyKind kind, void* host) {
  if (!cpurt::isValidKind(kind) || kind == cudaMemcpyHostToHost ||
      kind == (toSymbol ? cudaMemcpyDeviceToHost : cudaMemcpyHostToDevice))
    return recordError(cudaErrorInvalidMemcpyDirection);
  unsigned char* address = nullptr;
  size_t size = 0;
  if (!cpurt::findSymbol(symbol, &address, &size)) return recordError(cudaErrorInvalidSymbol);
  if (offset > size || count > size - offset) return recordError(cudaErrorInvalidValue);
  if (count == 0) return cudaSuccess;
  if (host == nullptr) return recordError(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  const cudaError_t fault = cpurt::takeDeviceFault();
  if (fault != cudaSuccess) return fault;
  if (toSymbol)
    std::memcpy(address + offset, host, count);
  else
    std::memcpy(host, address + offset, count);
  return cudaSuccess;
}
}  // namespace

extern "C" {

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset,
                               cudaMemcpyKind kind) {
  if (const cudaError_t injected = cpurt::takeInjectedFault(cpurtFaultSymbolCopy)) return injected;
  return copySymbol(symbol, count, offset, true, kind, const_cast<void*>(src));
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count, size_t offset,
                                 cudaMemcpyKind kind) {
  return copySymbol(symbol, count, offset, false, kind, dst);
}

}  // extern "C"
