// Runtime types of the CPU stand-in, with the CUDA runtime's names and values.
#ifndef CPURT_TYPES_H
#define CPURT_TYPES_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(CPURT_BUILDING)
// The runtime's own build defines CPURT_BUILDING and exports these functions; any other includer
// imports them.
#    define CPURT_API __declspec(dllexport)
#  else
#    define CPURT_API __declspec(dllimport)
#  endif
#else
// Default visibility keeps these functions exported even when the library is compiled with hidden
// visibility.
#  define CPURT_API __attribute__((visibility("default")))
#endif

// Zero is success, so code tests against cudaSuccess. The values have gaps and cannot index an
// array; an enumerator added here also needs a row in kErrorTexts in errors.cpp, or its name is
// reported as cudaErrorUnknown.
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidSymbol = 13,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidTexture = 18,
  cudaErrorInvalidChannelDescriptor = 20,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorIllegalAddress = 700,
  cudaErrorMisalignedAddress = 716,
  cudaErrorLaunchFailure = 719,
  cudaErrorNotSupported = 801,
  cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4
};

// The struct stays incomplete here, so a stream is only a handle to pass around.
typedef struct CUstream_st* cudaStream_t;
typedef unsigned long long cudaTextureObject_t;

struct uint3 { unsigned int x, y, z; };

struct dim3 {
  unsigned int x, y, z;
#ifdef __cplusplus
  // The defaults of 1 let a plain integer convert to a grid: dim3(64, 4) is 64 x 4 x 1, 256 in
  // all. C callers get no defaults and must set all three fields.
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
#endif
};

// Vector types with the sizes and alignments of the real ones.
struct __attribute__((aligned(2))) uchar2 { unsigned char x, y; };
// Two shorts alone would need only 2-byte alignment; the attribute raises it to the full size, so
// address 6 does not suit a ushort2 (6 % 4 = 2).
struct __attribute__((aligned(4))) ushort2 { unsigned short x, y; };
struct __attribute__((aligned(8))) uint2 { unsigned int x, y; };
struct __attribute__((aligned(16))) ulonglong2 { unsigned long long x, y; };

enum cudaChannelFormatKind {
  cudaChannelFormatKindSigned = 0,
  cudaChannelFormatKindUnsigned = 1,
  cudaChannelFormatKindFloat = 2,
  cudaChannelFormatKindNone = 3
};

// Bits of each component, 0 for an absent one: a uchar2 texel is {8, 8, 0, 0} with the unsigned
// kind.
struct cudaChannelFormatDesc {
  int x, y, z, w;
  enum cudaChannelFormatKind f;
};

enum cudaResourceType {
  cudaResourceTypeArray = 0x00,
  cudaResourceTypeMipmappedArray = 0x01,
  cudaResourceTypeLinear = 0x02,
  cudaResourceTypePitch2D = 0x03
};

// resType says which member of the union is valid; fill and read that one only.
struct cudaResourceDesc {
  enum cudaResourceType resType;
  union {
    struct { void* array; } array;
    struct { void* mipmap; } mipmap;
    struct {
      void* devPtr;
      struct cudaChannelFormatDesc desc;
      size_t sizeInBytes;
    } linear;
    struct {
      void* devPtr;
      struct cudaChannelFormatDesc desc;
      // Width counts texels while the pitch counts bytes: 100 texels of ushort2 fill 400 bytes, so
      // rows must lie at least that far apart.
      size_t width;
      size_t height;
      size_t pitchInBytes;
    } pitch2D;
    // Holds the union at 128 bytes with 4-byte ints, more than its other members need.
    struct { int reserved[32]; } reserved;
  } res;
  unsigned int flags;
};

enum cudaTextureAddressMode {
  cudaAddressModeWrap = 0,
  cudaAddressModeClamp = 1,
  cudaAddressModeMirror = 2,
  cudaAddressModeBorder = 3
};
enum cudaTextureFilterMode { cudaFilterModePoint = 0, cudaFilterModeLinear = 1 };
enum cudaTextureReadMode { cudaReadModeElementType = 0, cudaReadModeNormalizedFloat = 1 };

// A zeroed descriptor means wrap addressing, point filtering, element-type reads and unnormalized
// coordinates; clamping has to be asked for in each addressMode entry.
struct cudaTextureDesc {
  enum cudaTextureAddressMode addressMode[3];
  enum cudaTextureFilterMode filterMode;
  enum cudaTextureReadMode readMode;
  int sRGB;
  float borderColor[4];
  int normalizedCoords;
  unsigned int maxAnisotropy;
  enum cudaTextureFilterMode mipmapFilterMode;
  float mipmapLevelBias;
  float minMipmapLevelClamp;
  float maxMipmapLevelClamp;
  int disableTrilinearOptimization;
  int seamlessCubemap;
};

struct cudaResourceViewDesc;

#endif  // CPURT_TYPES_H
