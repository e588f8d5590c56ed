// Device memory: host memory in 256-byte aligned blocks, tracked so that
// copies and frees can be checked as a device would, with red zones between
// blocks and a quarantine for freed ones, as a memory checker keeps them.
#include "runtime_state.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace cpurt {
namespace {
constexpr size_t kAllocationAlignment = 256;
// Each block is followed by a red zone that no other allocation may occupy,
// so that an access just past its end faults instead of landing in a
// neighbour: stricter than a GPU, whose allocations may lie back to back.
constexpr size_t kMinRedZone = 4096;
// Freed blocks stay out of reuse while younger ones hold less than this many
// bytes and blocks, so that a stale pointer is recognised, not hitting new
// data. Once full, each free releases about one older block: the host's
// allocations and frees stay balanced, as leak checkers expect.
constexpr size_t kQuarantineBytes = size_t{64} << 20;
constexpr size_t kQuarantineBlocks = 256;

// A block from the host's heap: the caller's bytes, then padding and red zone.
struct Block {
  size_t size;  // as requested
  size_t span;  // all of it
};

std::mutex allocationsLock;
std::map<std::uintptr_t, Block>& allocations() {
  static std::map<std::uintptr_t, Block> live;
  return live;
}
// Never destroyed: a free during the process's exit still finds them, and
// the blocks they hold stay reachable, not leaked, to a leak checker.
std::map<std::uintptr_t, Block>& quarantined() {
  static auto* freed = new std::map<std::uintptr_t, Block>;
  return *freed;
}
std::deque<std::uintptr_t>& quarantineOrder() {
  static auto* oldestFirst = new std::deque<std::uintptr_t>;
  return *oldestFirst;
}
size_t quarantineBytes = 0;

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

size_t roundUp(size_t bytes) { return (bytes + kAllocationAlignment - 1) & ~(kAllocationAlignment - 1); }

// The whole block for `size` requested bytes, a multiple of the alignment as
// aligned_alloc requires, or 0 when it cannot be had.
size_t spanFor(size_t size) {
  const size_t rounded = roundUp(size);
  if (rounded < size) return 0;
  const size_t redZone = std::max(kMinRedZone, roundUp(rounded / 8));
  return rounded + redZone < rounded ? 0 : rounded + redZone;
}

// Releases the oldest quarantined blocks beyond the bound; allocationsLock held.
void trimQuarantine() {
  while (quarantineBytes > kQuarantineBytes || quarantineOrder().size() > kQuarantineBlocks) {
    const std::uintptr_t oldest = quarantineOrder().front();
    quarantineOrder().pop_front();
    auto block = quarantined().find(oldest);
    quarantineBytes -= block->second.span;
    quarantined().erase(block);
    freeAligned(reinterpret_cast<void*>(oldest));
  }
}

// The block of `blocks` whose span holds `address`, or null.
const std::pair<const std::uintptr_t, Block>* spanning(const std::map<std::uintptr_t, Block>& blocks,
                                                       std::uintptr_t address) {
  auto next = blocks.upper_bound(address);
  if (next == blocks.begin()) return nullptr;
  const auto& block = *std::prev(next);
  return address - block.first < block.second.span ? &block : nullptr;
}
// Whether a block of `blocks` starts inside [address, address + bytes).
bool startsWithin(const std::map<std::uintptr_t, Block>& blocks, std::uintptr_t address, size_t bytes) {
  auto next = blocks.upper_bound(address);
  return next != blocks.end() && next->first - address < bytes;
}

bool isValidKind(cudaMemcpyKind kind) {
  return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault;
}

// Whether each side of a copy must be device memory.
bool dstIsDevice(cudaMemcpyKind kind) {
  return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
}
bool srcIsDevice(cudaMemcpyKind kind) {
  return kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
}

// Where a copy's range lies, told by its address as with unified addressing.
enum class Place { Host, Device, Refused };

// Device memory when it starts in a live block, and then it must end there;
// refused when it starts in a block's padding or red zone or in a
// quarantined block; host memory otherwise, unless it runs into a block.
Place placeOf(const void* p, size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  if (bytes > UINTPTR_MAX - address) return Place::Refused;
  std::lock_guard<std::mutex> lock(allocationsLock);
  if (const auto* block = spanning(allocations(), address)) {
    const size_t at = address - block->first;
    return at < block->second.size && bytes <= block->second.size - at ? Place::Device : Place::Refused;
  }
  if (spanning(quarantined(), address) != nullptr || startsWithin(allocations(), address, bytes) ||
      startsWithin(quarantined(), address, bytes))
    return Place::Refused;
  return Place::Host;
}

// Both sides placed, and each that the kind names as device memory is.
bool isValidCopy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  const Place to = placeOf(dst, count);
  const Place from = placeOf(src, count);
  if (to == Place::Refused || from == Place::Refused) return false;
  return (!dstIsDevice(kind) || to == Place::Device) && (!srcIsDevice(kind) || from == Place::Device);
}

