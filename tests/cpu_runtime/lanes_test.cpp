// The stand-in's lane steps against its one-thread steps, bit for bit, on
// the values where a vector conversion or rounding differs most easily from
// the scalar one: NaN, infinities, signed zeros, the edges of the integer
// ranges, and random bit patterns. Both builds of the lanes are checked:
// the baseline one and, where the CPU has them, AVX2 and FMA.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <vector>

#include "cpu/lane_steps.h"
#include "tests/support/float_bits.h"

// Lane values pass only between inlined functions here too; their ABI never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Runs eight-lane arithmetic and its scalar counterpart on the same inputs and counts the results
// that differ. Two generators build the input arrays, padded so that whole groups of lanes use
// them up. One comparison routine loads lanes, computes, checks lane by lane and returns a count
// with the text of the first difference. Two thin wrappers inline that routine, one for the
// default target and one for AVX2 with FMA, and the tests assert that their wrapper counted zero.
constexpr int kLanes = 8;
using Floats = cpurt::Lane<float, kLanes>;
using Ints = cpurt::Lane<int, kLanes>;
using Unsigneds = cpurt::Lane<unsigned int, kLanes>;

using plimvard::test::bitsOf;
using plimvard::test::fromBits;

// The 25 chosen values and 4000 random ones make 4025; padding brings that to 4032, or 168 groups
// of three lane sets, so no value falls off the end of the caller's loop. The fixed seed makes a
// failing index repeatable.
std::vector<float> specialFloats() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 254.99998f, 255.0f, 255.5f, 65535.5f,
                               16777217.0f, 2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f,
                               4294967040.0f, 4294967296.0f, 1e30f, -1e30f, inf, -inf,
                               std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min()};
  std::mt19937 random(7);
  for (int i = 0; i < 4000; ++i) values.push_back(fromBits(static_cast<uint32_t>(random())));
  while (values.size() % (3 * kLanes) != 0) values.push_back(0.25f);
  return values;
}

// Above 2^24 a float cannot hold every integer, so several of these sit at rounding edges:
// 16777217 is a tie that goes down to 16777216, 16777219 a tie that goes up to 16777220,
// 0xFFFFFF7F rounds down to 0xFFFFFF00 and 0xFFFFFF80 up to 2^32.
std::vector<unsigned int> specialUnsigneds() {
  std::vector<unsigned int> values = {0u, 1u, 65535u, 65536u, 16777216u, 16777217u, 16777219u, 0x7FFFFFFFu,
                                      0x80000000u, 0x80000081u, 0xFFFFFF7Fu, 0xFFFFFF80u, 0xFFFFFFFFu};
  std::mt19937 random(11);
  for (int i = 0; i < 4000; ++i) values.push_back(static_cast<unsigned int>(random()));
  while (values.size() % kLanes != 0) values.push_back(3u);
  return values;
}

// Every lane result of `lane` on the lanes from `in` at `i` against `scalar` on each value.
struct Mismatches {
  int count = 0;
  std::string first;
  // Counts every difference but keeps the text of the first, so a step that fails thousands of
  // times still gives one readable message.
  void note(const std::string& what, uint32_t got, uint32_t expected) {
    if (count++ == 0) first = what + ": lane gives " + std::to_string(got) + ", one thread " + std::to_string(expected);
  }
};

// Reads eight values starting at `at`, so the caller must keep at + 8 within the vector. Forced
// inlining lets the body take the instruction set of the function it lands in.
template <class Lanes, class T>
__attribute__((always_inline)) inline Lanes lanesFrom(const std::vector<T>& values, size_t at) {
  Lanes lanes;
  for (int k = 0; k < kLanes; ++k) lanes.v[k] = values[at + k];
  return lanes;
}

