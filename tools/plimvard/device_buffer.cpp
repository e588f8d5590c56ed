/*
 * Owns one block of device memory for the object's lifetime and turns a non-zero status from an
 * allocation or copy into a Failure.
 */
#include "device_buffer.h"

#include <string>

#include "failure.h"
#include "plimvard.h"

namespace plimvard::cli {

DeviceBuffer::DeviceBuffer(size_t bytes) {
  void* data = nullptr;
  if (const PlimvardError status = CudaMalloc(&data, bytes); status != 0)
    throw Failure("cannot allocate " + std::to_string(bytes) + " bytes of device memory (runtime error " +
                  std::to_string(int(status)) + ")");
  // Set only once the allocation has succeeded. A constructor that throws runs no destructor, so
  // CudaFree is not reached after a failed allocation.
  data_ = static_cast<uint8_t*>(data);
}

DeviceBuffer::~DeviceBuffer() { CudaFree(data_); }

// The block's size is not stored, so the caller keeps `n` within it.
void DeviceBuffer::upload(const void* src, size_t n) {
  if (const PlimvardError status = CudaMemcpy(data_, src, n, PlimvardMemcpyHostToDevice); status != 0)
    throw Failure("copy to the device failed (runtime error " + std::to_string(int(status)) + ")");
}

void DeviceBuffer::download(void* dst, size_t n, const char* work) const {
  if (const PlimvardError status = CudaMemcpy(dst, data_, n, PlimvardMemcpyDeviceToHost); status != 0)
    throw Failure(std::string(work) + " failed on the device (runtime error " + std::to_string(int(status)) + ")");
}

}  // namespace plimvard::cli
