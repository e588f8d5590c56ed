// The affine probe against the probe of every lane. Each affine step must
// give, wherever it claims to know its result, exactly the lanes or the mask
// the lane step gives; each row's cheap verdict must be the verdict of the
// full probe, on the kernels' own bodies, for rows that are ordinary and
// rows that are hostile (partial bound tests, wrapping column terms,
// misaligned bases, ranges past an allocation's end, negative pitches,
// views partly outside their allocation).
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "device/colorspace/rgb_to_yuv_kernel.cuh"
#include "device/colorspace/yuv_to_rgb_kernel.cuh"
#include "device/resize/resize_kernel.cuh"

namespace {

constexpr int kLanes = cpurt::kProbeLanes;
using cpurt::Affine;
using cpurt::AffineMask;
using cpurt::AffineProbe;
using cpurt::LanePass;
using cpurt::LaneRow;
using cpurt::RowVerdict;
template <class T>
using Lanes = cpurt::Lane<T, kLanes>;

template <class T>
Lanes<T> lanesOf(const Affine<T>& a) {
  return cpurt::firstLanes<kLanes>(a);
}

// Whether a known affine result holds exactly the lanes of the lane step.
template <class T, class U>
::testing::AssertionResult sameLanes(const Affine<T>& affine, const cpurt::Lane<U, kLanes>& lanes) {
  static_assert(sizeof(T) == sizeof(U));
  if (!affine.known) return ::testing::AssertionSuccess();
  const Lanes<T> mine = lanesOf(affine);
  for (int i = 0; i < kLanes; ++i)
    if (static_cast<uint64_t>(mine.v[i]) != static_cast<uint64_t>(static_cast<T>(lanes.v[i])))
      return ::testing::AssertionFailure() << "lane " << i << ": " << mine.v[i] << ", lanes give " << lanes.v[i];
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult sameMask(const AffineMask& affine, const cpurt::Mask<kLanes>& lanes) {
  if (!affine.known) return ::testing::AssertionSuccess();
  if (affine.all != cpurt::allLanes(lanes) || affine.any != cpurt::anyLane(lanes))
    return ::testing::AssertionFailure() << "all " << affine.all << " any " << affine.any << ", lanes give all "
                                         << cpurt::allLanes(lanes) << " any " << cpurt::anyLane(lanes);
  return ::testing::AssertionSuccess();
}

Affine<int> affine(uint32_t base, uint32_t stride) { return Affine<int>{base, stride, kLanes - 1, true}; }

// Bases and strides where wraps and signed-range crossings sit inside a row.
std::vector<Affine<int>> affineValues() {
  const uint32_t bases[] = {0u, 1u, 5u, 0x7FFFFFF0u, 0x7FFFFFFFu, 0x80000000u, 0x80000010u, 0xFFFFFFF0u, 0xFFFFFFFFu,
                            0x3FFFFFF0u};
  const uint32_t strides[] = {0u, 1u, 2u, 4u, 8u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x40000000u, 0x80000000u, 0x04000000u};
  std::vector<Affine<int>> values;
  for (uint32_t b : bases)
    for (uint32_t s : strides) values.push_back(affine(b, s));
  std::mt19937 random(13);
  for (int i = 0; i < 200; ++i) values.push_back(affine(random(), i % 2 ? random() : random() % 64));
  return values;
}

TEST(AffineSteps, KnownResultsAreTheLaneResults) {
  const std::vector<Affine<int>> values = affineValues();
  const int scalars[] = {0, 1, -1, 3, 31, 2048, -4096, 0x7FFFFFFF, INT32_MIN, 0x40000001};
  int known = 0, checked = 0;
  for (const Affine<int>& a : values) {
    const Lanes<int> la = lanesOf(a);
    for (const Affine<int>& b : {values[3], values[11], values[27], a}) {
      const Lanes<int> lb = lanesOf(b);
      EXPECT_TRUE(sameLanes(a + b, la + lb));
      EXPECT_TRUE(sameLanes(a - b, la - lb));
      EXPECT_TRUE(sameLanes(a * b, la * lb));
      EXPECT_TRUE(sameMask(a < b, la < lb));
      EXPECT_TRUE(sameMask(a >= b, la >= lb));
      EXPECT_TRUE(sameMask(a != b, la != lb));
      const AffineMask m = a <= b;
      EXPECT_TRUE(sameLanes(cpurt::select(m, a, b), cpurt::select(la <= lb, la, lb)));
      known += (a * b).known + m.known;
      checked += 2;
    }
    for (const int s : scalars) {
      EXPECT_TRUE(sameLanes(a + s, la + s));
      EXPECT_TRUE(sameLanes(s - a, s - la));
      EXPECT_TRUE(sameLanes(a * s, la * s));
      EXPECT_TRUE(sameLanes(a & s, la & s));
      EXPECT_TRUE(sameLanes(a | s, la | s));
      EXPECT_TRUE(sameMask(a < s, la < s));
      EXPECT_TRUE(sameMask(s > a, s > la));
      EXPECT_TRUE(sameMask(a <= s, la <= s));
      EXPECT_TRUE(sameMask(a >= s, la >= s));
      EXPECT_TRUE(sameMask(a != s, la != s));
      EXPECT_TRUE(sameMask(true & (a < s), true & (la < s)));
      EXPECT_TRUE(sameMask(false & (a < s), false & (la < s)));
      known += (a < s).known;
      ++checked;
    }
    for (const int bits : {0, 1, 3, 31}) {
      EXPECT_TRUE(sameLanes(a << bits, la << bits));
      EXPECT_TRUE(sameLanes(a >> bits, la >> bits));
    }
    const auto wide = cpurt::convert<int64_t>(a);
    EXPECT_TRUE(sameLanes(wide, cpurt::convert<int64_t>(la)));
    EXPECT_TRUE(sameLanes(wide * int64_t{-3} + int64_t{1} << 40, cpurt::convert<int64_t>(la) * int64_t{-3} + int64_t{1} << 40));
    EXPECT_TRUE(sameLanes(cpurt::convert<int>(wide * int64_t{7}), cpurt::convert<int>(cpurt::convert<int64_t>(la) * int64_t{7})));
    EXPECT_TRUE(sameLanes(cpurt::convert<int64_t>(cpurt::convert<unsigned int>(a)),
                          cpurt::convert<int64_t>(cpurt::convert<unsigned int>(la))));
    known += wide.known;
    ++checked;
  }
  // Most values stay known: the probe falls back on the full one only for a few.
  EXPECT_GT(known, checked / 3) << known << " of " << checked;
}

TEST(AffineSteps, WhatIsKnownAndWhatIsNot) {
  const Affine<int> row = affine(64, 2);
  EXPECT_TRUE((row + 1 < 1000).known) << "an ordinary bound test";
  EXPECT_TRUE(cpurt::convert<int64_t>(row * 4).known) << "an ordinary column term";
  EXPECT_TRUE((row * affine(3, 0)).known) << "a product with a value the same in every lane";
  EXPECT_FALSE((row * row).known) << "a product of two lane values";
  EXPECT_FALSE((row >> 1).known);
  EXPECT_FALSE(cpurt::select(row < 100, row, affine(0, 0)).known) << "a select on a partial mask";
  const Affine<int> crossing = affine(0x7FFFFFF0u, 1);
  EXPECT_TRUE((crossing + 1).known) << "wrapping steps stay exact";
  EXPECT_FALSE(cpurt::convert<int64_t>(crossing).known) << "a widening of lanes across the signed range";
  EXPECT_FALSE((crossing < 5).known) << "a comparison across the signed range";
  const AffineMask partial = row < 100;
  EXPECT_TRUE(partial.known && partial.any && !partial.all);
}

// A device allocation of `bytes`, freed at the end of the test.
class Allocation {
 public:
  explicit Allocation(size_t bytes) { EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&p_), bytes), cudaSuccess); }
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;
  ~Allocation() { cudaFree(p_); }
  uint8_t* data() const { return p_; }

 private:
  uint8_t* p_ = nullptr;
};

