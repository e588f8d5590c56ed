// Per-thread last error, the sticky device fault, error names, synchronisation.
#include "runtime_state.h"

#include <atomic>

namespace cpurt {
namespace {
// Each thread starts at cudaSuccess and sees only errors recorded on itself.
thread_local cudaError_t lastError = cudaSuccess;
// One value for the whole process, atomic because threads running blocks may fault at the same
// time. It is an int so that compare_exchange_strong can take a plain int as its expected value.
std::atomic<int> deviceFault{cudaSuccess};
}  // namespace

// A success never erases an earlier failure, which stays until cudaGetLastError collects it. The
// argument comes back unchanged, so a caller can record and return in one statement.
cudaError_t recordError(cudaError_t error) {
  if (error != cudaSuccess) lastError = error;
  return error;
}

// Relaxed order is enough for a stop flag that publishes no other data.
bool deviceFaulted() { return deviceFault.load(std::memory_order_relaxed) != cudaSuccess; }

// Copies the device's fault into the calling thread's last error but leaves it set, so each later
// call reports it again until cudaDeviceReset.
cudaError_t deviceFaultStatus() {
  return recordError(static_cast<cudaError_t>(deviceFault.load(std::memory_order_relaxed)));
}

}  // namespace cpurt

namespace {
struct ErrorText {
  cudaError_t error;
  const char* name;
  const char* text;
};
// Rows are found by comparing codes, so their order is free. The strings are literals, and
// pointers to them stay valid for the life of the process.
constexpr ErrorText kErrorTexts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidTexture, "cudaErrorInvalidTexture", "invalid texture reference"},
    {cudaErrorInvalidChannelDescriptor, "cudaErrorInvalidChannelDescriptor", "invalid channel descriptor"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorMisalignedAddress, "cudaErrorMisalignedAddress", "misaligned address"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

// Null for a code without a row; both callers then supply their own fallback.
const ErrorText* findErrorText(cudaError_t error) {
  for (const ErrorText& entry : kErrorTexts)
    if (entry.error == error) return &entry;
  return nullptr;
}
}  // namespace

extern "C" {

// The first fault wins: the exchange succeeds only while the value is cudaSuccess, so 716 arriving
// after 700 leaves 700. The faulting thread's last error is not touched; the fault reaches a
// caller through deviceFaultStatus.
void cpurtDeviceFault(cudaError_t error) {
  int expected = cudaSuccess;
  cpurt::deviceFault.compare_exchange_strong(expected, error);
}

int cpurtDeviceFaulted(void) { return cpurt::deviceFaulted(); }

// Reads and clears this thread's error only. A device fault survives, and the next synchronisation
// records it again.
cudaError_t cudaGetLastError(void) {
  const cudaError_t error = cpurt::lastError;
  cpurt::lastError = cudaSuccess;
  return error;
}

cudaError_t cudaPeekAtLastError(void) { return cpurt::lastError; }

const char* cudaGetErrorName(cudaError_t error) {
  const ErrorText* entry = findErrorText(error);
  // A code without a row shares its name with cudaErrorUnknown, but cudaGetErrorString gives the
  // two different texts.
  return entry ? entry->name : "cudaErrorUnknown";
}

const char* cudaGetErrorString(cudaError_t error) {
  const ErrorText* entry = findErrorText(error);
  return entry ? entry->text : "unrecognized error code";
}

cudaError_t cudaDeviceSynchronize(void) {
  // Waits for whoever holds the default stream, and keeps it until the status has been read. The
  // mutex is not recursive, so a caller must not already hold it.
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  return cpurt::deviceFaultStatus();
}

cudaError_t cudaDeviceReset(void) {
  std::lock_guard<std::mutex> stream(cpurt::defaultStream());
  // Under the stream's lock, so no holder of it sees the fault vanish midway. Errors already
  // recorded in threads remain.
  cpurt::deviceFault.store(cudaSuccess, std::memory_order_relaxed);
  return cudaSuccess;
}

// The handle is ignored: synchronising any stream waits on the default one.
cudaError_t cudaStreamSynchronize(cudaStream_t) { return cudaDeviceSynchronize(); }

}  // extern "C"