// The checks, inlined into each build of the lanes.
__attribute__((always_inline)) inline Mismatches compareSteps() {
  Mismatches m;
  const std::vector<float> f = specialFloats();
  for (size_t i = 0; i + 3 * kLanes <= f.size(); i += 3 * kLanes) {
    const Floats a = lanesFrom<Floats>(f, i), b = lanesFrom<Floats>(f, i + kLanes), c = lanesFrom<Floats>(f, i + 2 * kLanes);
    // Lane arguments select the lane overloads here, while the calls with a leading :: below take
    // plain floats and give the reference.
    const Floats product = __fmul_rn(a, b), sum = __fadd_rn(a, b), fused = __fmaf_rn(a, b, c);
    const Unsigneds toUnsigned = __float2uint_rz(a);
    const Ints toInt = __float2int_rz(a);
    const Floats down = floorf(a);
    // The scalar side below starts from these same integers, so a wrong float-to-int step is not
    // counted a second time as a wrong int-to-float one.
    const Floats back = __int2float_rn(toInt);
    const Unsigneds clamped8 = plimvard::clampTruncate(a, 255.0f),
                     clamped16 = plimvard::clampTruncate(a, 65535.0f);
    for (int k = 0; k < kLanes; ++k) {
      const float x = a.v[k], y = b.v[k], z = c.v[k];
      const std::string at = " of lane " + std::to_string(k) + " at " + std::to_string(i);
      if (bitsOf(product.v[k]) != bitsOf(::__fmul_rn(x, y))) m.note("product" + at, bitsOf(product.v[k]), bitsOf(::__fmul_rn(x, y)));
      if (bitsOf(sum.v[k]) != bitsOf(::__fadd_rn(x, y))) m.note("sum" + at, bitsOf(sum.v[k]), bitsOf(::__fadd_rn(x, y)));
      if (bitsOf(fused.v[k]) != bitsOf(::__fmaf_rn(x, y, z)))
        m.note("fused" + at, bitsOf(fused.v[k]), bitsOf(::__fmaf_rn(x, y, z)));
      if (toUnsigned.v[k] != ::__float2uint_rz(x)) m.note("to unsigned" + at, toUnsigned.v[k], ::__float2uint_rz(x));
      if (toInt.v[k] != ::__float2int_rz(x))
        m.note("to int" + at, static_cast<uint32_t>(toInt.v[k]), static_cast<uint32_t>(::__float2int_rz(x)));
      for (const auto& [lanes, ceiling] : {std::pair{clamped8, 255.0f}, std::pair{clamped16, 65535.0f}}) {
        // A NaN fails x > 0 and becomes 0, so the reference sends NaN and negatives to 0, and for
        // the ceiling 255 it sends 255.5 to 255 and 254.99998 to 254.
        const float low = x > 0.0f ? x : 0.0f;
        const unsigned int expected = ::__float2uint_rz(low < ceiling ? low : ceiling);
        if (lanes.v[k] != expected) m.note("clamped to " + std::to_string(ceiling) + at, lanes.v[k], expected);
      }
      if (bitsOf(down.v[k]) != bitsOf(std::floor(x))) m.note("floor" + at, bitsOf(down.v[k]), bitsOf(std::floor(x)));
      // k ^ 5 visits all eight lanes in another order (0 reads 5, 7 reads 2), so a broadcast that
      // filled just lane k would be noticed.
      const Floats broadcast(x);
      if (bitsOf(broadcast.v[k ^ 5]) != bitsOf(x)) m.note("broadcast" + at, bitsOf(broadcast.v[k ^ 5]), bitsOf(x));
      if (bitsOf(back.v[k]) != bitsOf(::__int2float_rn(toInt.v[k])))
        m.note("from int" + at, bitsOf(back.v[k]), bitsOf(::__int2float_rn(toInt.v[k])));
    }
  }
  // Integer products wrap as the device's: a power of two is a shift, any other factor a product.
  const int64_t wide[kLanes] = {0, 1, -1, INT64_MAX, INT64_MIN, 0x123456789ABCDEFll, -0x76543210FEDCBAll, 1ll << 62};
  cpurt::Lane<int64_t, kLanes> w;
  for (int k = 0; k < kLanes; ++k) w.v[k] = wide[k];
  for (const int factor : {0, 1, 2, 4, 8, 3, -1, -4, 0x40000000, INT32_MIN}) {
    const cpurt::Lane<int64_t, kLanes> product = w * factor;
    for (int k = 0; k < kLanes; ++k) {
      // Multiplying as unsigned gives the wrapped 64-bit result without signed overflow: INT64_MAX
      // times 2 is 2^64 - 2, which reads back as -2.
      const auto expected = static_cast<int64_t>(static_cast<uint64_t>(wide[k]) * static_cast<uint64_t>(int64_t{factor}));
      if (product.v[k] != expected)
        m.note("product by " + std::to_string(factor), static_cast<uint32_t>(product.v[k]), static_cast<uint32_t>(expected));
    }
  }
  const std::vector<unsigned int> u = specialUnsigneds();
  for (size_t i = 0; i + kLanes <= u.size(); i += kLanes) {
    const Floats converted = __uint2float_rn(lanesFrom<Unsigneds>(u, i));
    for (int k = 0; k < kLanes; ++k)
      if (bitsOf(converted.v[k]) != bitsOf(::__uint2float_rn(u[i + k])))
        m.note("from unsigned " + std::to_string(u[i + k]), bitsOf(converted.v[k]), bitsOf(::__uint2float_rn(u[i + k])));
  }
  return m;
}

__attribute__((flatten)) Mismatches compareBaseline() { return compareSteps(); }
// Flattening pulls the calls into this function, so the lane steps are compiled for AVX2 and FMA;
// a step left as a separate call would keep the default target.
__attribute__((flatten, target("avx2,fma"))) Mismatches compareWide() { return compareSteps(); }

TEST(LaneSteps, BaselineLanesMatchOneThreadBitForBit) {
  const Mismatches m = compareBaseline();
  EXPECT_EQ(m.count, 0) << m.first;
}

TEST(LaneSteps, WideLanesMatchOneThreadBitForBit) {
  // The CPU is asked before compareWide runs, because its instructions would trap on a CPU without
  // them; GTEST_SKIP returns from the test.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
  const Mismatches m = compareWide();
  EXPECT_EQ(m.count, 0) << m.first;
}

}  // namespace
