// Device memory for tests, with guard zones on both sides so that any write
// outside the payload shows up in a byte-for-byte comparison.
#ifndef PLIMVARD_TESTS_SUPPORT_DEVICE_BUFFER_H
#define PLIMVARD_TESTS_SUPPORT_DEVICE_BUFFER_H

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace plimvard::test {

class DeviceBuffer {
 public:
  static constexpr size_t kGuard = 256;  // keeps the payload 256-byte aligned
  static constexpr uint8_t kFill = 0xA5;

  explicit DeviceBuffer(size_t bytes) : bytes_(bytes), host_(bytes + 2 * kGuard, kFill) {
    if (cudaMalloc(reinterpret_cast<void**>(&base_), host_.size()) != cudaSuccess)
      throw std::runtime_error("cudaMalloc failed");
    if (cudaMemcpy(base_, host_.data(), host_.size(), cudaMemcpyHostToDevice) != cudaSuccess)
      throw std::runtime_error("cudaMemcpy failed");
  }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer() { cudaFree(base_); }

  uint8_t* data() const { return base_ + kGuard; }
  size_t size() const { return bytes_; }

  // Writes the payload.
  void upload(const std::vector<uint8_t>& payload) {
    if (payload.size() > bytes_) throw std::length_error("payload larger than buffer");
    cudaMemcpy(data(), payload.data(), payload.size(), cudaMemcpyHostToDevice);
  }
  // The whole allocation, guards included.
  std::vector<uint8_t> downloadAll() const {
    std::vector<uint8_t> all(host_.size());
    cudaMemcpy(all.data(), base_, all.size(), cudaMemcpyDeviceToHost);
    return all;
  }
  std::vector<uint8_t> download() const {
    std::vector<uint8_t> payload(bytes_);
    cudaMemcpy(payload.data(), data(), bytes_, cudaMemcpyDeviceToHost);
    return payload;
  }
  // What downloadAll() gives when `payload` was written and nothing else.
  static std::vector<uint8_t> withGuards(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> all(payload.size() + 2 * kGuard, kFill);
    std::copy(payload.begin(), payload.end(), all.begin() + kGuard);
    return all;
  }
  // A payload as it is before anything writes it.
  std::vector<uint8_t> untouched() const { return std::vector<uint8_t>(bytes_, kFill); }

 private:
  size_t bytes_;
  std::vector<uint8_t> host_;
  uint8_t* base_ = nullptr;
};

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_DEVICE_BUFFER_H
