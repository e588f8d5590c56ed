// Writes the cases the C suites check, as files the C# and Python bindings'
// tests read: for each case its source bytes and the destination the plain
// reference models give, so every binding compares the library's bytes with
// the same expectations as the C tests.
//
// Usage: export_fixtures DIR. DIR/manifest.txt lists one case a line:
//   convert NAME width height srcPitch dstPitch colorStandard
//   resize NAME srcWidth srcHeight srcPitch dstWidth dstHeight dstPitch batchCount
// with DIR/NAME.src and DIR/NAME.expected beside it. The expected bytes are
// the whole destination as it is after the call when it held kFill before.
// DIR/version.txt holds the version of the version header, MAJOR.MINOR.PATCH.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plimvard_version.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/resize_reference.h"

namespace plimvard::test {
namespace {

constexpr uint8_t kFill = 0xA5;

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 24);
  return bytes;
}

class Exporter {
 public:
  explicit Exporter(std::string dir) : dir_(std::move(dir)), manifest_(dir_ + "/manifest.txt") {}

  bool good() const { return manifest_.good(); }
  // True when every file was written whole.
  bool finish() { return manifest_.flush() && !failed_; }

  void convert(const std::string& name, int width, int height, int srcPitch, int dstPitch, int32_t code) {
    const std::vector<uint8_t> src = randomBytes(static_cast<size_t>(srcPitch) * (height + height / 2), seed_++);
    std::vector<uint8_t> expected(static_cast<size_t>(dstPitch) * height, kFill);
    referenceConvert420(matrixForCode(code), k8Bit, {4, false}, src, srcPitch, expected, dstPitch, width, height);
    manifest_ << "convert " << name << ' ' << width << ' ' << height << ' ' << srcPitch << ' ' << dstPitch << ' '
              << code << '\n';
    write(name, src, expected);
  }

  void resize(const std::string& name, const Geometry& g) {
    const std::vector<uint8_t> src = randomBytes(g.srcFrameBytes() * g.frames(), seed_++);
    const std::vector<uint8_t> expected =
        referenceResize(g, src, std::vector<uint8_t>(g.dstFrameBytes() * g.frames(), kFill));
    manifest_ << "resize " << name << ' ' << g.srcWidth << ' ' << g.srcHeight << ' ' << g.srcPitch << ' '
              << g.dstWidth << ' ' << g.dstHeight << ' ' << g.dstPitch << ' ' << g.batchCount << '\n';
    write(name, src, expected);
  }

 private:
  void write(const std::string& name, const std::vector<uint8_t>& src, const std::vector<uint8_t>& expected) {
    writeFile(dir_ + "/" + name + ".src", src);
    writeFile(dir_ + "/" + name + ".expected", expected);
  }
  void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) failed_ = true;
  }

  std::string dir_;
  std::ofstream manifest_;
  uint32_t seed_ = 1;
  bool failed_ = false;
};

void exportCases(Exporter& out) {
  // Sizes of the conversion suite: odd sizes, pitch slack, block edges; every colour standard.
  const struct {
    int width, height, slack;
  } sizes[] = {{2, 2, 0}, {3, 3, 1}, {1, 4, 3}, {4, 1, 3}, {64, 4, 0}, {65, 5, 7}, {127, 33, 5}, {130, 2, 0}};
  const int32_t codes[] = {1, 4, 5, 6, 7, 9, 10, 0, -1, 2};
  int index = 0;
  for (const auto& s : sizes)
    for (int32_t code : {1, 9}) {
      const int srcPitch = (s.width + s.slack + 1) / 2 * 2, dstPitch = (4 * s.width + 16 * s.slack + 7) / 8 * 8;
      out.convert("convert-" + std::to_string(index++), s.width, s.height, srcPitch, dstPitch, code);
    }
  for (int32_t code : codes) out.convert("convert-" + std::to_string(index++), 66, 10, 96, 272, code);
  for (int32_t code : {1, 9, 5}) out.convert("convert-" + std::to_string(index++), 1000, 700, 1024, 4032, code);

  // The resize suite's geometries that name a destination to write.
  const Geometry geometries[] = {
      {4, 4, 32, 2, 2, 2, 2},           {2, 2, 32, 4, 4, 4, 1},        {16, 8, 32, 8, 4, 8, 3},
      {8, 6, 32, 16, 12, 16, 3},        {7, 5, 32, 5, 3, 8, 2},        {6, 4, 32, 9, 7, 12, 3},
      {2, 3, 32, 2, 3, 2, 2},           {5, 4, 32, 20, 4, 20, 1},      {1920, 4, 1920, 1366, 2, 1366, 1},
      {64, 16, 64, 33, 9, 40, 1},       {16, 8, 32, 10, 6, 10, 32},    {16, 8, 32, 10, 6, 10, 40},
      {4, 1200, 32, 4, 576, 4, 2},      {4, 800, 32, 4, 540, 4, 2},    {4, 720, 32, 4, 146, 4, 1},
      {4, 1081, 32, 4, 1080, 4, 40},    {1920, 1080, 1920, 1280, 720, 1280, 2},
      {30, 20, 32, 400, 300, 402, 2},   {8, 8, 32, 1, 8, 8, 2},        {8, 8, 32, 8, 1, 8, 2},
  };
  index = 0;
  for (const Geometry& g : geometries) out.resize("resize-" + std::to_string(index++), g);
}

bool writeVersion(const std::string& dir) {
  std::ofstream version(dir + "/version.txt");
  version << PLIMVARD_VERSION_MAJOR << '.' << PLIMVARD_VERSION_MINOR << '.' << PLIMVARD_VERSION_PATCH << '\n';
  return version.flush().good();
}

}  // namespace
}  // namespace plimvard::test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_fixtures DIR\n");
    return 2;
  }
  plimvard::test::Exporter out(argv[1]);
  if (!out.good()) {
    std::fprintf(stderr, "export_fixtures: cannot write %s/manifest.txt\n", argv[1]);
    return 1;
  }
  plimvard::test::exportCases(out);
  if (!out.finish() || !plimvard::test::writeVersion(argv[1])) {
    std::fprintf(stderr, "export_fixtures: writing the cases to %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
