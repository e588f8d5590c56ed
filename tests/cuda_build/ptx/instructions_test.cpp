// Every instruction form the device modules use, run alone on the edge values
// the PTX ISA pins down; each expectation follows from the ISA's definition
// (round to nearest even, one rounding for fma, saturating float-to-integer
// conversions with NaN to 0, min/max returning the non-NaN operand, integer
// wrap-around in the instruction's width). Then what the interpreter refuses,
// and the faults of memory, textures and launches.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/cuda_build/ptx/ptx.h"

namespace {

// As a Case's expected value this selects runTable's NaN check instead of a bit comparison. It has
// all 64 bits set, so it cannot be confused with a 32-bit result such as 0xffffffff, whose upper
// half is zero.
constexpr uint64_t kAnyNan = ~uint64_t{0};

// Register classes: f .f32, r .b32, l .b64, h .b16, p .pred.
std::string registerOf(char cls, int n) {
  // A letter outside f, r, l and h falls to the default and names a predicate, so a mistyped class
  // gives a %p register and no error here.
  switch (cls) {
    case 'f': return "%f" + std::to_string(n);
    case 'r': return "%r" + std::to_string(n);
    case 'l': return "%rd" + std::to_string(n);
    case 'h': return "%rs" + std::to_string(n);
    default: return "%p" + std::to_string(n);
  }
}

// Moves 64-bit parameter register %rd(11 + n) into operand n of class `cls`.
std::string loadOperand(char cls, int n) {
  // probeKernel has put the arguments a, b and c in %rd11, %rd12 and %rd13. Operand n goes to
  // register n + 1 of its class because register 0 is kept for the destination: operand 0 of class
  // r moves from %rd11 to %r1.
  const std::string from = "%rd" + std::to_string(11 + n);
  const std::string to = registerOf(cls, n + 1);
  switch (cls) {
    // The bits go through the scratch register %r9 and an untyped mov.b32, so the argument is
    // taken as a bit pattern and not converted as a number. A NaN payload or a subnormal arrives
    // unchanged.
    case 'f': return "cvt.u32.u64 %r9, " + from + ";\nmov.b32 " + to + ", %r9;\n";
    case 'r': return "cvt.u32.u64 " + to + ", " + from + ";\n";
    case 'l': return "mov.b64 " + to + ", " + from + ";\n";
    case 'h': return "cvt.u16.u64 " + to + ", " + from + ";\n";
    // Predicates have no integer conversion, so a comparison makes them: an input of 0 is false
    // and anything else is true.
    default: return "setp.ne.u64 " + to + ", " + from + ", 0;\n";
  }
}

// Writes register 0 of the class to the address in %rd10. Classes f and r write 4 bytes and h
// writes 2, so the reader must supply zeroed memory for the rest of its 64-bit word.
std::string storeResult(char cls) {
  switch (cls) {
    case 'f': return "st.global.f32 [%rd10], %f0;\n";
    case 'r': return "st.global.u32 [%rd10], %r0;\n";
    case 'l': return "st.global.u64 [%rd10], %rd0;\n";
    case 'h': return "st.global.u16 [%rd10], %rs0;\n";
    // A predicate cannot be stored, so it becomes 1 or 0 first. Reusing %r9 is fine here because
    // the operands have already been moved to their own registers.
    default: return "selp.u32 %r9, 1, 0, %p0;\nst.global.u32 [%rd10], %r9;\n";
  }
}

const char* const kHeader = ".version 7.8\n.target sm_52\n.address_size 64\n";

// Wraps a body in the entry "probe" with four 64-bit parameters, leaving out in %rd10 and a, b, c
// in %rd11 to %rd13. The body must end its last statement itself, since "ret;" is appended
// directly, and can use only the registers declared here.
std::string probeKernel(const std::string& body) {
  return std::string(kHeader) +
         ".visible .entry probe(.param .u64 out, .param .u64 a, .param .u64 b, .param .u64 c)\n{\n"
         ".reg .pred %p<4>;\n.reg .b16 %rs<4>;\n.reg .f32 %f<4>;\n.reg .b32 %r<10>;\n.reg .b64 %rd<16>;\n"
         "ld.param.u64 %rd10, [out];\nld.param.u64 %rd11, [a];\nld.param.u64 %rd12, [b];\nld.param.u64 %rd13, [c];\n" +
         body + "ret;\n}\n";
}

// "fma.rn.f32" with classes "ffff" (destination first) -> the instruction's result bits.
uint64_t runInstruction(const std::string& form, const std::string& classes, const std::vector<uint64_t>& inputs) {
  // Builds the operand moves and the instruction text side by side. Classes "ffff" with fma.rn.f32
  // give three moves into %f1 to %f3, then "fma.rn.f32 %f0, %f1, %f2, %f3".
  std::string body;
  std::string instruction = form + " " + registerOf(classes[0], 0);
  for (size_t i = 1; i < classes.size(); ++i) {
    body += loadOperand(classes[i], static_cast<int>(i - 1));
    instruction += ", " + registerOf(classes[i], static_cast<int>(i));
  }
  body += instruction + ";\n" + storeResult(classes[0]);
  // The module is declared before the machine so that it is destroyed after it: Machine::load
  // keeps a pointer to the module, not a copy.
  const ptx::Module module(probeKernel(body));
  ptx::Machine machine;
  machine.load(module);
  // Eight zeroed bytes make any narrower result read back zero-extended, which is how the tables
  // write their expected values.
  uint8_t* out = machine.allocate(8, 0);
  // A launch needs exactly one argument per parameter, so unused inputs stay 0. There is room for
  // three inputs after the output address.
  std::vector<uint64_t> args{reinterpret_cast<uint64_t>(out), 0, 0, 0};
  for (size_t i = 0; i < inputs.size(); ++i) args[1 + i] = inputs[i];
  const ptx::LaunchResult result = machine.launch("probe", {}, {}, args);
  // A refusal or fault is thrown rather than returned, because every 64-bit return value could be
  // a real result. The exception ends the running test with the machine's message.
  if (!result.ok()) throw std::runtime_error(result.message);
  uint64_t bits = 0;
  std::memcpy(&bits, out, 8);
  return bits;
}

// One table row. The first letter of classes is the destination and the others match inputs in
// order; expected is the raw result, zero-extended to 64 bits, so 1.0f is written 0x3f800000.
struct Case {
  const char* form;
  const char* classes;
  std::vector<uint64_t> inputs;
  uint64_t expected;
  const char* why;
};

// A wrong result is reported and the remaining rows still run, while a row that is refused or
// faults throws out of runInstruction and ends the table.
void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const uint64_t found = runInstruction(c.form, c.classes, c.inputs);
    // The ISA leaves the payload of such a NaN open, so any NaN passes. f != f holds only for NaN,
    // and the zero upper half shows that the store wrote no more than four bytes.
    if (c.expected == kAnyNan) {
      float f;
      const uint32_t word = static_cast<uint32_t>(found);
      std::memcpy(&f, &word, 4);
      EXPECT_TRUE(f != f && (found >> 32) == 0) << c.form << ": " << c.why << " gave 0x" << std::hex << found;
    } else {
      EXPECT_EQ(found, c.expected) << c.form << ": " << c.why << std::hex << " gave 0x" << found << ", expected 0x"
                                   << c.expected;
    }
  }
}

