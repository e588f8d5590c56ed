// Device memory through the library's exports, released on every path.
#ifndef PLIMVARD_TOOLS_DEVICE_BUFFER_H
#define PLIMVARD_TOOLS_DEVICE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace plimvard::cli {

class DeviceBuffer {
 public:
  explicit DeviceBuffer(size_t bytes);
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer();

  uint8_t* get() const { return data_; }
  void upload(const void* src, size_t n);
  // Waits for the work queued before; a failure in that work is reported here,
  // as a Failure naming `work`.
  void download(void* dst, size_t n, const char* work) const;

 private:
  uint8_t* data_ = nullptr;
};

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_DEVICE_BUFFER_H
