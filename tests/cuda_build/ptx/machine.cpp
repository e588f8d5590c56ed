// Execution of decoded PTX: per-thread registers, global memory checked
// against the live allocations, the constant banks, texture fetches, and the
// rule that no two threads of a launch write the same byte.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/cuda_build/ptx/ptx.h"

namespace ptx {
namespace {

// Every block starts on a multiple of 256, so an address's offset within its block alone decides
// whether vector accesses and texture bases are aligned.
constexpr size_t kAllocationAlignment = 256;
// The stand-in's texture limits, those of a typical device.
constexpr uintptr_t kTextureAlignment = 32;
constexpr size_t kMaxTextureWidth = 131072;
constexpr size_t kMaxTextureHeight = 65000;
constexpr size_t kMaxTexturePitch = size_t{1} << 21;
constexpr size_t kMaxTextures = 4096;
// bitsOf returns this for any NaN, which makes results independent of the sign and payload the
// host would produce.
constexpr uint32_t kCanonicalNan = 0x7fffffffu;

// A shift by 64 is undefined in C++, so full width is handled apart; mask(16) is 0xffff.
uint64_t mask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// Flipping the sign bit and then subtracting it copies it upward. For 0xfffe in 16 bits, the flip
// gives 0x7ffe and subtracting 0x8000 leaves -2 in 64 bits. bits must be at least 1.
uint64_t signExtend(uint64_t value, unsigned bits) {
  if (bits >= 64) return value;
  const uint64_t sign = uint64_t{1} << (bits - 1);
  value &= mask(bits);
  return (value ^ sign) - sign;
}

// A value of `type` read from its low bits, widened by its kind.
uint64_t extend(uint64_t value, Type type) {
  return type.kind == Kind::Signed ? signExtend(value, type.bits) : value & mask(type.bits);
}

float toFloat(uint64_t bits) {
  const uint32_t word = static_cast<uint32_t>(bits);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Results of float arithmetic go through here. A plain move must not, since it has to keep a NaN's
// payload.
uint64_t bitsOf(float value) {
  if (std::isnan(value)) return kCanonicalNan;
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// min and max: a NaN operand yields the other; -0 orders below +0.
float floatMin(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  // Equal operands include -0 and +0, which == cannot tell apart, so the sign bit picks the
  // negative zero for min and, in floatMax, the positive one.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
float floatMax(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

float roundIntegral(float value, Rounding rounding) {
  switch (rounding) {
    case Rounding::Zero: return std::trunc(value);
    case Rounding::Down: return std::floor(value);
    case Rounding::Up: return std::ceil(value);
    default: return std::nearbyint(value);  // ties to even in the default mode
  }
}

// Float to integer: rounded to an integral value, NaN to 0, saturated to the
// destination's range.
uint64_t floatToInteger(float value, Rounding rounding, Type type) {
  // NaN has to go first: it fails every comparison below and would reach a cast that is undefined
  // for it.
  if (std::isnan(value)) return 0;
  // A double holds every float and the limits 2^32 and 2^64 exactly, so the range checks see no
  // further rounding.
  const double r = roundIntegral(value, rounding);
  if (type.kind == Kind::Unsigned) {
    if (r <= 0.0) return 0;
    // The limit is the first value that does not fit: 2^32 gives 0xffffffff, while the largest
    // float below it is cast exactly to 0xffffff00.
    if (r >= std::ldexp(1.0, type.bits)) return mask(type.bits);
    return static_cast<uint64_t>(r);
  }
  const double limit = std::ldexp(1.0, type.bits - 1);
  if (r >= limit) return mask(type.bits - 1);
  // -2^31 is itself representable, so for s32 only values strictly below it saturate. The result
  // is sign-extended to 64 bits like that of the cast below.
  if (r < -limit) return signExtend(uint64_t{1} << (type.bits - 1), type.bits);
  return static_cast<uint64_t>(static_cast<int64_t>(r));
}

// Both operands must already be widened to 64 bits by the signedness being compared; otherwise a
// 32-bit -1 would count as 4294967295. The float-only comparisons yield false.
bool compareIntegers(Compare compare, uint64_t a, uint64_t b, bool isSigned) {
  const bool less = isSigned ? static_cast<int64_t>(a) < static_cast<int64_t>(b) : a < b;
  switch (compare) {
    case Compare::Eq: return a == b;
    case Compare::Ne: return a != b;
    case Compare::Lt: return less;
    case Compare::Le: return less || a == b;
    case Compare::Gt: return !less && a != b;
    case Compare::Ge: return !less;
    default: return false;
  }
}

bool compareFloats(Compare compare, float a, float b) {
  // With a NaN operand the plain forms are false and the forms ending in u are true. Ne needs the
  // explicit test because C++ evaluates a != b as true for NaN.
  const bool unordered = std::isnan(a) || std::isnan(b);
  switch (compare) {
    case Compare::Eq: return !unordered && a == b;
    case Compare::Ne: return !unordered && a != b;
    case Compare::Lt: return !unordered && a < b;
    case Compare::Le: return !unordered && a <= b;
    case Compare::Gt: return !unordered && a > b;
    case Compare::Ge: return !unordered && a >= b;
    case Compare::Equ: return unordered || a == b;
    case Compare::Neu: return unordered || a != b;
    case Compare::Ltu: return unordered || a < b;
    case Compare::Leu: return unordered || a <= b;
    case Compare::Gtu: return unordered || a > b;
    case Compare::Geu: return unordered || a >= b;
    case Compare::Num: return !unordered;
    case Compare::Nan: return unordered;
  }
  return false;
}

// The stand-in's texel addressing: floor, then clamp; NaN gives texel 0.
long long clampTexel(float coordinate, long long size) {
  const float f = std::floor(coordinate);
  // Written as a negation so that NaN, which fails f >= 0, takes this branch together with
  // negative values.
  if (!(f >= 0.0f)) return 0;
  // The comparison comes before the cast because converting infinity to an integer is undefined.
  // Coordinate 9.0 in a width of 5 gives texel 4.
  if (f >= static_cast<float>(size)) return size - 1;
  return static_cast<long long>(f);
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Blocks come from std::aligned_alloc and so must go back through std::free rather than delete.
struct Free {
  void operator()(uint8_t* block) const { std::free(block); }
};

}  // namespace

struct Machine::State {
  // bytes is the size that was asked for, not the rounded size of the block, so an access to the
  // padding counts as outside. An untouched writer entry is 0, which matches no launch because
  // launch numbers start at 1.
  struct Allocation {
    std::unique_ptr<uint8_t, Free> block;
    size_t bytes;
    std::vector<uint64_t> writer;  // launch << 32 | thread ordinal, per byte
  };
  // The module is borrowed and must outlive the machine. constants has one bank per entry of
  // module->constants(), in the same order, so one index serves both.
  struct LoadedModule {
    const Module* module;
    std::vector<std::vector<uint8_t>> constants;
  };
  struct Texture {
    const uint8_t* base;
    long long width, height, pitch;
    int texelBytes;
  };

  // Keyed by start address, so that find can locate the block that could contain an address with
  // one ordered lookup.
  std::map<uintptr_t, Allocation> allocations;
  std::vector<LoadedModule> modules;
  std::vector<Texture> textures;  // handle - 1; a destroyed one has no base
  uint64_t launches = 0;

  // Returns the allocation that holds the whole range, or null. upper_bound finds the first block
  // starting after the address, so the one before it is the only candidate; a range running from
  // one block into the next is refused.
  Allocation* find(uintptr_t address, size_t bytes) {
    auto at = allocations.upper_bound(address);
    if (at == allocations.begin()) return nullptr;
    --at;
    // Compares with the room left instead of adding address and size, which could wrap. At offset
    // 24 in a 32-byte block 8 bytes remain, so a 16-byte access fails.
    if (address - at->first > at->second.bytes || bytes > at->second.bytes - (address - at->first)) return nullptr;
    return &at->second;
  }
};

Machine::Machine() : state_(new State) {}
Machine::~Machine() = default;

void Machine::load(const Module& module) {
  State::LoadedModule loaded{&module, {}};
  // Each machine gets its own zero-filled banks, so copyToSymbol on one machine leaves another
  // machine with the same module unchanged.
  for (const ConstantArray& constant : module.constants()) loaded.constants.emplace_back(constant.bytes, 0);
  state_->modules.push_back(std::move(loaded));
}

uint8_t* Machine::allocate(size_t bytes, uint8_t fill) {
  // std::aligned_alloc wants a size that is a multiple of the alignment, so 4 bytes take 256. A
  // request for 0 still takes one unit, which gives it an address of its own.
  const size_t rounded = (bytes + kAllocationAlignment - 1) / kAllocationAlignment * kAllocationAlignment;
  uint8_t* block = static_cast<uint8_t*>(std::aligned_alloc(kAllocationAlignment, rounded == 0 ? kAllocationAlignment : rounded));
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, fill, bytes);
  state_->allocations.emplace(reinterpret_cast<uintptr_t>(block),
                              State::Allocation{std::unique_ptr<uint8_t, Free>(block), bytes, std::vector<uint64_t>(bytes)});
  return block;
}

// Erasing the entry frees the block. The result is false for anything but the start of a live
// allocation, including a second release. Textures over the block stay, and their fetches then
// fault.
bool Machine::release(uint8_t* block) { return state_->allocations.erase(reinterpret_cast<uintptr_t>(block)) == 1; }

bool Machine::copyToSymbol(const std::string& symbol, const void* source, size_t count, size_t offset) {
  for (State::LoadedModule& loaded : state_->modules) {
    const std::vector<ConstantArray>& constants = loaded.module->constants();
    for (size_t i = 0; i < constants.size(); ++i) {
      if (constants[i].name != symbol) continue;
      // Subtracting the offset first keeps the check from wrapping for huge counts. A range that
      // does not fit fails at once, without a search for the name in later modules.
      if (offset > constants[i].bytes || count > constants[i].bytes - offset) return false;
      std::memcpy(loaded.constants[i].data() + offset, source, count);
      return true;
    }
  }
  return false;
}

// Returns the slot index plus 1, so that 0 can mean refusal. The base is not looked up among the
// allocations here; each fetch does that for the texel it reads.
uint64_t Machine::createTexture(const uint8_t* base, size_t width, size_t height, size_t pitch, int texelBytes) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(base);
  if ((texelBytes != 1 && texelBytes != 2) || address == 0 || address % kTextureAlignment != 0 ||
      pitch % kTextureAlignment != 0 || width == 0 || height == 0 || width > kMaxTextureWidth ||
      height > kMaxTextureHeight || pitch > kMaxTexturePitch || pitch < width * texelBytes)
    return 0;
  const State::Texture texture{base, static_cast<long long>(width), static_cast<long long>(height),
                               static_cast<long long>(pitch), texelBytes};
  for (size_t i = 0; i < state_->textures.size(); ++i) {
    // A destroyed texture's slot is used again before the table grows, so an old handle may come
    // to name a new texture.
    if (state_->textures[i].base == nullptr) {
      state_->textures[i] = texture;
      return i + 1;
    }
  }
  if (state_->textures.size() == kMaxTextures) return 0;
  state_->textures.push_back(texture);
  return state_->textures.size();
}

bool Machine::destroyTexture(uint64_t texture) {
  if (texture == 0 || texture > state_->textures.size() || state_->textures[texture - 1].base == nullptr) return false;
  state_->textures[texture - 1].base = nullptr;
  return true;
}

namespace {

struct ThreadContext {
  uint32_t special[12];  // tid, ntid, ctaid, nctaid; x, y, z each
  uint32_t ordinal;
};

}  // namespace

// Finds the kernel, checks the configuration, then runs the threads one after another, each up to
// its ret. The first fault ends the launch, and what earlier threads stored stays in memory.
LaunchResult Machine::launch(const std::string& kernelName, Dim3 grid, Dim3 block, const std::vector<uint64_t>& args) {
  LaunchResult result;
  const Entry* entry = nullptr;
  State::LoadedModule* module = nullptr;
  // The search does not stop at a match, so when several loaded modules define the name, the one
  // loaded last is run, with its own constant banks.
  for (State::LoadedModule& loaded : state_->modules) {
    if (const Entry* found = loaded.module->kernel(kernelName)) {
      entry = found;
      module = &loaded;
    }
  }
  const auto refuse = [&](const std::string& why) {
    result.status = LaunchResult::Status::Refused;
    result.message = why;
    return result;
  };
  if (entry == nullptr) return refuse("no kernel " + kernelName);
  if (args.size() != entry->parameters.size()) return refuse("wrong number of arguments for " + kernelName);
  // The product is formed in 64 bits. If huge sides made it wrap, the limits on the single sides
  // below would still refuse the block.
  const uint64_t threadsPerBlock = uint64_t{block.x} * block.y * block.z;
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || threadsPerBlock == 0 || threadsPerBlock > 1024 ||
      block.x > 1024 || block.y > 1024 || block.z > 64 || grid.x > 0x7fffffffu || grid.y > 65535 || grid.z > 65535)
    return refuse("invalid configuration");

  // The launch number fills the upper half of a writer tag and the thread's ordinal the lower:
  // thread 7 of the first launch is 0x100000007. Tags from earlier launches thus need no clearing.
  const uint64_t launch = ++state_->launches << 32;
  std::vector<uint64_t> registers(entry->registerBits.size());
  // A register read before any write holds no defined value: a fault, not a 0.
  std::vector<uint8_t> written(registers.size());
  uint32_t unwritten = 0;  // that register + 1
  const std::vector<uint8_t>& bits = entry->registerBits;
  ThreadContext context{};
  const uint32_t counts[2][3] = {{block.x, block.y, block.z}, {grid.x, grid.y, grid.z}};
  // The block and grid sizes are the same for every thread, so they are set once; the loops at the
  // end update only tid and ctaid.
  for (int d = 0; d < 3; ++d) {
    context.special[3 + d] = counts[0][d];
    context.special[9 + d] = counts[1][d];
  }

  std::string fault;
  LaunchResult::Fault faultKind = LaunchResult::Fault::Other;
  const auto where = [](const Instruction& in) { return " at line " + std::to_string(in.line) + ": " + in.text; };
  // An absent operand reads as 0, which lets the interpreter fetch two sources for each
  // instruction before knowing its op. An unwritten register is only noted here, and runThread
  // turns the note into a fault.
  const auto value = [&](const Operand& operand) -> uint64_t {
    switch (operand.kind) {
      case Operand::Kind::Register:
        if (written[operand.index] == 0) unwritten = operand.index + 1;
        return registers[operand.index];
      case Operand::Kind::Immediate: return operand.bits;
      case Operand::Kind::Special: return context.special[operand.index];
      default: return 0;
    }
  };
  const auto write = [&](const Operand& operand, uint64_t v) {
    // Cutting to the declared width is what makes integer results wrap: 0x7fffffff + 1 computed in
    // 64 bits ends as 0x80000000, and the carries of wider products are dropped.
    registers[operand.index] = v & mask(bits[operand.index]);
    written[operand.index] = 1;
  };
  const auto real = [&](const Operand& operand) { return toFloat(value(operand)); };

  // Runs one thread to its ret; false with `fault` set on a fault.
  const auto runThread = [&]() -> bool {
    // Only the flags are cleared. The registers still hold the previous thread's values, which the
    // flags keep from passing unnoticed.
    std::fill(written.begin(), written.end(), 0);
    uint64_t steps = 0;
    const Instruction* last = nullptr;
    for (uint32_t pc = 0;;) {
      // Checked at the start of the next step, so last is the instruction that did the read and
      // the one after it does not run.
      if (unwritten != 0) {
        fault = "reads " + entry->registerNames[unwritten - 1] + " before any write" + where(*last);
        unwritten = 0;
        return false;
      }
      // pc already points past the instruction while it runs, so a taken branch simply overwrites
      // it.
      const Instruction& in = entry->code[pc++];
      last = &in;
      // Ends a thread that loops without end. Instructions skipped by their guard count as steps
      // too.
      if (++steps > kStepLimit) {
        fault = "more than " + std::to_string(kStepLimit) + " instructions";
        return false;
      }
      if (in.guard >= 0) {
        if (written[in.guard] == 0) unwritten = in.guard + 1;
        // Skips when the predicate equals the negation flag: @%p1 skips on false and @!%p1 on
        // true. A negative guard index means there is none.
        if ((registers[in.guard] != 0) == in.guardNegated) continue;
      }
      const unsigned w = in.type.bits;
      const bool isSigned = in.type.kind == Kind::Signed;
      // Both sources are read before the op is looked at, so selp faults on an unwritten operand
      // even when it would select the other one.
      const uint64_t a = value(in.source_[0]);
      const uint64_t b = value(in.source_[1]);
      switch (in.op) {
        case Op::LdParam: {
          uint64_t v = 0;
          // Each parameter occupies one 64-bit element of args, and symbol is its position. The
          // low bytes come first on a little-endian host, so offset 0 reads the low part.
          std::memcpy(&v, reinterpret_cast<const uint8_t*>(&args[in.symbol]) + in.offset, w / 8);
          write(in.destination[0], extend(v, in.type));
          break;
        }
        case Op::LdConst: {
          uint64_t v = 0;
          std::memcpy(&v, module->constants[in.symbol].data() + in.offset, w / 8);
          write(in.destination[0], extend(v, in.type));
          break;
        }
        case Op::LdGlobal:
        case Op::StGlobal: {
          const size_t unit = w / 8;
          // Alignment and bounds apply to the whole vector: v4.u32 has a unit of 4 and a total of
          // 16, so an address at 8 mod 16 faults.
          const size_t total = unit * in.elements;
          // The offset is added modulo 2^64, so a negative one moves the address down.
          const uintptr_t address = value(in.address) + static_cast<uint64_t>(in.offset);
          if (address % total != 0) {
            fault = "misaligned address " + hex(address) + where(in);
            faultKind = LaunchResult::Fault::MisalignedAddress;
            return false;
          }
          // The address is an ordinary host pointer, so it may be dereferenced only once a live
          // allocation is known to hold all of its bytes.
          State::Allocation* allocation = state_->find(address, total);
          if (allocation == nullptr) {
            fault = "address " + hex(address) + " outside every allocation" + where(in);
            faultKind = LaunchResult::Fault::IllegalAddress;
            return false;
          }
          uint8_t* bytes = reinterpret_cast<uint8_t*>(address);
          if (in.op == Op::LdGlobal) {
            for (int e = 0; e < in.elements; ++e) {
              uint64_t v = 0;
              std::memcpy(&v, bytes + e * unit, unit);
              write(in.destination[e], extend(v, in.type));
            }
            break;
          }
          const size_t first = address - reinterpret_cast<uintptr_t>(allocation->block.get());
          for (size_t i = 0; i < total; ++i) {
            uint64_t& writer = allocation->writer[first + i];
            // A conflict needs the same launch and another thread. A thread may store to its own
            // bytes again, and tags of earlier launches are simply replaced. The check covers all
            // bytes before any data is stored.
            if ((writer >> 32) == (launch >> 32) && writer != (launch | context.ordinal)) {
              fault = "byte " + hex(address + i) + " written by thread " + std::to_string(writer & 0xffffffffu) +
                      " and thread " + std::to_string(context.ordinal) + " of the launch" + where(in);
              return false;
            }
            writer = launch | context.ordinal;
          }
          for (int e = 0; e < in.elements; ++e) {
            const uint64_t v = value(in.source_[e]);
            std::memcpy(bytes + e * unit, &v, unit);
          }
          break;
        }
        case Op::Tex2d: {
          const uint64_t handle = a;
          if (handle == 0 || handle > state_->textures.size() || state_->textures[handle - 1].base == nullptr) {
            fault = "texture object " + std::to_string(handle) + " does not exist" + where(in);
            return false;
          }
          const State::Texture& t = state_->textures[handle - 1];
          const long long column = clampTexel(real(in.source_[1]), t.width);
          const long long row = clampTexel(real(in.source_[2]), t.height);
          // Row 2, column 4 with a pitch of 64 and one-byte texels is offset 132. Clamping keeps
          // the texel inside the texture, though not necessarily inside live memory, so it is
          // looked up before it is read.
          const uint8_t* texel = t.base + row * t.pitch + column * t.texelBytes;
          if (state_->find(reinterpret_cast<uintptr_t>(texel), t.texelBytes) == nullptr) {
            fault = "texel at " + hex(reinterpret_cast<uintptr_t>(texel)) + " outside every allocation" + where(in);
            faultKind = LaunchResult::Fault::IllegalAddress;
            return false;
          }
          // Channels the format lacks read as 0; the kernels use the present ones only.
          for (int e = 0; e < 4; ++e) write(in.destination[e], e < t.texelBytes ? texel[e] : 0);
          break;
        }
        case Op::Mov:
        case Op::CvtaToGlobal: write(in.destination[0], a); break;
        case Op::Cvt: {
          uint64_t v;
          // Float to float here means rounding to an integral value. The conversion follows the
          // two kinds: from float it saturates, to float it rounds once, and between integers it
          // extends by the source type and then cuts to the destination.
          if (in.source.kind == Kind::Float && in.type.kind == Kind::Float) {
            const float f = toFloat(a);
            v = bitsOf(std::isnan(f) ? f : roundIntegral(f, in.rounding));
          } else if (in.source.kind == Kind::Float) {
            v = extend(floatToInteger(toFloat(a), in.rounding, in.type), in.type);
          } else if (in.type.kind == Kind::Float) {
            const uint64_t x = extend(a, in.source);
            // The widened source decides the value: 0xffffffff becomes -1.0 from s32 and, after
            // rounding, 2^32 from u32.
            v = bitsOf(in.source.kind == Kind::Signed ? static_cast<float>(static_cast<int64_t>(x))
                                                      : static_cast<float>(x));
          } else {
            v = extend(extend(a, in.source), in.type);
          }
          write(in.destination[0], v);
          break;
        }
        // Integer arithmetic runs on unsigned 64-bit values, where overflow is defined, and write
        // then cuts the result. The low bits do not depend on the signedness, so no extension is
        // needed.
        case Op::Add: write(in.destination[0], a + b); break;
        case Op::Sub: write(in.destination[0], a - b); break;
        case Op::MulLo: write(in.destination[0], a * b); break;
        case Op::MadLo: write(in.destination[0], a * b + value(in.source_[2])); break;
        // Here the upper half counts, so the operands are extended first: -2 * 2^30 has to give
        // 0xffffffff80000000.
        case Op::MulWide: write(in.destination[0], extend(a, in.source) * extend(b, in.source)); break;
        case Op::Neg: write(in.destination[0], 0 - a); break;
        case Op::Min:
        case Op::Max: {
          const uint64_t x = extend(a, in.type);
          const uint64_t y = extend(b, in.type);
          const bool less = compareIntegers(Compare::Lt, x, y, isSigned);
          // Picks x when it is the smaller and the op is Min, or is not the smaller and the op is
          // Max. For max(-1, 1), less is true and the op is not Min, so y is taken.
          write(in.destination[0], (in.op == Op::Min) == less ? x : y);
          break;
        }
        case Op::Shl: {
          const uint64_t amount = b & 0xffffffffu;
          // An amount of w or more must give 0, and in C++ a shift by 64 or more would be
          // undefined, so it is decided before shifting.
          write(in.destination[0], amount >= w ? 0 : a << amount);
          break;
        }
        case Op::Shr: {
          const uint64_t amount = b & 0xffffffffu;
          // Limiting the amount to w - 1 leaves copies of the sign: 0x80000000 shifted by 40 is
          // shifted by 31 and gives 0xffffffff.
          if (isSigned) write(in.destination[0], static_cast<uint64_t>(static_cast<int64_t>(signExtend(a, w)) >> (amount >= w ? w - 1 : amount)));
          else write(in.destination[0], amount >= w ? 0 : (a & mask(w)) >> amount);
          break;
        }
        case Op::And: write(in.destination[0], a & b); break;
        case Op::Or: write(in.destination[0], a | b); break;
        case Op::Xor: write(in.destination[0], a ^ b); break;
        case Op::Not: write(in.destination[0], ~a); break;
        case Op::Setp: {
          const bool p = in.type.kind == Kind::Float
                             ? compareFloats(in.compare, toFloat(a), toFloat(b))
                             : compareIntegers(in.compare, extend(a, in.type), extend(b, in.type), isSigned);
          write(in.destination[0], p);
          break;
        }
        case Op::Selp: write(in.destination[0], value(in.source_[2]) != 0 ? a : b); break;
        // The host's float operations do the work, so exact results rely on its default mode:
        // nearest even, with subnormals kept.
        case Op::FAdd: write(in.destination[0], bitsOf(toFloat(a) + toFloat(b))); break;
        case Op::FSub: write(in.destination[0], bitsOf(toFloat(a) - toFloat(b))); break;
        case Op::FMul: write(in.destination[0], bitsOf(toFloat(a) * toFloat(b))); break;
        case Op::FDiv: write(in.destination[0], bitsOf(toFloat(a) / toFloat(b))); break;
        // std::fma rounds once; writing a * b + c could round the product first.
        case Op::FFma: write(in.destination[0], bitsOf(std::fma(toFloat(a), toFloat(b), real(in.source_[2])))); break;
        case Op::FMin: write(in.destination[0], bitsOf(floatMin(toFloat(a), toFloat(b)))); break;
        case Op::FMax: write(in.destination[0], bitsOf(floatMax(toFloat(a), toFloat(b)))); break;
        case Op::Bra: pc = in.target; break;
        // Steps are added only when a thread finishes, so a faulting thread does not count towards
        // instructions.
        case Op::Ret: result.instructions += steps; return true;
      }
    }
  };

  uint32_t ordinal = 0;
  for (uint32_t bz = 0; bz < grid.z; ++bz)
    for (uint32_t by = 0; by < grid.y; ++by)
      for (uint32_t bx = 0; bx < grid.x; ++bx)
        for (uint32_t tz = 0; tz < block.z; ++tz)
          for (uint32_t ty = 0; ty < block.y; ++ty)
            for (uint32_t tx = 0; tx < block.x; ++tx) {
              const uint32_t index[2][3] = {{tx, ty, tz}, {bx, by, bz}};
              for (int d = 0; d < 3; ++d) {
                context.special[d] = index[0][d];
                context.special[6 + d] = index[1][d];
              }
              // Threads are numbered from 1, x fastest and one whole block after another. With a
              // grid of 3 by 2 and blocks of two threads, thread 7 is the first thread of block
              // (0, 1, 0).
              context.ordinal = ++ordinal;
              if (!runThread()) {
                result.status = LaunchResult::Status::Fault;
                result.fault = faultKind;
                result.message = kernelName + ": thread (" + std::to_string(tx) + ", " + std::to_string(ty) + ", " +
                                 std::to_string(tz) + ") of block (" + std::to_string(bx) + ", " + std::to_string(by) +
                                 ", " + std::to_string(bz) + "): " + fault;
                return result;
              }
            }
  return result;
}

}  // namespace ptx