// The threads [firstX, firstX + count) of row y through both probes: the
// cheap verdict where known, and the full probe's verdict of each row of
// kLanes threads in them.
struct Verdicts {
  bool known;
  RowVerdict cheap;
  std::vector<RowVerdict> full;
};
template <class Body, class... A>
Verdicts probeBoth(unsigned int firstX, unsigned int count, unsigned int y, const A&... args) {
  cpurt::refreshDeviceCache();
  const AffineProbe cheap(firstX, count, y);
  Body::run(cheap, args...);
  Verdicts v{cheap.known(), cheap.verdict(), {}};
  for (unsigned int x = firstX; x != firstX + count; x += kLanes) {
    const LaneRow<kLanes, LanePass::Probe> full(x, y);
    Body::run(full, args...);
    v.full.push_back(full.verdict());
  }
  return v;
}

const char* nameOf(RowVerdict v) { return v == RowVerdict::Lanes ? "Lanes" : v == RowVerdict::Skip ? "Skip" : "Scalar"; }

// One row of kLanes threads: the cheap verdict, where known, is the full one;
// a whole group's row that may run lane-wise or be skipped is so in every
// row of kLanes threads of it.
void expectSameVerdicts(const Verdicts& row, const Verdicts& group, RowVerdict expected, bool expectKnown,
                        const std::string& what) {
  ASSERT_EQ(row.full.size(), 1u);
  EXPECT_EQ(nameOf(row.full[0]), std::string(nameOf(expected))) << what << ": the full probe";
  if (row.known) {
    EXPECT_EQ(nameOf(row.cheap), std::string(nameOf(row.full[0]))) << what;
  }
  EXPECT_EQ(row.known, expectKnown) << what;
  if (group.known && group.cheap != RowVerdict::Scalar) {
    for (RowVerdict v : group.full) EXPECT_EQ(nameOf(v), std::string(nameOf(group.cheap))) << what << ", group";
  }
}

