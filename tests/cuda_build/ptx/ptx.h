// A strict interpreter for the part of PTX that the device modules use.
//
// `Module` parses PTX text and decodes every instruction up front; anything
// outside the known set (a directive, an instruction, a modifier, an operand
// form or a state space) is an error that names it, never a guess. `Machine`
// models what a kernel reads and writes: device allocations, the constant
// banks of the loaded modules, texture objects and kernel parameters. A launch
// runs every thread of the grid, one after another, which is a valid order
// for kernels without barriers or shared memory, and faults when two threads
// write the same byte.
#ifndef PLIMVARD_TESTS_CUDA_BUILD_PTX_PTX_H
#define PLIMVARD_TESTS_CUDA_BUILD_PTX_PTX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ptx {

// Text that is not PTX the interpreter knows.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind : uint8_t { Bits, Unsigned, Signed, Float, Predicate };

struct Type {
  Kind kind = Kind::Bits;
  uint8_t bits = 0;
};

enum class Op : uint8_t {
  LdParam, LdConst, LdGlobal, StGlobal, Tex2d, Mov, CvtaToGlobal, Cvt,
  Add, Sub, MulLo, MulWide, MadLo, Min, Max, Neg, Shl, Shr, And, Or, Xor, Not, Setp, Selp,
  FAdd, FSub, FMul, FFma, FDiv, FMin, FMax, Bra, Ret,
};

enum class Compare : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Equ, Neu, Ltu, Leu, Gtu, Geu, Num, Nan };
enum class Rounding : uint8_t { None, Nearest, Zero, Down, Up };

enum class Special : uint8_t { Tid, Ntid, Ctaid, Nctaid };

struct Operand {
  enum class Kind : uint8_t { None, Register, Immediate, Special } kind = Kind::None;
  uint32_t index = 0;  // register, or Special * 3 + dimension
  uint64_t bits = 0;   // immediate
  bool floatLiteral = false;  // an immediate written 0fXXXXXXXX
};

struct Instruction {
  Op op;
  Type type;           // the instruction type; for cvt the destination
  Type source;         // cvt's source type, mul.wide's operand type
  Compare compare = Compare::Eq;
  Rounding rounding = Rounding::None;
  bool integralRounding = false;  // cvt's .rni/.rzi/.rmi/.rpi
  int32_t guard = -1;  // predicate register, or -1
  bool guardNegated = false;
  uint8_t elements = 1;  // vector width of ld/st/tex
  Operand destination[4];
  Operand source_[4];
  Operand address;       // the 64-bit register of a global access
  uint32_t symbol = 0;   // parameter or constant array of ld.param/ld.const
  int64_t offset = 0;    // address offset
  uint32_t target = 0;   // bra
  int line = 0;
  std::string text;      // the instruction as written, for messages
};

struct Parameter {
  std::string name;
  uint32_t bytes;
};

struct Entry {
  std::string name;       // mangled, as in the PTX
  std::string kernel;     // demangled without return type, parameters or namespace plimvard
  std::vector<Parameter> parameters;
  std::vector<uint8_t> registerBits;  // width of every register: 1, 16, 32 or 64
  std::vector<std::string> registerNames;
  std::vector<Instruction> code;
};

struct ConstantArray {
  std::string name;
  uint32_t bytes;
};

class Module {
 public:
  // Parses and decodes the whole text; throws Error naming what it does not know.
  explicit Module(const std::string& text, const std::string& name = "module");

  const std::string& name() const { return name_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<ConstantArray>& constants() const { return constants_; }
  // The entry of a kernel by its demangled name, e.g. "YuvToRgbKernel<uchar2, RGBA32, uint2>".
  const Entry* kernel(const std::string& kernelName) const;

 private:
  friend class Parser;
  std::string name_;
  std::vector<Entry> entries_;
  std::vector<ConstantArray> constants_;
};

struct Dim3 {
  uint32_t x = 1, y = 1, z = 1;
};

struct LaunchResult {
  enum class Status { Completed, Refused, Fault } status = Status::Completed;
  // What a device reports for the fault: a misaligned access, or one outside
  // every allocation; the other faults are the interpreter's own checks.
  enum class Fault { None, MisalignedAddress, IllegalAddress, Other } fault = Fault::None;
  std::string message;
  uint64_t instructions = 0;
  bool ok() const { return status == Status::Completed; }
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Modules stay owned by the caller and must outlive the machine.
  void load(const Module& module);

  // Device memory: 256-byte aligned, filled with `fill`.
  uint8_t* allocate(size_t bytes, uint8_t fill = 0);
  bool release(uint8_t* block);

  // As cudaMemcpyToSymbol: false for an unknown symbol or a range outside it.
  bool copyToSymbol(const std::string& symbol, const void* source, size_t count, size_t offset = 0);

  // Pitch-2D views of 8-bit unsigned texels with 1 or 2 channels, point
  // sampling, unnormalised coordinates, clamp addressing; the stand-in's
  // limits. Returns 0 when refused.
  uint64_t createTexture(const uint8_t* base, size_t width, size_t height, size_t pitch, int texelBytes);
  bool destroyTexture(uint64_t texture);

  // One value per declared parameter, its low bytes used.
  LaunchResult launch(const std::string& kernelName, Dim3 grid, Dim3 block, const std::vector<uint64_t>& args);

  // Threads run at most this many instructions each.
  static constexpr uint64_t kStepLimit = 1u << 22;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ptx

#endif  // PLIMVARD_TESTS_CUDA_BUILD_PTX_PTX_H
