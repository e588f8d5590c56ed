// The CPU backend against nvcc's (or NVRTC's) PTX run by the interpreter, for
// every kernel of both modules: random geometry, block shapes, grids,
// matrices and samples, and the whole of every allocation compared byte for
// byte. Then the worked examples the suites share (tests/support) as exact
// bytes, and two mutations of the PTX that the comparison must catch.
//
// PLIMVARD_PTX_LIST names a file that lists one PTX file per line;
// PLIMVARD_DIFFERENTIAL_CASES overrides the number of cases per kernel.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include "tests/cuda_build/differential/backends.h"
#include "tests/cuda_build/ptx/ptx.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/worked_examples.h"

namespace {

using differential::Argument;
using differential::Launch;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PtxFile {
  std::string path;
  std::string text;
  std::unique_ptr<ptx::Module> module;
};

const std::vector<PtxFile>& ptxFiles() {
  static const std::vector<PtxFile> files = [] {
    std::vector<PtxFile> result;
    const char* list = std::getenv("PLIMVARD_PTX_LIST");
    if (list == nullptr) return result;
    std::istringstream paths(readFile(list));
    for (std::string path; std::getline(paths, path);) {
      if (path.empty()) continue;
      PtxFile file{path, readFile(path), nullptr};
      file.module = std::make_unique<ptx::Module>(file.text, path);
      result.push_back(std::move(file));
    }
    return result;
  }();
  return files;
}

int casesPerKernel() {
  const char* text = std::getenv("PLIMVARD_DIFFERENTIAL_CASES");
  return text != nullptr ? std::atoi(text) : 160;
}

using Rng = std::mt19937_64;

int32_t uniform(Rng& rng, int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(rng); }
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }
size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// Mostly ordinary sizes, odd ones included; sometimes 0, 1 or negative.
int32_t size(Rng& rng, int32_t most) {
  static const int32_t edges[] = {-7, -1, 0, 1, 2, 3};
  return chance(rng, 15) ? edges[uniform(rng, 0, 5)] : uniform(rng, 2, most);
}

// A pitch of at least `row` bytes, a multiple of `unit`, with slack.
int32_t pitch(Rng& rng, size_t row, size_t unit) {
  return static_cast<int32_t>(roundUp(row == 0 ? 1 : row, unit) + unit * uniform(rng, 0, 3));
}

float anyFloat(Rng& rng) {
  static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 1.0e-40f, -0.0f,
                                   65536.0f, 0.5f};
  if (chance(rng, 40)) return specials[uniform(rng, 0, 8)];
  uint32_t bits = static_cast<uint32_t>(rng());
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// A matrix from a colour-standard code, random of ordinary size, with NaN,
// infinities, huge and subnormal entries, or near quarters: one ulp off a
// short fraction puts results next to an integer, where a changed rounding
// step changes the truncated value.
std::array<float, 9> matrix(Rng& rng) {
  const int kind = std::min(uniform(rng, 0, 5), 4);
  if (kind == 0) return plimvard::test::matrixForCode(chance(rng, 90) ? uniform(rng, -1, 16) : static_cast<int32_t>(rng()));
  std::array<float, 9> m;
  for (float& entry : m) {
    if (kind == 1) entry = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
    else if (kind == 2) entry = static_cast<float>(uniform(rng, -1024, 1024)) / 256.0f;
    else if (kind == 3) entry = chance(rng, 50) ? anyFloat(rng) : std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
    else entry = std::nextafter(static_cast<float>(uniform(rng, -12, 12)) / 4.0f, chance(rng, 50) ? -1e9f : 1e9f);
  }
  return m;
}

