// Where a cleared row of threads reads and writes, as the hand-written rows
// of every build take it: lane 0's unit of each access, in the order the
// kernel body makes them.
#ifndef PLIMVARD_CPU_ROW_ACCESSES_H
#define PLIMVARD_CPU_ROW_ACCESSES_H

#include <cstdint>

namespace plimvard::cpu {

// Where a row of threads writes, from lane 0's unit: packed pixels of
// WordBytes 4 (8-bit channels) or 8 (16-bit channels), or three planes of
// 8-bit samples in the order of the pixel type's channels.
template <int WordBytes>
struct PackedPixels {
  uint8_t* at;
};
struct PlaneRows {
  uint8_t* plane[3];
};

// A row of 4:2:0 threads.
template <class Out>
struct Yuv420RowAccesses {
  const uint8_t* lumaTop;
  const uint8_t* lumaBottom;
  const uint8_t* chroma;
  Out top;
  Out bottom;
};
// A row of 4:4:4 threads.
template <class Out>
struct Yuv444RowAccesses {
  const uint8_t* luma;
  const uint8_t* u;
  const uint8_t* v;
  Out out;
};

// A row of threads from packed pixels to 4:2:0.
struct RgbRowAccesses {
  const uint8_t* top;
  const uint8_t* bottom;
  uint8_t* lumaTop;
  uint8_t* lumaBottom;
  uint8_t* chroma;
};

}  // namespace plimvard::cpu

#endif  // PLIMVARD_CPU_ROW_ACCESSES_H
