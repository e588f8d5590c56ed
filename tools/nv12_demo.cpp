// Converts a synthetic NV12 frame (a luma ramp under a chroma sweep) with the
// BT.709 matrix and prints a few of its pixels.
#include <cstdio>
#include <vector>

#include "plimvard.h"

int main() {
  const int width = 256, height = 64, pitch = 256, dstPitch = width * 4;
  // NV12 has one interleaved chroma row for every two luma rows, so the frame takes 64 + 32 = 96
  // rows of 256 bytes, 24576 in all.
  std::vector<uint8_t> frame(pitch * (height + height / 2));
  // Luma stays in studio range: x = 0 gives 16 and x = 255 gives 16 + 219 = 235.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame[y * pitch + x] = static_cast<uint8_t>(16 + x * 219 / 255);
  // Chroma rows follow the 64 luma rows. Each byte pair serves two columns, U first: U climbs from
  // 0 to 254 along a row, V by 8 per row from 0 to 248.
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width; x += 2) {
      frame[(height + y) * pitch + x] = static_cast<uint8_t>(x);
      frame[(height + y) * pitch + x + 1] = static_cast<uint8_t>(y * 8);
    }
  void *src = nullptr, *dst = nullptr;
  if (CudaMalloc(&src, frame.size()) != 0 || CudaMalloc(&dst, dstPitch * height) != 0) return 1;
  CudaMemcpy(src, frame.data(), frame.size(), PlimvardMemcpyHostToDevice);
  CudaNv12ToColor32(static_cast<uint8_t*>(src), pitch, static_cast<uint8_t*>(dst), dstPitch, width, height, 1);
  std::vector<uint8_t> rgba(dstPitch * height);
  const PlimvardError status = CudaMemcpy(rgba.data(), dst, rgba.size(), PlimvardMemcpyDeviceToHost);
  CudaFree(src);
  CudaFree(dst);
  if (status != 0) return 1;
  for (int x = 0; x < width; x += 64) {
    const uint8_t* p = &rgba[(height / 2) * dstPitch + x * 4];
    std::printf("pixel (%3d, %d): R %3u G %3u B %3u A %3u\n", x, height / 2, p[0], p[1], p[2], p[3]);
  }
  return 0;
}