// Single-precision bit patterns held in 64 bits. kNan differs from the 0x7fffffff the machine
// produces for a computed NaN, so a row can tell a passed-through operand from a canonical result.
constexpr uint64_t kPlusInf = 0x7f800000, kMinusInf = 0xff800000, kNan = 0x7fc00000, kOne = 0x3f800000;
constexpr uint64_t kMinusZero = 0x80000000;

// Most rows sit on a tie. The spacing of floats just above 1 is 2^-23, so adding 2^-24 lands
// halfway and goes to the neighbour with an even last bit. The subnormal rows fail if inputs or
// results are flushed to zero.
TEST(PtxInstructions, SinglePrecisionArithmeticRoundsToNearestEven) {
  runTable({
      {"add.rn.f32", "fff", {kOne, 0x33800000}, kOne, "1 + 2^-24 is a tie, to the even 1"},
      {"add.rn.f32", "fff", {kOne, 0x34400000}, 0x3f800002, "1 + 3 * 2^-24 is a tie, to the even 1 + 2^-22"},
      {"add.rn.f32", "fff", {kMinusZero, kMinusZero}, kMinusZero, "-0 + -0 is -0"},
      {"add.rn.f32", "fff", {0, kMinusZero}, 0, "+0 + -0 is +0 when rounding to nearest"},
      {"add.rn.f32", "fff", {kPlusInf, kMinusInf}, kAnyNan, "inf - inf is NaN"},
      {"add.rn.f32", "fff", {0x7f7fffff, 0x72800000}, 0x7f7fffff, "max + a quarter ulp stays max"},
      {"add.rn.f32", "fff", {0x7f7fffff, 0x73000000}, kPlusInf, "max + half an ulp is a tie, to the even infinity"},
      {"sub.rn.f32", "fff", {kOne, kOne}, 0, "x - x is +0"},
      {"mul.rn.f32", "fff", {0x00000001, 0x3f000000}, 0, "2^-149 / 2 is a tie, to the even 0 (no flush, no round up)"},
      {"mul.rn.f32", "fff", {0x00000003, 0x3f000000}, 0x00000002, "3 * 2^-150 is a tie, to the even 2 * 2^-149"},
      {"mul.rn.f32", "fff", {0x00800000, 0x3f000000}, 0x00400000, "a subnormal result is kept"},
      {"mul.rn.f32", "fff", {0x80000000, 0x3f800000}, kMinusZero, "-0 * 1 is -0"},
      {"mul.rn.f32", "fff", {0, kPlusInf}, kAnyNan, "0 * inf is NaN"},
      {"div.rn.f32", "fff", {kOne, 0x40400000}, 0x3eaaaaab, "1 / 3 correctly rounded"},
      {"div.rn.f32", "fff", {kOne, 0}, kPlusInf, "1 / +0 is +inf"},
      {"div.rn.f32", "fff", {kOne, kMinusZero}, kMinusInf, "1 / -0 is -inf"},
      {"div.rn.f32", "fff", {0, 0}, kAnyNan, "0 / 0 is NaN"},
      {"div.rn.f32", "fff", {0x00800000, 0x40000000}, 0x00400000, "a subnormal quotient is kept"},
      {"div.rn.f32", "fff", {0x4b800001, 0x4b800000}, 0x3f800001, "(2^24 + 2) / 2^24 = 1 + 2^-23 exactly"},
  });
}

// The first row separates a fused operation from a multiply followed by an add: rounding the
// product first would leave 1 + 2^-22, and subtracting the same value would give 0 instead of
// 2^-46. The third would overflow to infinity in the product, yet max * 2 - max is max.
TEST(PtxInstructions, FusedMultiplyAddRoundsOnce) {
  runTable({
      // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46; the rounded product is 1 + 2^-22.
      {"fma.rn.f32", "ffff", {0x3f800001, 0x3f800001, 0xbf800002}, 0x28800000, "the product's low bits survive"},
      {"fma.rn.f32", "ffff", {0x3f800001, 0x3f800001, 0}, 0x3f800002, "a zero addend rounds the product"},
      {"fma.rn.f32", "ffff", {0x7f7fffff, 0x40000000, 0xff7fffff}, 0x7f7fffff, "no overflow in the product"},
      {"fma.rn.f32", "ffff", {kOne, kMinusZero, 0}, 0, "-0 + +0 is +0"},
      {"fma.rn.f32", "ffff", {kPlusInf, 0, kOne}, kAnyNan, "inf * 0 is NaN"},
      {"fma.rn.f32", "ffff", {kNan, kOne, kOne}, kAnyNan, "NaN propagates"},
  });
}