// Frees and texture destructions, which the device caches must see.
std::atomic<unsigned long long> releases{0};
}  // namespace

void noteRelease() { releases.fetch_add(1, std::memory_order_relaxed); }

bool findAllocation(const void* p, std::uintptr_t* start, size_t* size) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::lock_guard<std::mutex> lock(allocationsLock);
  const auto* block = spanning(allocations(), address);
  if (block == nullptr) return false;
  *start = block->first;
  *size = block->second.size;
  return address - *start < *size;
}

bool isDeviceRange(const void* p, size_t bytes) { return placeOf(p, bytes) == Place::Device; }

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
  const size_t span = cpurt::spanFor(size);
  void* block = span == 0 ? nullptr : cpurt::allocateAligned(span);
  if (block == nullptr) return recordError(cudaErrorMemoryAllocation);
  {
    std::lock_guard<std::mutex> lock(cpurt::allocationsLock);
    cpurt::allocations()[reinterpret_cast<std::uintptr_t>(block)] = cpurt::Block{size, span};
  }
  cpurt::noteAllocated(size);
  *devPtr = block;
  return cudaSuccess;
}

unsigned long long cpurtReleaseGeneration(void) { return cpurt::releases.load(std::memory_order_relaxed); }

cudaError_t cudaFree(void* devPtr) {
  if (devPtr == nullptr) return cudaSuccess;
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(cpurt::allocationsLock);
    const auto address = reinterpret_cast<std::uintptr_t>(devPtr);
    auto block = cpurt::allocations().find(address);
    if (block == cpurt::allocations().end()) return recordError(cudaErrorInvalidValue);
    size = block->second.size;
    cpurt::quarantined()[address] = block->second;
    cpurt::quarantineOrder().push_back(address);
    cpurt::quarantineBytes += block->second.span;
    cpurt::allocations().erase(block);
    cpurt::trimQuarantine();
  }
  cpurt::noteRelease();
  cpurt::noteReleased(size);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  if (const cudaError_t fault = cpurt::deviceFaultStatus()) return fault;
  if (!cpurt::isValidKind(kind)) return recordError(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr || !cpurt::isValidCopy(dst, src, count, kind))
    return recordError(cudaErrorInvalidValue);
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  if (const cudaError_t fault = cpurt::deviceFaultStatus()) return fault;
  if (count == 0) return cudaSuccess;
  if (!cpurt::isDeviceRange(devPtr, count)) return recordError(cudaErrorInvalidValue);
  std::memset(devPtr, value, count);
  return cudaSuccess;
}

}  // extern "C"

namespace {
cudaError_t copySymbol(const void* symbol, size_t count, size_t offset, bool toSymbol,
                       cudaMemcpyKind kind, void* host) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  if (const cudaError_t fault = cpurt::deviceFaultStatus()) return fault;
  if (!cpurt::isValidKind(kind) || kind == cudaMemcpyHostToHost ||
      kind == (toSymbol ? cudaMemcpyDeviceToHost : cudaMemcpyHostToDevice))
    return recordError(cudaErrorInvalidMemcpyDirection);
  unsigned char* address = nullptr;
  size_t size = 0;
  if (!cpurt::findSymbol(symbol, &address, &size)) return recordError(cudaErrorInvalidSymbol);
  if (offset > size || count > size - offset) return recordError(cudaErrorInvalidValue);
  if (count == 0) return cudaSuccess;
  if (host == nullptr || cpurt::placeOf(host, count) == cpurt::Place::Refused) return recordError(cudaErrorInvalidValue);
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
