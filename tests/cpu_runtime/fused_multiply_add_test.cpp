// The stand-in's own fused multiply-add, which Windows builds use because
// MinGW-w64's fmaf is not correctly rounded: bit for bit the C library's fmaf
// here, where that one is.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "tests/support/float_bits.h"
#include "tests/support/reference_matrices.h"

namespace {

using plimvard::test::bitsOf;
using plimvard::test::fromBits;

struct Operands {
  float a, b, c;
};

TEST(FusedMultiplyAddTest, MatchesTheLibraryWhereRoundingTwiceGoesWrong) {
  const float third = 1.0f / 3.0f;
  const float inf = std::numeric_limits<float>::infinity();
  const plimvard::test::ReferenceMatrix& bt709 = plimvard::test::referenceMatrixForCode(plimvard::test::kBt709Code);
  const Operands cases[] = {
      // (1 + 2^-12)^2 is 1 + 2^-11 + 2^-24, a tie in float: c alone decides.
      {1.0f + 0x1p-12f, 1.0f + 0x1p-12f, 0x1p-60f},
      {1.0f + 0x1p-12f, 1.0f + 0x1p-12f, -0x1p-60f},
      {-(1.0f + 0x1p-12f), 1.0f + 0x1p-12f, 0x1p-60f},
      {-(1.0f + 0x1p-12f), 1.0f + 0x1p-12f, -0x1p-60f},
      // Luma terms of the 4:2:0 step with BT.709 where MinGW-w64's fmaf is off.
      {29.0f, fromBits(bt709.luma), -72.0f * fromBits(bt709.greenU)},
      {68.0f, fromBits(bt709.luma), -48.0f * fromBits(bt709.greenU)},
      // Cancellation, exact zero and its sign, subnormal and overflowing results.
      {third, 3.0f, -1.0f},
      {2.0f, 3.0f, -6.0f},
      {-2.0f, 3.0f, 6.0f},
      {0x1p-75f, 0x1p-70f, 0.0f},
      {0x1p-75f, 0x1p-70f, -0x1p-149f},
      {0x1p100f, 0x1p100f, -inf},
      {0x1p100f, 0x1p100f, 1.0f},
      {inf, 0.0f, 1.0f},
      {std::nanf(""), 1.0f, 1.0f},
  };
  for (const Operands& o : cases)
    EXPECT_EQ(bitsOf(cpurt::fusedMultiplyAdd(o.a, o.b, o.c)), bitsOf(std::fma(o.a, o.b, o.c)))
        << o.a << " * " << o.b << " + " << o.c;
}

TEST(FusedMultiplyAddTest, MatchesTheLibraryOnRandomOperands) {
  std::mt19937 random(20240611);
  // Any bits at all, and operands of nearby magnitudes whose sum cancels.
  for (int i = 0; i < 1000000; ++i) {
    const float a = fromBits(random()), b = fromBits(random());
    const float c = (i % 2 == 0) ? fromBits(random()) : -(a * b) * fromBits(0x3F800000u | (random() & 0x3FFu));
    ASSERT_EQ(bitsOf(cpurt::fusedMultiplyAdd(a, b, c)), bitsOf(std::fma(a, b, c))) << a << " * " << b << " + " << c;
  }
}

}  // namespace