// Each NaN row is tried with the NaN on either side, since a plain a < b ? a : b would get only
// one of them right. With two NaNs the result is compared bit for bit, because it must be
// 0x7fffffff and not either input.
TEST(PtxInstructions, MinAndMaxReturnTheOperandThatIsNoNaN) {
  runTable({
      {"min.f32", "fff", {kNan, kOne}, kOne, "min(NaN, 1) is 1"},
      {"min.f32", "fff", {kOne, kNan}, kOne, "min(1, NaN) is 1"},
      {"max.f32", "fff", {kNan, 0}, 0, "max(NaN, 0) is 0"},
      {"max.f32", "fff", {0xc0000000, kNan}, 0xc0000000, "max(-2, NaN) is -2"},
      {"min.f32", "fff", {kNan, 0x7fc12345}, 0x7fffffff, "both NaN: the canonical NaN"},
      {"max.f32", "fff", {kMinusInf, 0xc0000000}, 0xc0000000, "max(-inf, -2) is -2"},
      {"min.f32", "fff", {0x437f0000, kPlusInf}, 0x437f0000, "min(255, inf) is 255"},
      {"min.f32", "fff", {0x00000001, 0}, 0, "subnormals compare as values"},
  });
}

// Rounding comes before the range check: -0.5 truncates to zero but rounds down to -1. 0x4f7fffff
// is 2^32 - 256, the last float an unsigned 32-bit result holds exactly; the next one, 2^32,
// saturates.
TEST(PtxInstructions, FloatToIntegerConversionsSaturateAndSendNaNToZero) {
  runTable({
      {"cvt.rzi.u32.f32", "rf", {0x4039999a}, 2, "2.9 truncates to 2"},
      {"cvt.rzi.u32.f32", "rf", {0xbf000000}, 0, "-0.5 truncates to 0"},
      {"cvt.rzi.u32.f32", "rf", {0xc0400000}, 0, "-3 saturates to 0"},
      {"cvt.rzi.u32.f32", "rf", {kNan}, 0, "NaN gives 0"},
      {"cvt.rzi.u32.f32", "rf", {0x4f800000}, 0xffffffff, "2^32 saturates"},
      {"cvt.rzi.u32.f32", "rf", {0x4f7fffff}, 0xffffff00, "the largest float below 2^32 is exact"},
      {"cvt.rzi.u32.f32", "rf", {kPlusInf}, 0xffffffff, "+inf saturates"},
      {"cvt.rzi.s32.f32", "rf", {0xc039999a}, 0xfffffffe, "-2.9 truncates to -2"},
      {"cvt.rzi.s32.f32", "rf", {0x4f000000}, 0x7fffffff, "2^31 saturates to INT32_MAX"},
      {"cvt.rzi.s32.f32", "rf", {0xcf000000}, 0x80000000, "-2^31 is exact"},
      {"cvt.rzi.s32.f32", "rf", {kMinusInf}, 0x80000000, "-inf saturates to INT32_MIN"},
      {"cvt.rzi.s32.f32", "rf", {0xffc00000}, 0, "a negative NaN gives 0"},
      {"cvt.rni.s32.f32", "rf", {0x40200000}, 2, "2.5 is a tie, to the even 2"},
      {"cvt.rni.s32.f32", "rf", {0x40600000}, 4, "3.5 is a tie, to the even 4"},
      {"cvt.rni.s32.f32", "rf", {0xc0200000}, 0xfffffffe, "-2.5 is a tie, to the even -2"},
      {"cvt.rmi.s32.f32", "rf", {0xbf000000}, 0xffffffff, "-0.5 rounds down to -1"},
      {"cvt.rni.u32.f32", "rf", {0x437f8000}, 256, "255.5 is a tie, to the even 256"},
  });
}

// The result stays a float, so infinities and the sign of zero have to survive. The smallest
// negative subnormal must floor to -1; flushing it to zero first would give -0.
TEST(PtxInstructions, FloatRoundingToIntegralValues) {
  runTable({
      {"cvt.rmi.f32.f32", "ff", {0xbf000000}, 0xbf800000, "floor(-0.5) is -1"},
      {"cvt.rmi.f32.f32", "ff", {0x40200000}, 0x40000000, "floor(2.5) is 2"},
      {"cvt.rmi.f32.f32", "ff", {kMinusZero}, kMinusZero, "floor(-0) is -0"},
      {"cvt.rmi.f32.f32", "ff", {kPlusInf}, kPlusInf, "floor(inf) is inf"},
      {"cvt.rmi.f32.f32", "ff", {0x00000001}, 0, "floor of a positive subnormal is +0"},
      {"cvt.rmi.f32.f32", "ff", {0x80000001}, 0xbf800000, "floor of a negative subnormal is -1"},
      {"cvt.rmi.f32.f32", "ff", {kNan}, kAnyNan, "NaN stays NaN"},
      {"cvt.rzi.f32.f32", "ff", {0xbfc00000}, 0xbf800000, "trunc(-1.5) is -1"},
  });
}