std::vector<uint8_t> randomBytes(Rng& rng, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Guard zones before and after every buffer's used part.
constexpr size_t kGuard = 64;

ptx::Dim3 blockShape(Rng& rng) {
  // The library's 32 x 2 and 32 x 32 among them.
  static const uint32_t xs[] = {1, 2, 3, 4, 7, 8, 16, 32, 64};
  static const uint32_t ys[] = {1, 2, 3, 5, 8, 16, 32};
  for (;;) {
    const ptx::Dim3 block{xs[uniform(rng, 0, 8)], ys[uniform(rng, 0, 6)], 1};
    if (block.x * block.y <= 1024) return block;
  }
}

// Enough blocks for `threads`, sometimes one more.
uint32_t blocksFor(Rng& rng, int64_t threads, uint32_t perBlock) {
  const int64_t needed = threads <= 0 ? 0 : (threads + perBlock - 1) / perBlock;
  return static_cast<uint32_t>(std::max<int64_t>(1, needed + (chance(rng, 30) ? 1 : 0)));
}

constexpr char kResizeKernel[] = "resizeNV12BatchKernel";

// The kernel families: the resize, or a colour-space member as the tests'
// member table has it.
struct Family {
  bool resize = false;
  bool rgbToYuv = false;
  bool chroma420 = false;    // source (or destination) is 4:2:0
  bool planar = false;       // three 8-bit RGB planes out
  size_t sampleBytes = 1;    // uchar2 or ushort2 samples
  size_t pixelBytes = 4;     // packed pixel word
};

Family familyOf(const std::string& kernel) {
  Family f;
  f.resize = kernel == kResizeKernel;
  if (f.resize) return f;
  const plimvard::test::ColorspaceMember& m = plimvard::test::colorspaceMember(kernel);
  f.rgbToYuv = m.toYuv();
  f.chroma420 = m.sampling == plimvard::test::Sampling::k420;
  f.planar = m.output == plimvard::test::Output::kPlanar;
  f.sampleBytes = static_cast<size_t>(m.samples.bytes);
  f.pixelBytes = static_cast<size_t>(m.pixels.bytes);
  return f;
}

enum class Precondition { Kept, Misaligned, Short };
const char* const kPreconditionNames[] = {"", ", misaligned destination", ", destination too short"};

Precondition brokenPrecondition(Rng& rng) {
  const int draw = uniform(rng, 0, 19);
  return draw == 0 ? Precondition::Misaligned : draw == 1 ? Precondition::Short : Precondition::Kept;
}

Argument pointer(int buffer, size_t offset = kGuard) { return {Argument::Kind::Pointer, buffer, static_cast<int64_t>(offset)}; }
Argument integer(int64_t value) { return {Argument::Kind::Integer, 0, value}; }

Launch colorspaceCase(const std::string& kernel, const Family& f, Rng& rng) {
  Launch l;
  l.kernel = kernel;
  // Now and then a larger frame, for offsets of more than a few bits.
  const bool large = chance(rng, 8);
  const int32_t width = size(rng, large ? 300 : 36);
  const int32_t height = size(rng, large ? 120 : 30);
  const size_t w = std::max(width, 0);
  const size_t h = std::max(height, 0);
  const size_t yuvRows = f.chroma420 ? h + (h + 1) / 2 : 3 * h;
  size_t srcRow, srcUnit, srcRows, dstRow, dstUnit, dstRows;
  if (f.rgbToYuv) {
    srcRow = w * f.pixelBytes, srcUnit = 2 * f.pixelBytes, srcRows = h;
    dstRow = w * f.sampleBytes, dstUnit = 2 * f.sampleBytes, dstRows = yuvRows;
  } else {
    srcRow = w * f.sampleBytes, srcUnit = 2 * f.sampleBytes, srcRows = yuvRows;
    dstRow = f.planar ? w : w * f.pixelBytes, dstUnit = f.planar ? 2 : 2 * f.pixelBytes, dstRows = f.planar ? 3 * h : h;
  }
  const int32_t srcPitch = pitch(rng, srcRow, srcUnit);
  const int32_t dstPitch = pitch(rng, dstRow, dstUnit);
  // The frames start a few units into their guard zones. Now and then the
  // destination breaks a precondition: misaligned, or shorter than the frame.
  const Precondition broken = brokenPrecondition(rng);
  const size_t srcOffset = kGuard - srcUnit * uniform(rng, 0, 2);
  const size_t dstOffset = kGuard - dstUnit * uniform(rng, 0, 2) + (broken == Precondition::Misaligned);
  const size_t dstBytes = broken == Precondition::Short ? dstOffset + dstRows * dstPitch / 2 : 2 * kGuard + dstRows * dstPitch;
  l.buffers.push_back(randomBytes(rng, 2 * kGuard + srcRows * srcPitch));
  l.buffers.push_back(randomBytes(rng, dstBytes));
  l.args = {pointer(0, srcOffset), integer(srcPitch), pointer(1, dstOffset), integer(dstPitch), integer(width),
            integer(height)};
  l.block = blockShape(rng);
  const int64_t threadRows = f.chroma420 ? h / 2 : h;
  l.grid = {blocksFor(rng, w / 2, l.block.x), blocksFor(rng, threadRows, l.block.y), 1};
  l.yuvToRgb = matrix(rng);
  l.rgbToYuv = matrix(rng);
  std::ostringstream d;
  d << kernel << " " << width << "x" << height << " pitches " << srcPitch << ", " << dstPitch << " grid " << l.grid.x
    << "x" << l.grid.y << " block " << l.block.x << "x" << l.block.y << kPreconditionNames[static_cast<int>(broken)];
  l.description = d.str();
  return l;
}

Launch resizeCase(const std::string& kernel, Rng& rng) {
  Launch l;
  l.kernel = kernel;
  const int32_t srcWidth = uniform(rng, 2, 30);
  const int32_t srcHeight = uniform(rng, 1, 24);
  const int32_t dstWidth = size(rng, 26);
  const int32_t dstHeight = size(rng, 26);
  const int32_t batch = chance(rng, 60) ? uniform(rng, 28, 36) : uniform(rng, 1, 40);
  const size_t frameRows = srcHeight + (srcHeight + 1) / 2;
  const size_t srcPitch = roundUp(srcWidth, 32) + 32 * uniform(rng, 0, 1);
  const size_t stackRows = frameRows * batch;
  const int32_t dstPitch = pitch(rng, std::max(dstWidth, 0), 2);
  const size_t dstRows = static_cast<size_t>(std::max(dstHeight, 0)) * 3 / 2 * batch + 1;
  const Precondition broken = brokenPrecondition(rng);
  // The views start at the source allocation, which the texture alignment asks for.
  l.buffers.push_back(randomBytes(rng, stackRows * srcPitch + kGuard));
  const size_t dstOffset = kGuard + (broken == Precondition::Misaligned);
  l.buffers.push_back(randomBytes(rng, broken == Precondition::Short ? dstOffset + dstRows * dstPitch / 2
                                                                      : 2 * kGuard + dstRows * dstPitch));
  l.views = {{0, static_cast<size_t>(srcWidth), stackRows, srcPitch, 1},
             {0, static_cast<size_t>(srcWidth / 2), stackRows, srcPitch, 2}};
  l.args = {{Argument::Kind::Texture, 0, 0}, {Argument::Kind::Texture, 1, 0}, pointer(1, dstOffset), integer(srcWidth),
            integer(srcHeight), integer(dstPitch), integer(dstWidth), integer(dstHeight), integer(batch)};
  l.block = blockShape(rng);
  l.grid = {blocksFor(rng, std::max(dstWidth, 0) / 2, l.block.x), blocksFor(rng, std::max(dstHeight, 0) / 2, l.block.y),
            static_cast<uint32_t>(chance(rng, 20) ? uniform(rng, 1, batch + 3) : std::min(batch, 32))};
  std::ostringstream d;
  d << kernel << " " << batch << " x " << srcWidth << "x" << srcHeight << " (pitch " << srcPitch << ") to " << dstWidth
    << "x" << dstHeight << " (pitch " << dstPitch << ") grid " << l.grid.x << "x" << l.grid.y << "x" << l.grid.z
    << " block " << l.block.x << "x" << l.block.y << kPreconditionNames[static_cast<int>(broken)];
  l.description = d.str();
  return l;
}

std::vector<Launch> casesFor(const std::string& kernel, int count) {
  Rng rng(std::hash<std::string>{}(kernel));
  const Family f = familyOf(kernel);
  std::vector<Launch> cases;
  for (int i = 0; i < count; ++i) cases.push_back(f.resize ? resizeCase(kernel, rng) : colorspaceCase(kernel, f, rng));
  return cases;
}

// Runs `cases` on both backends, `module` loaded alone in the interpreter;
// returns the first difference, "" for none.
std::string firstDifference(const ptx::Module& module, const std::vector<Launch>& cases) {
  ptx::Machine machine;
  machine.load(module);
  for (const Launch& l : cases) {
    const std::string difference =
        differential::compare(l, differential::runOnCpuBackend(l), differential::runOnInterpreter(machine, l));
    if (!difference.empty()) return difference;
  }
  return std::string();
}

std::vector<std::string> allKernels() {
  std::vector<std::string> names;
  for (const PtxFile& file : ptxFiles())
    for (const ptx::Entry& entry : file.module->entries()) names.push_back(entry.kernel);
  return names;
}

const ptx::Module& moduleOf(const std::string& kernel) {
  for (const PtxFile& file : ptxFiles())
    if (file.module->kernel(kernel) != nullptr) return *file.module;
  throw std::runtime_error("no PTX of " + kernel);
}

TEST(Differential, EveryKernelOfBothModulesIsInThePtxAndInTheCpuBackend) {
  const std::vector<std::string> kernels = allKernels();
  // Every colour-space member and the resize kernel.
  EXPECT_EQ(kernels.size(), std::size(plimvard::test::kColorspaceMembers) + 1) << "PLIMVARD_PTX_LIST names the PTX files";
  for (const std::string& kernel : kernels) EXPECT_NE(cpurtFindKernel(kernel.c_str()), nullptr) << kernel;
}

class EveryKernel : public testing::TestWithParam<std::string> {};

TEST_P(EveryKernel, RandomCasesGiveTheSameBytesOnBothBackends) {
  const std::string& kernel = GetParam();
  const std::vector<Launch> cases = casesFor(kernel, casesPerKernel());
  ptx::Machine machine;
  machine.load(moduleOf(kernel));
  int written = 0;
  int faulted = 0;
  uint64_t instructions = 0;
  for (const Launch& l : cases) {
    const differential::Outcome cpu = differential::runOnCpuBackend(l);
    const differential::Outcome interpreted = differential::runOnInterpreter(machine, l);
    EXPECT_EQ(differential::compare(l, cpu, interpreted), "");
    written += cpu.completed && cpu.buffers[1] != l.buffers[1];
    faulted += !cpu.completed;
    instructions += interpreted.instructions;
  }
  std::cout << kernel << ": " << cases.size() << " cases, " << written << " writing, " << faulted << " faulting, "
            << instructions << " instructions interpreted\n";
  // Most cases convert something, so the comparison sees results, not guard
  // bytes only; some break a precondition, so faults are compared too.
  EXPECT_GT(written, static_cast<int>(cases.size()) / 2);
  EXPECT_GT(faulted, 0);
}

// Template names hold characters a test name may not; the index names the case.
INSTANTIATE_TEST_SUITE_P(Differential, EveryKernel, testing::ValuesIn(allKernels()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// --- worked examples --------------------------------------------------

// The interpreter gives an example's bytes, kGuard bytes into the destination,
// and the CPU backend agrees; the rest of the destination keeps its guard
// pattern.
void expectWorkedExample(const Launch& l, const std::vector<uint8_t>& destination) {
  std::vector<uint8_t> expected = l.buffers[1];
  std::copy(destination.begin(), destination.end(), expected.begin() + kGuard);
  ptx::Machine machine;
  machine.load(moduleOf(l.kernel));
  const differential::Outcome interpreted = differential::runOnInterpreter(machine, l);
  ASSERT_TRUE(interpreted.completed) << l.description << ": " << interpreted.status;
  EXPECT_EQ(interpreted.buffers[1], expected) << l.description;
  EXPECT_EQ(differential::compare(l, differential::runOnCpuBackend(l), interpreted), "");
}

TEST(Differential, WorkedExamplesGiveTheirBytesOnTheInterpreter) {
  for (const plimvard::test::ColorspaceExample& e : plimvard::test::colorspaceExamples()) {
    Launch l;
    l.kernel = e.member;
    l.description = l.kernel + " worked example, " + e.what;
    l.buffers = {std::vector<uint8_t>(2 * kGuard + e.source.size(), 0xa5),
                 std::vector<uint8_t>(2 * kGuard + e.destination.size(), 0x5a)};
    std::copy(e.source.begin(), e.source.end(), l.buffers[0].begin() + kGuard);
    l.args = {pointer(0), integer(e.srcPitch), pointer(1), integer(e.dstPitch), integer(e.width), integer(e.height)};
    l.block = {32, 2, 1};
    l.yuvToRgb = e.matrix();
    expectWorkedExample(l, e.destination);
  }
}

TEST(Differential, ResizeWorkedExamplesGiveTheirBytesOnTheInterpreter) {
  for (const plimvard::test::ResizeExample& e : plimvard::test::resizeExamples()) {
    const plimvard::test::Geometry& g = e.geometry;
    const size_t stackRows = static_cast<size_t>(g.srcFrameRows()) * g.batchCount;
    const size_t pitch = static_cast<size_t>(g.srcPitch);
    Launch l;
    l.kernel = kResizeKernel;
    l.description = std::string("resize worked example, ") + e.what;
    // The views start at the source allocation, which the texture alignment asks for.
    l.buffers = {e.source, std::vector<uint8_t>(2 * kGuard + e.destination.size(), 0x5a)};
    l.views = {{0, static_cast<size_t>(g.srcWidth), stackRows, pitch, 1},
               {0, static_cast<size_t>(g.srcWidth / 2), stackRows, pitch, 2}};
    l.args = {{Argument::Kind::Texture, 0, 0}, {Argument::Kind::Texture, 1, 0}, pointer(1), integer(g.srcWidth),
              integer(g.srcHeight), integer(g.dstPitch), integer(g.dstWidth), integer(g.dstHeight),
              integer(g.batchCount)};
    l.grid = {1, 1, static_cast<uint32_t>(g.batchCount)};
    l.block = {32, 32, 1};
    expectWorkedExample(l, e.destination);
  }
}

// --- mutations ----------------------------------------------------------

// The PTX with the first match of `pattern` in `kernel`'s body replaced.
std::string mutate(const std::string& kernel, const std::regex& pattern, const std::string& replacement) {
  const PtxFile* file = nullptr;
  for (const PtxFile& f : ptxFiles())
    if (f.module->kernel(kernel) != nullptr) file = &f;
  const std::string definition = ".entry " + file->module->kernel(kernel)->name + "(";
  const size_t body = file->text.find(definition);
  EXPECT_NE(body, std::string::npos);
  std::string tail = file->text.substr(body);
  const std::string mutated = std::regex_replace(tail, pattern, replacement, std::regex_constants::format_first_only);
  EXPECT_NE(mutated, tail) << "nothing to mutate";
  return file->text.substr(0, body) + mutated;
}

TEST(Differential, MutationsOfThePtxAreCaught) {
  const std::string kernel = plimvard::test::kExportedMember.name;
  struct Mutation {
    const char* what;
    std::regex pattern;
    const char* replacement;
  };
  const Mutation mutations[] = {
      {"the first fma.rn.f32 split into mul.rn.f32 and add.rn.f32",
       std::regex(R"(fma\.rn\.f32\s+(%f\d+),\s*(%f\d+),\s*(%f\d+),\s*(%f\d+);)"),
       "mul.rn.f32 $1, $2, $3;\n\tadd.rn.f32 $1, $1, $4;"},
      {"the first cvt.rzi.u32.f32 made cvt.rni.u32.f32", std::regex(R"(cvt\.rzi\.u32\.f32)"), "cvt.rni.u32.f32"},
  };
  const std::vector<Launch> cases = casesFor(kernel, casesPerKernel());
  ASSERT_EQ(firstDifference(moduleOf(kernel), cases), "");
  for (const Mutation& m : mutations) {
    const ptx::Module mutated(mutate(kernel, m.pattern, m.replacement), "mutated");
    const std::string difference = firstDifference(mutated, cases);
    EXPECT_NE(difference, "") << m.what << " went unnoticed";
    std::cout << m.what << ": " << difference << "\n";
  }
}

}  // namespace