struct ConversionRow {
  const char* what;
  int64_t srcOffset, dstOffset;  // from the allocations' starts
  int32_t srcPitch, dstPitch, width, height;
  unsigned int firstX, y;
  RowVerdict expected;
  bool known;
};

// Each row alone, and as the first of sixteen blocks' rows.
template <class Body, size_t N>
void expectConversionRows(const ConversionRow (&rows)[N], const uint8_t* src, uint8_t* dst) {
  for (const ConversionRow& r : rows) {
    const auto probe = [&](unsigned int count) {
      return probeBoth<Body>(r.firstX, count, r.y, src + r.srcOffset, r.srcPitch, dst + r.dstOffset, r.dstPitch,
                             r.width, r.height);
    };
    expectSameVerdicts(probe(kLanes), probe(16 * kLanes), r.expected, r.known, r.what);
  }
}

TEST(AffineProbeRows, YuvToRgbRowsGetTheFullProbesVerdict) {
  constexpr size_t kBytes = 1 << 20;
  Allocation src(kBytes), dst(4 * kBytes);
  const ConversionRow rows[] = {
      {"an inner row", 0, 0, 1024, 4096, 1024, 256, 64, 10, RowVerdict::Lanes, true},
      {"the last row of threads", 0, 0, 1024, 4096, 1024, 256, 480, 127, RowVerdict::Lanes, true},
      {"a row the right edge cuts", 0, 0, 1024, 4096, 1000, 256, 480, 10, RowVerdict::Scalar, true},
      {"a row right of the frame", 0, 0, 1024, 4096, 1000, 256, 512, 10, RowVerdict::Skip, true},
      {"a row below the frame", 0, 0, 1024, 4096, 1024, 256, 0, 128, RowVerdict::Skip, true},
      {"an odd width: the last thread's pair is cut", 0, 0, 1024, 4096, 63, 2, 0, 0, RowVerdict::Scalar, true},
      {"a destination misaligned by 4", 0, 4, 1024, 4096, 1024, 256, 64, 10, RowVerdict::Scalar, true},
      {"a whole row of blocks", 0, 0, 1024, 4096, 1024, 256, 0, 10, RowVerdict::Lanes, true},
      {"a source at an odd address", 1, 0, 1024, 4096, 1024, 256, 64, 10, RowVerdict::Scalar, true},
      {"stores past the destination's end", 0, 4 * kBytes - 4096 - 128, 1024, 4096, 1024, 2, 0, 0,
       RowVerdict::Scalar, true},
      {"loads into the red zone after the source", 0, 0, 4096, 4096, 4096, 512, 0, 128, RowVerdict::Scalar, true},
      {"a negative source pitch", 0, 0, -1024, 4096, 1024, 256, 64, 10, RowVerdict::Scalar, true},
      {"negative pitches on row 0: chroma and the second row before the frame", 0, 0, -1024, -4096, 1024, 256, 64,
       0, RowVerdict::Scalar, true},
      {"a column term that wraps inside the row", 0, 0, 1024, 4096, INT32_MAX, 256, 0x3FFFFFF0u, 0,
       RowVerdict::Scalar, false},
      {"thread indices that wrap past 2^32", 0, 0, 1024, 4096, 1024, 256, 0xFFFFFFF0u, 0, RowVerdict::Scalar, true},
      {"a huge width, columns far past the allocation", 0, 0, 1024, 4096, INT32_MAX, 256, 0x100000u, 0,
       RowVerdict::Scalar, true},
  };
  expectConversionRows<YuvToRgb<uchar2, plimvard::RGBA32, uint2>>(rows, src.data(), dst.data());
  // Sixteen blocks of a frame row at once, all inside: decided by one cheap probe.
  const Verdicts whole = probeBoth<YuvToRgb<uchar2, plimvard::RGBA32, uint2>>(0, 16 * kLanes, 10, src.data(), 1024,
                                                                               dst.data(), 4096, 1024, 256);
  EXPECT_TRUE(whole.known && whole.cheap == RowVerdict::Lanes);
}