// A float has 24 significant bits, so between 2^24 and 2^25 only even integers exist. 16777219
// lies between 16777218 and 16777220 and goes to the latter, whose last mantissa bit is 0.
// 0x80000000 appears under both signs to show that the source type decides.
TEST(PtxInstructions, IntegerToFloatConversionsRoundToNearestEven) {
  runTable({
      {"cvt.rn.f32.s32", "fr", {16777217}, 0x4b800000, "2^24 + 1 is a tie, to the even 2^24"},
      {"cvt.rn.f32.s32", "fr", {16777219}, 0x4b800002, "2^24 + 3 is a tie, to the even 2^24 + 4"},
      {"cvt.rn.f32.s32", "fr", {0x80000000}, 0xcf000000, "INT32_MIN is exact"},
      {"cvt.rn.f32.s32", "fr", {0xffffffff}, 0xbf800000, "-1"},
      {"cvt.rn.f32.s32", "fr", {0x7fffffff}, 0x4f000000, "INT32_MAX rounds to 2^31"},
      {"cvt.rn.f32.u32", "fr", {0xffffffff}, 0x4f800000, "UINT32_MAX rounds to 2^32"},
      {"cvt.rn.f32.u32", "fr", {0x80000000}, 0x4f000000, "2^31 unsigned is positive"},
  });
}

// The source type decides how the high bits are filled: 0xfffffffe becomes 0xfffffffffffffffe
// through s32. The rows with class l first store all 64 bits, so a wrong upper half shows.
TEST(PtxInstructions, IntegerConversionsExtendOrTruncate) {
  runTable({
      {"cvt.u32.u16", "rh", {0xfffe}, 0xfffe, "zero extension"},
      {"cvt.u16.u32", "hr", {0x12345678}, 0x5678, "truncation to 16 bits"},
      {"cvt.s64.s32", "lr", {0xfffffffe}, 0xfffffffffffffffe, "sign extension of -2"},
      {"cvt.s64.s32", "lr", {0x7fffffff}, 0x7fffffff, "a positive value"},
      {"cvt.u64.u32", "lr", {0xffffffff}, 0xffffffff, "zero extension of UINT32_MAX"},
      {"cvt.u32.u64", "rl", {0x123456789}, 0x23456789, "truncation to 32 bits"},
  });
}

// The low half of a sum or product is the same for signed and unsigned operands, so wrapping is
// just dropping high bits: 0x7fffffff * 2 + 3 is 0x100000001, which leaves 1. The wide product and
// min or max do depend on the sign.
TEST(PtxInstructions, IntegerArithmeticWrapsInItsWidth) {
  runTable({
      {"add.s32", "rrr", {0x7fffffff, 1}, 0x80000000, "INT32_MAX + 1 wraps"},
      {"add.s64", "lll", {0x7fffffffffffffff, 1}, 0x8000000000000000, "INT64_MAX + 1 wraps"},
      {"sub.s32", "rrr", {0x80000000, 1}, 0x7fffffff, "INT32_MIN - 1 wraps"},
      {"mul.lo.s32", "rrr", {0x10000, 0x10000}, 0, "2^16 * 2^16 keeps the low 32 bits"},
      {"mul.lo.s32", "rrr", {0xffffffff, 0x80000000}, 0x80000000, "-1 * INT32_MIN wraps"},
      {"mul.lo.s64", "lll", {0x100000000, 0x100000000}, 0, "2^32 * 2^32 keeps the low 64 bits"},
      {"mad.lo.s32", "rrrr", {0x7fffffff, 2, 3}, 1, "INT32_MAX * 2 + 3 wraps"},
      {"mul.wide.s32", "lrr", {0xfffffffe, 0x40000000}, 0xffffffff80000000, "-2 * 2^30 in 64 bits"},
      {"mul.wide.s32", "lrr", {0x80000000, 0x80000000}, 0x4000000000000000, "INT32_MIN^2 in 64 bits"},
      {"min.s32", "rrr", {0xffffffff, 1}, 0xffffffff, "signed: -1 < 1"},
      {"min.u32", "rrr", {0xffffffff, 1}, 1, "unsigned: 1 < UINT32_MAX"},
      {"max.s32", "rrr", {0x80000000, 0x7fffffff}, 0x7fffffff, "signed maximum"},
      {"neg.s32", "rr", {0x80000000}, 0x80000000, "-INT32_MIN wraps"},
  });
}

// PTX does not reduce a shift amount modulo the width as many CPUs do, so 1 << 32 is 0 and not 1.
// The 64-bit forms still take a 32-bit amount, hence the classes "llr".
TEST(PtxInstructions, ShiftsAndBitwiseOperations) {
  runTable({
      {"shl.b32", "rrr", {1, 31}, 0x80000000, "1 << 31"},
      {"shl.b32", "rrr", {1, 32}, 0, "a shift by the width or more gives 0"},
      {"shl.b64", "llr", {1, 63}, 0x8000000000000000, "1 << 63"},
      {"shr.u32", "rrr", {0x80000000, 31}, 1, "logical shift"},
      {"shr.u32", "rrr", {0x80000000, 40}, 0, "a logical shift past the width gives 0"},
      {"shr.s32", "rrr", {0x80000000, 31}, 0xffffffff, "arithmetic shift fills with the sign"},
      {"shr.s32", "rrr", {0x80000000, 40}, 0xffffffff, "an arithmetic shift past the width gives the sign"},
      {"shr.s32", "rrr", {0x7ffffffe, 1}, 0x3fffffff, "positive values shift in zeros"},
      {"shr.u64", "llr", {0x8000000000000000, 63}, 1, "64-bit logical shift"},
      {"and.b32", "rrr", {0xff00ff00, 0x0ff00ff0}, 0x0f000f00, "and"},
      {"or.b32", "rrr", {0xff000000, 0x00ff00ff}, 0xffff00ff, "or"},
      {"or.b64", "lll", {0xff00000000000000, 1}, 0xff00000000000001, "64-bit or"},
      {"xor.b32", "rrr", {0xffff0000, 0x0ff00ff0}, 0xf00f0ff0, "xor"},
      {"or.pred", "ppp", {0, 1}, 1, "false or true"},
      {"or.pred", "ppp", {0, 0}, 0, "false or false"},
      {"and.pred", "ppp", {1, 0}, 0, "true and false"},
  });
}

