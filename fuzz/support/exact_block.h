// A device allocation of exactly the bytes a precondition asks for, with no
// slack, so that any access beyond it faults.
#ifndef PLIMVARD_FUZZ_SUPPORT_EXACT_BLOCK_H
#define PLIMVARD_FUZZ_SUPPORT_EXACT_BLOCK_H

#include <cuda_runtime.h>

#include <cstdint>
#include <vector>

#include "fuzz/support/access_model.h"

namespace plimvard::fuzz {

class ExactBlock {
 public:
  // At least one byte, so that the kernels never offset a null pointer.
  explicit ExactBlock(const std::vector<uint8_t>& content) : content_(content) {
    if (content_.empty()) content_.push_back(0);
    check(cudaMalloc(reinterpret_cast<void**>(&base_), content_.size()) == cudaSuccess, "cudaMalloc");
    check(cudaMemcpy(base_, content_.data(), content_.size(), cudaMemcpyHostToDevice) == cudaSuccess, "upload");
  }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  ~ExactBlock() { cudaFree(base_); }

  uint8_t* data() const { return base_; }
  const std::vector<uint8_t>& content() const { return content_; }
  Region region() const { return {reinterpret_cast<std::uintptr_t>(base_), content_.size()}; }
  std::vector<uint8_t> download() const {
    std::vector<uint8_t> bytes(content_.size());
    check(cudaMemcpy(bytes.data(), base_, bytes.size(), cudaMemcpyDeviceToHost) == cudaSuccess, "download");
    return bytes;
  }

 private:
  std::vector<uint8_t> content_;
  uint8_t* base_ = nullptr;
};

}  // namespace plimvard::fuzz

#endif  // PLIMVARD_FUZZ_SUPPORT_EXACT_BLOCK_H