TEST(AffineProbeRows, RgbToYuvRowsGetTheFullProbesVerdict) {
  constexpr size_t kBytes = 1 << 20;
  Allocation src(8 * kBytes), dst(kBytes);
  const ConversionRow rows[] = {
      {"an inner row", 0, 0, 8192, 1024, 512, 256, 64, 10, RowVerdict::Lanes, true},
      {"a row the right edge cuts", 0, 0, 8192, 1024, 500, 256, 224, 10, RowVerdict::Scalar, true},
      {"a source misaligned by 8", 8, 0, 8192, 1024, 512, 256, 64, 10, RowVerdict::Scalar, true},
      {"chroma stores into the red zone after the destination", 0, kBytes - 767 * 1024, 8192, 1024, 512, 512, 64,
       255, RowVerdict::Scalar, true},
      {"a negative destination pitch", 0, 0, 8192, -1024, 512, 256, 64, 10, RowVerdict::Scalar, true},
      {"a column term that wraps inside the row", 0, 0, 8192, 1024, INT32_MAX, 256, 0x3FFFFFF0u, 0,
       RowVerdict::Scalar, false},
  };
  expectConversionRows<RgbToYuv<ushort2, plimvard::BGRA64, ulonglong2>>(rows, src.data(), dst.data());
}

// A luma and a chroma view of `rows` rows at `pitch` over `base`.
struct Views {
  cudaTextureObject_t luma = 0, chroma = 0;
  Views(const uint8_t* base, size_t width, size_t rows, size_t pitch) {
    luma = create(base, width, rows, pitch, cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned));
    chroma = create(base, width / 2, rows, pitch, cudaCreateChannelDesc(8, 8, 0, 0, cudaChannelFormatKindUnsigned));
  }
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;
  ~Views() {
    cudaDestroyTextureObject(luma);
    cudaDestroyTextureObject(chroma);
  }
  static cudaTextureObject_t create(const uint8_t* base, size_t width, size_t rows, size_t pitch,
                                    const cudaChannelFormatDesc& texel) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.devPtr = const_cast<uint8_t*>(base);
    resource.res.pitch2D.desc = texel;
    resource.res.pitch2D.width = width;
    resource.res.pitch2D.height = rows;
    resource.res.pitch2D.pitchInBytes = pitch;
    const cudaTextureDesc texture{};
    cudaTextureObject_t view = 0;
    EXPECT_EQ(cudaCreateTextureObject(&view, &resource, &texture, nullptr), cudaSuccess);
    return view;
  }
};

TEST(AffineProbeRows, ResizeRowsGetTheFullProbesVerdict) {
  constexpr int32_t kSrcWidth = 256, kSrcHeight = 64, kBatch = 2;
  constexpr size_t kSrcRows = kSrcHeight * 3 / 2 * kBatch;
  Allocation src(kSrcRows * kSrcWidth), dst(1 << 20);
  // The body loops over the frames of blockIdx.z, gridDim.z apart.
  gridDim = dim3(1, 1, 1);
  blockIdx = uint3{0, 0, 0};
  const Views inside(src.data(), kSrcWidth, kSrcRows, kSrcWidth);
  const Views partly(src.data(), kSrcWidth, 2 * kSrcRows, kSrcWidth);  // runs past the allocation
  const struct {
    const char* what;
    const Views& views;
    int64_t dstOffset;
    int32_t dstPitch, dstWidth, dstHeight;
    unsigned int firstX, y;
    RowVerdict expected;
    bool known;
  } rows[] = {
      {"an inner row", inside, 0, 2048, 2048, 64, 0, 5, RowVerdict::Lanes, true},
      {"a row the right edge cuts", inside, 0, 2048, 2000, 64, 992, 5, RowVerdict::Scalar, true},
      {"a row below the frame", inside, 0, 2048, 2048, 64, 0, 32, RowVerdict::Skip, true},
      {"views partly outside their allocation", partly, 0, 2048, 2048, 64, 0, 5, RowVerdict::Scalar, true},
      {"a destination misaligned by 1", inside, 1, 2048, 2048, 64, 0, 5, RowVerdict::Scalar, true},
      {"frames past the destination's end", inside, (1 << 20) - 2048 * 96, 2048, 2048, 64, 0, 5,
       RowVerdict::Scalar, true},
      {"a negative pitch", inside, 0, -2048, 2048, 64, 0, 5, RowVerdict::Scalar, true},
      {"a column term that wraps inside the row", inside, 0, 2048, INT32_MAX, 64, 0x3FFFFFF0u, 0,
       RowVerdict::Scalar, false},
  };
  for (const auto& r : rows) {
    const auto probe = [&](unsigned int count) {
      return probeBoth<ResizeNV12Batch>(r.firstX, count, r.y, r.views.luma, r.views.chroma, dst.data() + r.dstOffset,
                                        kSrcWidth, kSrcHeight, r.dstPitch, r.dstWidth, r.dstHeight, kBatch);
    };
    expectSameVerdicts(probe(kLanes), probe(16 * kLanes), r.expected, r.known, r.what);
  }
}

}  // namespace
