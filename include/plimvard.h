/*
 * Plimvard: GPU operations on decoded video frames that stay in GPU memory.
 *
 * Five plain C functions. Pointers named `dev*`, `src` or `dst` are device
 * addresses (from CudaMalloc); pitches are signed byte counts from one row to
 * the next; sizes are in pixels. Nothing is validated: the preconditions
 * listed with each function are the caller's duty.
 *
 * The conversion and the resize queue their work on the legacy default stream
 * (stream 0); the conversion returns before it is done, the resize on a GPU
 * once its kernel has finished (see there). A later CudaMemcpy from the
 * destination waits for the work and sees the result. They report nothing:
 * errors of the runtime calls they make stay in the runtime's per-thread error
 * state (cudaGetLastError) for the caller to query, and a fault of their
 * kernels is reported by the caller's next synchronising call. A kernel
 * fault is sticky: every later runtime call that needs the device fails with
 * it, in every thread, and these calls then do nothing, until the device is
 * reset.
 */
#ifndef PLIMVARD_H
#define PLIMVARD_H

#include <stddef.h>
#include <stdint.h>

#include "plimvard_version.h"

#if defined(_WIN32)
#  if defined(PLIMVARD_BUILDING)
#    define PLIMVARD_API __declspec(dllexport)
#  else
#    define PLIMVARD_API __declspec(dllimport)
#  endif
#else
#  define PLIMVARD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime's cudaError_t, value for value: an int-sized enum, 0 on
 * success. The memory exports return every status the runtime gives, also
 * those not named here; the last enumerator makes the enum's range hold every
 * non-negative 32-bit code, so that such a status is a valid value in C++. */
typedef enum PlimvardError {
  PlimvardSuccess = 0,
  PlimvardErrorInvalidValue = 1,
  PlimvardErrorMemoryAllocation = 2,
  PlimvardErrorInvalidDevicePointer = 17,
  PlimvardErrorInvalidMemcpyDirection = 21,
  PlimvardErrorRangeMax = 0x7FFFFFFF
} PlimvardError;
/* The runtime's cudaMemcpyKind, with the same 32-bit range. */
typedef enum PlimvardMemcpyKind {
  PlimvardMemcpyHostToHost = 0,
  PlimvardMemcpyHostToDevice = 1,
  PlimvardMemcpyDeviceToHost = 2,
  PlimvardMemcpyDeviceToDevice = 3,
  PlimvardMemcpyDefault = 4,
  PlimvardMemcpyRangeMax = 0x7FFFFFFF
} PlimvardMemcpyKind;

/* cudaMalloc, unchanged: *devPtr receives a device address of `size` bytes. */
PLIMVARD_API PlimvardError CudaMalloc(void** devPtr, size_t size);

/* cudaFree, unchanged. */
PLIMVARD_API PlimvardError CudaFree(void* devPtr);

/* cudaMemcpy, unchanged: a blocking copy on the legacy default stream, so a
 * device-to-host copy waits for every conversion and resize queued before. */
PLIMVARD_API PlimvardError CudaMemcpy(void* dst, const void* src, size_t count,
                                      PlimvardMemcpyKind kind);

/*
 * Converts one NV12 frame into RGBA32 pixels (bytes R, G, B, 255).
 *
 * src: luma rows 0..height-1, then height/2 rows of interleaved U, V pairs,
 *      all at srcPitch. dst: height rows of width 4-byte pixels at dstPitch.
 * colorStandard: an ITU-T H.273 MatrixCoefficients code; 4 FCC, 5 and 6
 *      BT.601, 7 SMPTE 240M, 9 and 10 BT.2020; every other value BT.709.
 *
 * Each 2x2 block is converted only when it lies wholly inside the frame: an
 * odd last column or row stays unwritten. Preconditions: src and srcPitch
 * even; dst and dstPitch multiples of 8; every row offset below 2^31 in
 * magnitude, for negative pitches too, that is the bytes the frames span
 * below 2^31: height * |srcPitch| (where the chroma rows begin) and
 * height * |dstPitch|.
 *
 * The colour matrix lives in one device constant shared by the process and is
 * rewritten by every call: host threads converting with different colour
 * standards at the same time must serialise their calls.
 */
PLIMVARD_API void CudaNv12ToColor32(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                    int32_t dstPitch, int32_t width, int32_t height,
                                    int32_t colorStandard);

/*
 * Resizes a batch of NV12 frames by nearest-neighbour sampling, in one launch.
 *
 * src: batchCount frames of srcWidth x srcHeight, one after another at
 *      srcPitch, each srcHeight luma rows then (srcHeight + 1) / 2 chroma rows.
 * dst: batchCount frames of dstWidth x dstHeight at dstPitch, each
 *      dstHeight + dstHeight / 2 rows long; size the buffer by that stride.
 *
 * Every destination frame reads only its own source frame, luma rows from its
 * luma rows and chroma rows from its chroma rows. An odd last destination
 * column or row stays unwritten; negative destination sizes write nothing.
 * Preconditions: src and srcPitch multiples of 32; dst and dstPitch even;
 * every destination row offset below 2^31, that is the bytes one destination
 * frame spans, (dstHeight + dstHeight / 2) * |dstPitch|, below 2^31;
 * source and destination do not overlap; the source stack is at most 65000
 * rows on the CPU backend (the device's limit on a GPU), which bounds the
 * frames per call. When the source cannot be viewed as such a stack (these
 * rules broken, srcWidth below 2, srcHeight or batchCount 0, or just one of
 * them negative), nothing is launched and nothing is written. With both
 * negative the stack's row count, their product, is positive: the views are
 * created and the kernel is launched, but it writes nothing.
 *
 * The source is read through texture views that live for this call alone, so
 * on a GPU the call waits for stream 0, its kernel included, before it
 * releases them and returns.
 */
PLIMVARD_API void CudaResizeNV12Batch(const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                                      int32_t srcHeight, uint8_t* dst, int32_t dstPitch,
                                      int32_t dstWidth, int32_t dstHeight, int32_t batchCount);

#ifdef __cplusplus
}
#endif

#endif /* PLIMVARD_H */