// The same bits are compared as signed and as unsigned to pin down the type's part. setp.ne on two
// NaNs is false, unlike C++ where NaN != NaN is true. For selp the predicate is the last operand.
TEST(PtxInstructions, ComparisonsAndSelection) {
  runTable({
      {"setp.ge.s32", "prr", {0xffffffff, 0}, 0, "signed: -1 >= 0 is false"},
      {"setp.ge.u32", "prr", {0xffffffff, 0}, 1, "unsigned: UINT32_MAX >= 0"},
      {"setp.lt.s32", "prr", {0x80000000, 0x7fffffff}, 1, "INT32_MIN < INT32_MAX"},
      {"setp.ge.s64", "pll", {0x8000000000000000, 0}, 0, "INT64_MIN >= 0 is false"},
      {"setp.lt.s64", "pll", {1, 2}, 1, "1 < 2"},
      {"setp.lt.f32", "pff", {kNan, kOne}, 0, "ordered comparison with NaN is false"},
      {"setp.ltu.f32", "pff", {kNan, kOne}, 1, "unordered comparison with NaN is true"},
      {"setp.ne.f32", "pff", {kNan, kNan}, 0, "ne is ordered"},
      {"setp.eq.f32", "pff", {kMinusZero, 0}, 1, "-0 equals +0"},
      {"selp.b32", "rrrp", {7, 9, 1}, 7, "true selects the first"},
      {"selp.b32", "rrrp", {7, 9, 0}, 9, "false selects the second"},
  });
}

// The float move must not go through arithmetic: a computed NaN would come back as 0x7fffffff,
// while a move has to return 0x7fc00001 untouched.
TEST(PtxInstructions, MovesAndSpecialRegisters) {
  runTable({
      {"mov.u32", "rr", {0xdeadbeef}, 0xdeadbeef, "register move"},
      {"mov.b64", "ll", {0x0123456789abcdef}, 0x0123456789abcdef, "64-bit move"},
      {"mov.f32", "ff", {0x7fc00001}, 0x7fc00001, "a move keeps NaN payloads"},
  });
}

