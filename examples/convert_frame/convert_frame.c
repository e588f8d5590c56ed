/*
 * Converts one small NV12 frame to RGBA through Plimvard's exports, reads it
 * back and checks what any correct conversion must give: opaque pixels, grey
 * where the chroma is neutral, black at the luma floor, brighter with more
 * luma, red where V is high. Exits non-zero on failure.
 */
#include <stdio.h>
#include <stdlib.h>

#include <plimvard.h>

enum { kWidth = 32, kHeight = 2, kSrcPitch = kWidth, kDstPitch = kWidth * 4, kNeutralColumns = 16 };
enum { kColorStandardBt709 = 1 };

/* Luma ramps from the floor (16) across the frame; chroma is neutral (128) on
 * the left half and strongly red (V = 240) on the right half. */
static void fillFrame(uint8_t* frame) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[y * kSrcPitch + x] = (uint8_t)(16 + 6 * x);
  uint8_t* chroma = frame + kHeight * kSrcPitch;
  for (int x = 0; x < kWidth; x += 2) {
    chroma[x] = 128;
    chroma[x + 1] = x < kNeutralColumns ? 128 : 240;
  }
}

static int failed(const char* what, int x, int y) {
  fprintf(stderr, "convert_frame: pixel (%d, %d): %s\n", x, y, what);
  return 0;
}

static int checkPixels(const uint8_t* rgba) {
  if (rgba[0] != 0) return failed("the luma floor is not black", 0, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = rgba + y * kDstPitch + x * 4;
      if (p[3] != 255) return failed("alpha is not 255", x, y);
      if (x >= kNeutralColumns) {
        if (p[0] <= p[1] || p[0] <= p[2]) return failed("high V gave no red", x, y);
      } else {
        if (p[0] != p[1] || p[1] != p[2]) return failed("neutral chroma gave no grey", x, y);
        if (x > 0 && p[0] < p[-4]) return failed("grey got darker with more luma", x, y);
      }
    }
  return 1;
}

int main(void) {
  static uint8_t frame[kSrcPitch * (kHeight + kHeight / 2)];
  static uint8_t rgba[kDstPitch * kHeight];
  void* src = NULL;
  void* dst = NULL;
  fillFrame(frame);

  PlimvardError status = CudaMalloc(&src, sizeof frame);
  if (status == PlimvardSuccess) status = CudaMalloc(&dst, sizeof rgba);
  if (status == PlimvardSuccess) status = CudaMemcpy(src, frame, sizeof frame, PlimvardMemcpyHostToDevice);
  if (status == PlimvardSuccess) {
    CudaNv12ToColor32(src, kSrcPitch, dst, kDstPitch, kWidth, kHeight, kColorStandardBt709);
    /* Waits for the conversion queued before it. */
    status = CudaMemcpy(rgba, dst, sizeof rgba, PlimvardMemcpyDeviceToHost);
  }
  CudaFree(src);
  CudaFree(dst);
  if (status != PlimvardSuccess) {
    fprintf(stderr, "convert_frame: runtime error %d\n", (int)status);
    return EXIT_FAILURE;
  }

  for (int x = 0; x < kWidth; x += 5) {
    const uint8_t* p = rgba + x * 4;
    printf("pixel (%2d, 0): R %3u G %3u B %3u A %3u\n", x, p[0], p[1], p[2], p[3]);
  }
  if (!checkPixels(rgba)) return EXIT_FAILURE;
  puts("convert_frame: ok");
  return EXIT_SUCCESS;
}