// A small kernel of its own: each thread stores its indices and a guarded branch's result.
TEST(PtxInstructions, ThreadIndicesBranchesAndVectorAccesses) {
  // Each thread computes ntid.x * ctaid.x + tid.x and writes an 8-byte pair at that index. The
  // guarded branch skips the 1000 unless the index is 2, so the pair's first word is the index, or
  // 1002 for index 2; the second word is nctaid.y.
  const std::string text = std::string(kHeader) + R"(
.visible .entry indices(.param .u64 out)
{
  .reg .pred %p<2>;
  .reg .b32 %r<12>;
  .reg .b64 %rd<6>;
  ld.param.u64 %rd1, [out];
  cvta.to.global.u64 %rd2, %rd1;
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ntid.x;
  mov.u32 %r3, %ctaid.x;
  mov.u32 %r4, %nctaid.y;
  mad.lo.s32 %r5, %r2, %r3, %r1;
  mul.wide.s32 %rd3, %r5, 8;
  add.s64 %rd4, %rd2, %rd3;
  mov.u32 %r6, 0;
  setp.ne.s32 %p1, %r5, 2;
  @%p1 bra $L__skip;
  mov.u32 %r6, 1000;
$L__skip:
  add.s32 %r7, %r6, %r5;
  st.global.v2.u32 [%rd4], {%r7, %r4};
  ret;
}
)";
  const ptx::Module module(text);
  ptx::Machine machine;
  machine.load(module);
  uint8_t* out = machine.allocate(6 * 8, 0xee);
  // Three blocks of two threads fill indices 0 to 5, which is the whole 48-byte buffer. The kernel
  // ignores ctaid.y, so the second row starts over at index 0.
  const ptx::LaunchResult result = machine.launch("indices", {3, 2, 1}, {2, 1, 1}, {reinterpret_cast<uint64_t>(out)});
  // Grid y = 2: the second row of blocks writes the same bytes as the first.
  ASSERT_EQ(result.status, ptx::LaunchResult::Status::Fault);
  // Threads are numbered from 1 across the launch. The first row holds threads 1 to 6, so thread 7
  // is the first to repeat an address, that of thread 1.
  EXPECT_NE(result.message.find("written by thread 1 and thread 7"), std::string::npos) << result.message;

  // With a grid height of 1 each index belongs to one thread and the launch completes, so the
  // stored values can be checked.
  ptx::Machine single;
  single.load(module);
  out = single.allocate(6 * 8, 0xee);
  ASSERT_TRUE(single.launch("indices", {3, 1, 1}, {2, 1, 1}, {reinterpret_cast<uint64_t>(out)}).ok());
  uint32_t words[12];
  std::memcpy(words, out, sizeof words);
  const uint32_t expected[12] = {0, 1, 1, 1, 1002, 1, 3, 1, 4, 1, 5, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

// ld.global.v2 and st.global.v2 of every width the kernels use: a pair loaded,
// stored swapped; 8-bit samples zero-extended in their 16-bit registers.
TEST(PtxInstructions, VectorLoadsAndStoresOfEveryWidth) {
  struct Width {
    const char* type;
    char cls;
    size_t bytes;
  };
  // bytes is the size of one element, so a pair spans twice that. Both u8 and u16 use the 16-bit
  // class, the u8 case relying on the load to clear the register's upper byte.
  const Width widths[] = {{"u8", 'h', 1}, {"u16", 'h', 2}, {"u32", 'r', 4}, {"u64", 'l', 8}};
  for (const Width& w : widths) {
    const std::string a = registerOf(w.cls, 1), b = registerOf(w.cls, 2);
    const std::string t = w.type;
    // The swapped pair goes to out + 16, which is aligned even for the 16-byte u64 pair and leaves
    // the start of the buffer free for the widened first element.
    std::string body = "ld.global.v2." + t + " {" + a + ", " + b + "}, [%rd11];\n" + "st.global.v2." + t +
                       " [%rd10+16], {" + b + ", " + a + "};\n";
    // Storing the whole register as 32 bits exposes its upper part, which the element-sized store
    // would cut off.
    if (w.cls == 'h') body += "cvt.u32.u16 %r3, " + a + ";\nst.global.u32 [%rd10], %r3;\n";
    const ptx::Module module(probeKernel(body));
    ptx::Machine machine;
    machine.load(module);
    uint8_t* in = machine.allocate(16, 0);
    uint8_t* out = machine.allocate(48, 0xee);
    // Bytes from 0xf0 up have their top bit set, so a sign-extending load would give 0xfff0 where
    // 0xf0 is expected.
    for (size_t i = 0; i < 2 * w.bytes; ++i) in[i] = static_cast<uint8_t>(0xf0 + i);
    ASSERT_TRUE(machine.launch("probe", {}, {}, {reinterpret_cast<uint64_t>(out), reinterpret_cast<uint64_t>(in), 0, 0}).ok())
        << t;
    for (size_t i = 0; i < 32; ++i) {
      const size_t k = i - 16;
      // Bytes 16 onward must hold the input with its halves exchanged: for u16, k = 0 reads in[2]
      // and k = 2 reads in[0]. Everything else must keep the 0xee fill, so a store that is too
      // wide is caught. k wraps for i below 16 but is not used there.
      const uint8_t expected = i >= 16 && k < 2 * w.bytes ? in[(k + w.bytes) % (2 * w.bytes)] : 0xee;
      // For the 16-bit class the first four bytes hold the widened register and are checked
      // separately below.
      if (i >= 4 || w.cls != 'h') EXPECT_EQ(out[i], expected) << t << " byte " << i;
    }
    if (w.cls == 'h') {
      uint32_t extended;
      std::memcpy(&extended, out, 4);
      // The first u16 element is made of the bytes f0 and f1 in little-endian order, hence 0xf1f0.
      EXPECT_EQ(extended, w.bytes == 1 ? 0xf0u : 0xf1f0u) << t << " zero-extended";
    }
  }
}

// The refusal must come from constructing the Module, before anything is launched, and its message
// must contain the given text, so that a body refused for some other reason does not pass.
void expectRefused(const std::string& body, const std::string& named) {
  try {
    const ptx::Module module(probeKernel(body));
    ADD_FAILURE() << "accepted: " << body;
  } catch (const ptx::Error& error) {
    EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
  }
}

TEST(PtxInstructions, RefusesWhatItDoesNotKnowAndNamesIt) {
  expectRefused("sin.approx.f32 %f0, %f1;\n", "sin.approx.f32");
  expectRefused("add.sat.s32 %r0, %r1, %r2;\n", ".sat");
  // Without .rn PTX lets the assembler fuse an add with a multiply, which would leave the result
  // bits open, so the modifier has to be written out.
  expectRefused("add.f32 %f0, %f1, %f2;\n", "no .rn");
  expectRefused("fma.rn.ftz.f32 %f0, %f1, %f2, %f3;\n", ".ftz");
  expectRefused("div.approx.f32 %f0, %f1, %f2;\n", ".approx");
  expectRefused("ld.shared.u32 %r0, [%rd1];\n", ".shared");
  expectRefused("ld.global.nc.u32 %r0, [%rd1];\n", ".nc");
  expectRefused("atom.global.add.u32 %r0, [%rd1], 1;\n", "atom.global.add.u32");
  expectRefused("bar.sync 0;\n", "bar.sync");
  expectRefused("cvt.rzi.u32.f64 %r0, %rd1;\n", ".f64");
  // PTX rounds to an integer with .rni, .rzi, .rmi or .rpi, and to a float with .rn and its
  // relatives. This form and the next mix the two families.
  expectRefused("cvt.rn.u32.f32 %r0, %f1;\n", "cvt.rn.u32.f32");
  expectRefused("cvt.rzi.f32.s32 %f0, %r1;\n", "cvt.rzi.f32.s32");
  expectRefused("add.s32 %r0, %r1, %rd1;\n", "register width 64");
  expectRefused("add.s32 %r0, %r1, %q1;\n", "register %q1");
  expectRefused("st.global.u32 [%rd1+%r2], %r0;\n", "address offset %r2");
  expectRefused("mov.u32 %r0, %laneid;\n", "register %laneid");
  expectRefused("mov.u64 %rd0, %tid.x;\n", "special register");
  // 4294967296 is 2^32, which needs 33 bits; it is refused rather than cut to 0.
  expectRefused("add.s32 %r0, %r1, 4294967296;\n", "immediate wider than 32 bits");
  // 0f3f800000 is PTX's notation for the float 1.0 given by its bits. An integer instruction
  // refuses it, and the next case is the reverse, an integer given to a float instruction.
  expectRefused("add.s32 %r0, %r1, 0f3f800000;\n", "immediate of another kind");
  expectRefused("max.f32 %f0, %f1, 1;\n", "immediate of another kind");
  expectRefused(".shared .align 4 .b8 buffer[16];\n", "directive .shared");
  expectRefused("@%p1 bra $L__nowhere;\n", "label $L__nowhere");
  expectRefused("ld.param.u64 %rd0, [d];\n", "param address [d+0]");
  // An 8-byte read at offset 4 would run past the 8-byte parameter. The bound is settled when the
  // module is decoded, and the machine copies the bytes without checking again.
  expectRefused("ld.param.u64 %rd0, [out+4];\n", "param address [out+4]");
  try {
    const ptx::Module module(std::string(kHeader) + ".visible .func helper()\n{\nret;\n}\n");
    ADD_FAILURE() << "accepted a .func";
  } catch (const ptx::Error& error) {
    EXPECT_NE(std::string(error.what()).find(".func"), std::string::npos) << error.what();
  }
}

// A probe module together with the machine that runs it. The member order matters: the machine
// holds a pointer to the module, so the module must be built first and destroyed last.
struct Fixture {
  ptx::Module module;
  ptx::Machine machine;
  explicit Fixture(const std::string& body) : module(probeKernel(body)) { machine.load(module); }
  // Passes 0 for out and c, so a body run this way must take its addresses from a in %rd11 or b in
  // %rd12 and not store through %rd10.
  ptx::LaunchResult run(uint64_t a, uint64_t b = 0) {
    return machine.launch("probe", {}, {}, {0, a, b, 0});
  }
};

// A vector access needs the alignment of the whole vector, here 16 bytes, so base + 8 is refused
// although it would suit a single u32. base + 24 is both misaligned and too close to the end, and
// reports the alignment because that is checked first.
TEST(PtxMemory, VectorAccessesFaultWhenMisalignedOrOutsideAnAllocation) {
  Fixture f("mov.u32 %r1, 1;\nmov.u32 %r2, 2;\nst.global.v4.u32 [%rd11], {%r1, %r2, %r1, %r2};\n");
  uint8_t* block = f.machine.allocate(32, 0);
  const uint64_t base = reinterpret_cast<uint64_t>(block);
  EXPECT_TRUE(f.run(base + 16).ok());
  const uint32_t words[4] = {1, 2, 1, 2};
  EXPECT_EQ(std::memcmp(block + 16, words, 16), 0);
  const ptx::LaunchResult misaligned = f.run(base + 8);
  EXPECT_NE(misaligned.message.find("misaligned address"), std::string::npos) << misaligned.message;
  const ptx::LaunchResult outside = f.run(base + 32);
  EXPECT_NE(f.run(base + 24).message.find("misaligned"), std::string::npos) << "a 16-byte unit at 8 mod 16";
  EXPECT_NE(outside.message.find("outside every allocation"), std::string::npos) << outside.message;
  // After the release the address is still well aligned but belongs to no allocation, so the store
  // faults before it touches the freed memory.
  f.machine.release(block);
  EXPECT_EQ(f.run(base).status, ptx::LaunchResult::Status::Fault);
}

// The fault must name the register and the instruction that read it, and must arrive before the
// following store runs, which is why the block still holds its fill.
TEST(PtxMemory, ReadingARegisterBeforeAnyWriteFaults) {
  Fixture f("add.s32 %r1, %r2, 1;\nst.global.u32 [%rd11], %r1;\n");
  uint8_t* block = f.machine.allocate(4, 0);
  const ptx::LaunchResult result = f.run(reinterpret_cast<uint64_t>(block));
  EXPECT_NE(result.message.find("reads %r2 before any write at line"), std::string::npos) << result.message;
  EXPECT_EQ(block[0], 0) << "nothing stored after the fault";
}

TEST(PtxMemory, ConstantBankIsWrittenAsCudaMemcpyToSymbolWould) {
  // The matrix is nine floats and the kernel reads the last, at byte 32, so a write to a nonzero
  // offset is what gets checked.
  const std::string text = std::string(kHeader) + R"(
.const .align 4 .b8 matrix[36];
.visible .entry readConstant(.param .u64 out)
{
  .reg .f32 %f<2>;
  .reg .b64 %rd<2>;
  ld.param.u64 %rd1, [out];
  ld.const.f32 %f1, [matrix+32];
  st.global.f32 [%rd1], %f1;
  ret;
}
)";
  const ptx::Module module(text);
  ptx::Machine machine;
  machine.load(module);
  // Filling with 0xff shows that the zeros read back were stored by the kernel and were not there
  // before.
  uint8_t* out = machine.allocate(4, 0xff);
  ASSERT_TRUE(machine.launch("readConstant", {}, {}, {reinterpret_cast<uint64_t>(out)}).ok());
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0) << "all zero at load";
  const float value = 2.5f;
  // Four bytes at offset 32 end exactly at 36 and fit; at offset 33 they would end at 37. The bank
  // belongs to the machine, so the next launch sees the new value.
  EXPECT_TRUE(machine.copyToSymbol("matrix", &value, 4, 32));
  EXPECT_FALSE(machine.copyToSymbol("matrix", &value, 4, 33)) << "past the end";
  EXPECT_FALSE(machine.copyToSymbol("other", &value, 4, 0));
  ASSERT_TRUE(machine.launch("readConstant", {}, {}, {reinterpret_cast<uint64_t>(out)}).ok());
  float read;
  std::memcpy(&read, out, 4);
  EXPECT_EQ(read, value);
  expectRefused("ld.const.f32 %f0, [matrix+36];\n", "const address");
}

TEST(PtxTextures, PointSamplingClampsAndCreationHasTheStandInsLimits) {
  // The texture handle arrives in a, and b and c carry the bit patterns of x and y. The kernel
  // writes through out, so the test launches it directly instead of through run, which passes 0
  // there.
  Fixture f("cvt.u32.u64 %r1, %rd12;\nmov.b32 %f1, %r1;\ncvt.u32.u64 %r2, %rd13;\nmov.b32 %f2, %r2;\n"
            "ld.param.u64 %rd14, [a];\n"
            "tex.2d.v4.u32.f32 {%r3, %r4, %r5, %r6}, [%rd14, {%f1, %f2}];\n"
            "st.global.v2.u32 [%rd10], {%r3, %r4};\n");
  uint8_t* texels = f.machine.allocate(64 * 3, 0);
  // A texel's value is its own offset, row * 64 + column * bytes per texel, so a fetched value
  // tells which texel was read.
  for (int i = 0; i < 64 * 3; ++i) texels[i] = static_cast<uint8_t>(i);
  uint8_t* out = f.machine.allocate(8, 0);
  const uint64_t luma = f.machine.createTexture(texels, 5, 3, 64, 1);
  const uint64_t chroma = f.machine.createTexture(texels, 2, 3, 64, 2);
  ASSERT_NE(luma, 0u);
  ASSERT_NE(chroma, 0u);
  struct Fetch {
    uint64_t texture;
    float x, y;
    uint32_t first, second;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Luma is 5 by 3, so (9, 7) clamps to column 4 of row 2: 2 * 64 + 4 = 132. NaN selects column 0.
  // Chroma has two bytes per texel, so (5, 2) clamps to column 1 and reads 130 and 131.
  const Fetch fetches[] = {{luma, 1.0f, 1.0f, 65, 0},   {luma, 1.99f, 2.5f, 129, 0}, {luma, -0.5f, 0.0f, 0, 0},
                           {luma, 9.0f, 7.0f, 132, 0},  {luma, nan, 1.0f, 64, 0},    {luma, inf, -inf, 4, 0},
                           {chroma, 1.0f, 0.0f, 2, 3},  {chroma, 5.0f, 2.0f, 130, 131}};
  for (const Fetch& fetch : fetches) {
    uint32_t x, y;
    // The coordinates are copied as bits because launch arguments are integers; a plain conversion
    // would turn 1.99 into 1.
    std::memcpy(&x, &fetch.x, 4);
    std::memcpy(&y, &fetch.y, 4);
    ASSERT_TRUE(f.machine.launch("probe", {}, {}, {reinterpret_cast<uint64_t>(out), fetch.texture, x, y}).ok());
    uint32_t got[2];
    std::memcpy(got, out, 8);
    EXPECT_EQ(got[0], fetch.first) << fetch.x << ", " << fetch.y;
    EXPECT_EQ(got[1], fetch.second) << fetch.x << ", " << fetch.y;
  }
  EXPECT_EQ(f.machine.createTexture(texels + 16, 5, 3, 64, 1), 0u) << "base not 32-byte aligned";
  EXPECT_EQ(f.machine.createTexture(texels, 5, 3, 48, 1), 0u) << "pitch not 32-byte aligned";
  EXPECT_EQ(f.machine.createTexture(texels, 40, 3, 64, 2), 0u) << "pitch below a row";
  EXPECT_EQ(f.machine.createTexture(texels, 0, 3, 64, 1), 0u) << "no width";
  // The pitch is the largest accepted, so the width alone causes the refusal. Creation does not
  // compare the extents with the allocation, which is why such sizes can be tried over 192 bytes.
  EXPECT_EQ(f.machine.createTexture(texels, 131073, 1, 1 << 21, 1), 0u) << "too wide";
  EXPECT_EQ(f.machine.createTexture(texels, 1, 65001, 64, 1), 0u) << "too high";
  EXPECT_EQ(f.machine.createTexture(texels, 1, 1, 64, 4), 0u) << "four-byte texels";
  ASSERT_TRUE(f.machine.destroyTexture(luma));
  // A handle can be destroyed once, and a later fetch through it is a fault of the launch.
  EXPECT_FALSE(f.machine.destroyTexture(luma));
  const ptx::LaunchResult destroyed = f.machine.launch("probe", {}, {}, {reinterpret_cast<uint64_t>(out), luma, 0, 0});
  EXPECT_NE(destroyed.message.find("does not exist"), std::string::npos) << destroyed.message;
}

TEST(PtxLaunch, RefusesConfigurationsTheRuntimeRefuses) {
  Fixture f("");
  EXPECT_TRUE(f.machine.launch("probe", {}, {}, {0, 0, 0, 0}).ok());
  // The y and z sides of a grid end at 65535, so 65536 is the first refused value. The x side may
  // be much larger and is tested only at 0.
  const ptx::Dim3 refusedGrids[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 65536, 1}, {1, 1, 65536}};
  for (const ptx::Dim3& grid : refusedGrids)
    EXPECT_EQ(f.machine.launch("probe", grid, {}, {0, 0, 0, 0}).status, ptx::LaunchResult::Status::Refused);
  // 32 * 33 is 1056 threads, above the limit of 1024 although each side is allowed. A depth of 65
  // breaks the limit of 64 for z on its own.
  const ptx::Dim3 refusedBlocks[] = {{1025, 1, 1}, {32, 33, 1}, {1, 1, 65}, {0, 1, 1}};
  for (const ptx::Dim3& block : refusedBlocks)
    EXPECT_EQ(f.machine.launch("probe", {}, block, {0, 0, 0, 0}).status, ptx::LaunchResult::Status::Refused);
  EXPECT_EQ(f.machine.launch("probe", {}, {}, {0}).status, ptx::LaunchResult::Status::Refused);
  EXPECT_EQ(f.machine.launch("other", {}, {}, {0, 0, 0, 0}).status, ptx::LaunchResult::Status::Refused);
}

}  // namespace
