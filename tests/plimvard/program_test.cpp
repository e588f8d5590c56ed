// The built program end to end: the demo's pictures, convert and resize
// against the exports called directly, Y4M against raw input, and every bad
// input refused with its message, a non-zero exit and no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "plimvard.h"
#include "png_file.h"
#include "program_runner.h"
#include "refusals.h"
#include "scratch_dir.h"
#include "test_frames.h"

namespace plimvard::test {
namespace {

// Copies out one frame, counted from 0, of a tightly packed sequence: frame 1 at 48x20 starts at
// byte 1440. The index has to be below the number of frames held, as nothing here checks it.
std::vector<uint8_t> frameOf(const std::vector<uint8_t>& frames, Size size, int index) {
  const auto begin = frames.begin() + std::ptrdiff_t(nv12Bytes(size) * size_t(index));
  return std::vector<uint8_t>(begin, begin + std::ptrdiff_t(nv12Bytes(size)));
}

// Owns one block from CudaMalloc for the length of a scope, so leaving the scope by an exception
// frees it too. The pointer from get() is good for as long as the object lives.
class DeviceMemory {
 public:
  explicit DeviceMemory(size_t bytes) {
    // A throwing constructor means the destructor does not run, so a failed allocation is never
    // passed to CudaFree.
    if (CudaMalloc(reinterpret_cast<void**>(&data_), bytes) != PlimvardSuccess) throw std::bad_alloc();
  }
  ~DeviceMemory() { CudaFree(data_); }
  uint8_t* get() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
};

// The expected bytes for `convert`: one frame copied to device memory, converted by a single
// export call, and copied back. `nv12` has to hold exactly one frame of `size`; callers with
// several frames cut them up with frameOf first. The copies are checked with EXPECT because ASSERT
// can only be used in a function returning void.
std::vector<uint8_t> convertWithExport(const std::vector<uint8_t>& nv12, Size size, int32_t code) {
  DeviceMemory src(nv12.size()), dst(size_t(size.width) * 4 * size_t(size.height));
  EXPECT_EQ(CudaMemcpy(src.get(), nv12.data(), nv12.size(), PlimvardMemcpyHostToDevice), PlimvardSuccess);
  // Both pitches are tight: the width for NV12 rows and four times the width for RGBA rows, which
  // matches the layout the program writes to a raw file.
  CudaNv12ToColor32(src.get(), size.width, dst.get(), size.width * 4, size.width, size.height, code);
  std::vector<uint8_t> rgba(size_t(size.width) * 4 * size_t(size.height));
  EXPECT_EQ(CudaMemcpy(rgba.data(), dst.get(), rgba.size(), PlimvardMemcpyDeviceToHost), PlimvardSuccess);
  return rgba;
}

// One call over the whole stack, the source rows at a view-aligned pitch.
std::vector<uint8_t> resizeWithExport(const std::vector<uint8_t>& frames, Size from, Size to, int count) {
  // The pitch is rounded up to a multiple of 32, so 40 becomes 64 and 64 stays 64. A frame's rows
  // are its luma rows and the half as many chroma rows below them: a height of 30 gives 45.
  const size_t pitch = (size_t(from.width) + 31) / 32 * 32, rows = size_t(from.height) * 3 / 2;
  std::vector<uint8_t> stack(pitch * rows * size_t(count));
  // Frames follow one another without a gap, so one row counter runs through all of them: three
  // frames of 45 rows are rows 0 to 134. Just the pitch changes; the padding at the end of each
  // row stays zero.
  for (size_t row = 0; row < rows * size_t(count); ++row)
    std::memcpy(&stack[row * pitch], &frames[row * size_t(from.width)], size_t(from.width));
  DeviceMemory src(stack.size()), dst(nv12Bytes(to) * size_t(count));
  EXPECT_EQ(CudaMemcpy(src.get(), stack.data(), stack.size(), PlimvardMemcpyHostToDevice), PlimvardSuccess);
  // The source goes in at the padded pitch and the result comes out at a pitch equal to its width,
  // ready to compare with a tightly packed output file.
  CudaResizeNV12Batch(src.get(), int32_t(pitch), from.width, from.height, dst.get(), to.width, to.width, to.height,
                      count);
  std::vector<uint8_t> out(nv12Bytes(to) * size_t(count));
  EXPECT_EQ(CudaMemcpy(out.data(), dst.get(), out.size(), PlimvardMemcpyDeviceToHost), PlimvardSuccess);
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own scratch directory and
// file names such as in.nv12 can be used again without clashing.
class ProgramTest : public ::testing::Test {
 protected:
  // Runs the program and expects it to succeed quietly: no progress without a terminal.
  RunResult succeed(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    // These are EXPECT checks, so after a failed run the test goes on with the result it got. The
    // program's error text is printed with the status, which usually names the cause.
    RunResult result = runProgram(args, dir_, stdinPath);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result;
  }
  // Gives a full path as a string, fit both for a program argument and for reading the file
  // afterwards.
  std::string path(const std::string& name) const { return dir_ / name; }

  ScratchDir dir_;
};

// --- The demo's pictures -------------------------------------------------

// 75% colour bars in 8-bit BT.709 Y'CbCr, as the standard tabulates them:
// grey, yellow, cyan, green, magenta, red, blue.
constexpr std::array<std::array<int, 3>, 7> kBars709 = {{{180, 128, 128},
                                                         {168, 44, 136},
                                                         {145, 147, 44},
                                                         {133, 63, 52},
                                                         {63, 193, 204},
                                                         {51, 109, 212},
                                                         {28, 212, 120}}};

// R'G'B' bytes from Y'CbCr with the luma coefficients kr, kb: the inverse of
// the standard's equations, every term scaled by 255 / 219 as the library's
// matrix does (luma and chroma alike), clamped, then truncated.
std::array<int, 3> decode(const std::array<int, 3>& yuv, double kr, double kb) {
  // The three luma coefficients add up to 1, so green's follows from the other two. For the grey
  // bar, Y' = 180 with both chroma at 128, the chroma terms vanish and 164 * 255 / 219 = 190.96
  // truncates to 190 in each channel, whatever the standard.
  const double kg = 1 - kr - kb, scale = 255.0 / 219.0;
  // Studio-range luma has its black at 16 and chroma its zero at 128, so both offsets come off
  // before the matrix is applied.
  const double y = yuv[0] - 16, u = yuv[1] - 128, v = yuv[2] - 128;
  const double rgb[3] = {y + 2 * (1 - kr) * v, y - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v,
                         y + 2 * (1 - kb) * u};
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // Every channel of the bars is 0 or lies at least 0.011 above an integer,
    // far enough that single precision truncates it the same way.
    out[c] = int(std::clamp(scale * rgb[c], 0.0, 255.0));
  }
  return out;
}

// Leaves out the alpha, so a pixel compares directly with the three values from decode. The
// position must lie inside the picture, since Picture::at does not check it.
std::array<int, 3> rgbAt(const Picture& picture, uint32_t x, uint32_t y) {
  const uint8_t* p = picture.at(x, y);
  return {p[0], p[1], p[2]};
}

// The centre of bar `bar` of 7 across `width`, halfway down the bars.
uint32_t barCentre(uint32_t width, int bar) { return uint32_t(2 * bar + 1) * width / 14; }

// Runs the demo once and judges everything else from its output and the pictures it left. The
// `demo` directory is not created beforehand, so the program has to make it.
TEST_F(ProgramTest, DemoPicturesShowTheColourBars) {
  const RunResult result = succeed({"demo", "-o", path("demo")});
  EXPECT_NE(result.out.find("plimvard " PLIMVARD_VERSION " demo on the CPU backend"), std::string::npos);
  const std::string pictures[] = {"bars-bt709.png", "bars-bt601.png", "resized-0.png",
                                  "resized-1.png",  "resized-2.png",  "resized-3.png"};
  // Each picture has to be reported with its full path and a line end right after it, so a longer
  // file name would not match.
  for (const std::string& name : pictures)
    EXPECT_NE(result.out.find("-> " + path("demo/" + name) + "\n"), std::string::npos) << name;

  const struct {
    const char* file;
    double kr, kb;
  } standards[] = {{"bars-bt709.png", 0.2126, 0.0722}, {"bars-bt601.png", 0.299, 0.114}};
  for (const auto& standard : standards) {
    const Picture picture = readPng(path("demo/") + standard.file);
    // The size is asserted, not just expected: the pixel reads below are unchecked, and a smaller
    // picture would have them run past its data.
    ASSERT_EQ(picture.width, 640u);
    ASSERT_EQ(picture.height, 360u);
    EXPECT_EQ(picture.fileFormat, png_uint_32{PNG_FORMAT_RGB}) << "RGB without alpha";
    // Both pictures are expected from the same BT.709 samples, so the BT.601 one shows the colours
    // shifted by the other matrix, except for the grey bar. With a width of 640, bar 0 is read at
    // x = 45 and bar 6 at x = 594.
    for (int bar = 0; bar < 7; ++bar)
      EXPECT_EQ(rgbAt(picture, barCentre(640, bar), 120), decode(kBars709[bar], standard.kr, standard.kb))
          << standard.file << " bar " << bar;
    // The luma ramp under the bars runs from nominal black to nominal white.
    EXPECT_EQ(rgbAt(picture, 0, 270), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgbAt(picture, 639, 270), (std::array<int, 3>{255, 255, 255}));
    // Neighbours may be equal, as 640 columns share at most 256 values, but a step down means the
    // ramp is broken. The red channel stands for all three.
    for (uint32_t x = 1; x < 640; ++x) EXPECT_GE(picture.at(x, 270)[0], picture.at(x - 1, 270)[0]) << x;
  }
  // The README shows the picture the demo writes.
  EXPECT_TRUE(sameBytes(readPng(PLIMVARD_SOURCE_DIR "/docs/demo-bars-bt709.png").rgba,
                        readPng(path("demo/bars-bt709.png")).rgba, rgbaOf({640, 360})));
  // The resized batch: half size, frame k with its bars rotated left by k.
  for (int frame = 0; frame < 4; ++frame) {
    const Picture picture = readPng(path("demo/resized-" + std::to_string(frame) + ".png"));
    // Half of 640x360; asserted for the same reason as above, before any pixel is read.
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 180u);
    EXPECT_EQ(picture.fileFormat, png_uint_32{PNG_FORMAT_RGB}) << "RGB without alpha";
    // Row 60 is the halved row 120. The modulo carries out the rotation: in frame 3, bar 5 must
    // show entry (5 + 3) % 7 = 1, the yellow bar. A batch that mixed up its frames would fail
    // here.
    for (int bar = 0; bar < 7; ++bar)
      EXPECT_EQ(rgbAt(picture, barCentre(320, bar), 60), decode(kBars709[(bar + frame) % 7], 0.2126, 0.0722))
          << "frame " << frame << " bar " << bar;
  }
}

// --- convert against the export ------------------------------------------

TEST_F(ProgramTest, ConvertGivesTheBytesOfTheExport) {
  const Size size{66, 34};  // width not a multiple of 32 or 64
  // A single frame of noise, so the file and the buffer given to the export are the same bytes.
  const std::vector<uint8_t> frame = randomFrames(size, 1, 7);
  writeFile(path("in.nv12"), frame);
  // Pairs what the user types after -c with the code given to the export. Two names may share a
  // code, as bt601 and smpte170m do, and the code itself is accepted as a name: "9" must give the
  // same bytes as "bt2020".
  const struct {
    const char* standard;
    int32_t code;
  } standards[] = {{"bt709", 1},     {"fcc", 4},  {"bt470bg", 5}, {"bt601", 6}, {"smpte170m", 6},
                   {"smpte240m", 7}, {"bt2020", 9}, {"bt2020c", 10}, {"9", 9}};
  for (const auto& s : standards) {
    // Each round writes over the same file, so this also needs an existing output to be replaced
    // on success.
    succeed({"convert", path("in.nv12"), "-s", "66x34", "-c", s.standard, "-o", path("out.rgba")});
    EXPECT_TRUE(sameBytes(readFile(path("out.rgba")), convertWithExport(frame, size, s.code), rgbaOf(size)))
        << s.standard;
  }
  // Without -c the result has to equal code 1, the same as bt709, so this pins the default as well
  // as the PNG path.
  succeed({"convert", path("in.nv12"), "-s", "66x34", "-o", path("out.png")});
  const Picture picture = readPng(path("out.png"));
  EXPECT_EQ(picture.width, 66u);
  EXPECT_EQ(picture.height, 34u);
  EXPECT_EQ(picture.fileFormat, png_uint_32{PNG_FORMAT_RGB}) << "RGB without alpha";
  // The file holds no alpha and libpng fills in 255, so this equality also needs the export to
  // write 255 in every alpha byte.
  EXPECT_TRUE(sameBytes(picture.rgba, convertWithExport(frame, size, 1), rgbaOf(size)));
}

// The same three frames go out once as numbered pictures and once as a single raw stream, and both
// are held against the export frame by frame.
TEST_F(ProgramTest, ConvertWritesEveryFrame) {
  const Size size{64, 32};
  const std::vector<uint8_t> frames = randomFrames(size, 3, 11);
  writeFile(path("in.nv12"), frames);
  // Numbering starts at 0 and follows the width in the pattern, so %02d gives 00, 01 and 02.
  succeed({"convert", path("in.nv12"), "-s", "64x32", "-c", "bt601", "-o", path("frame-%02d.png")});
  succeed({"convert", path("in.nv12"), "-s", "64x32", "-c", "bt601", "-o", path("all.rgba")});
  std::vector<uint8_t> all;
  for (int f = 0; f < 3; ++f) {
    const std::vector<uint8_t> expected = convertWithExport(frameOf(frames, size, f), size, 6);
    EXPECT_TRUE(sameBytes(readPng(path("frame-0" + std::to_string(f) + ".png")).rgba, expected, rgbaOf(size))) << f;
    // Collected in input order, so the raw stream must hold the frames in that order with nothing
    // between them.
    all = concat(all, expected);
  }
  EXPECT_TRUE(sameBytes(readFile(path("all.rgba")), all, rgbaOf(size)));
  // The whole listing is compared, so a temporary file left behind would fail the test just as a
  // missing picture would.
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"all.rgba", "frame-00.png", "frame-01.png", "frame-02.png",
                                                      "in.nv12"}));
}

// Two frames are fed in by file and by standard input, raw and as Y4M, and all the outputs must
// equal one expected result built from the exports.
TEST_F(ProgramTest, Y4mRawAndStandardInputConvertAlike) {
  const Size size{48, 20};
  const std::vector<uint8_t> frames = randomFrames(size, 2, 5);
  writeFile(path("in.nv12"), frames);
  // Tags that do not affect the conversion, among them a comment, must be accepted without a word
  // on stderr.
  writeFile(path("in.y4m"), y4mOf(frames, size, " F30000:1001 Ip A1:1 C420mpeg2 XCOMMENT=x"));
  succeed({"convert", path("in.nv12"), "-s", "48x20", "-o", path("raw.rgba")});
  succeed({"convert", path("in.y4m"), "-o", path("y4m.rgba")});
  // A Y4M stream brings its own size, but -s may repeat it. A size that disagrees is refused, as
  // one of the bad inputs below shows.
  succeed({"convert", path("in.y4m"), "-s", "48x20", "-o", path("sized.rgba")});
  succeed({"convert", "-", "-s", "48x20", "-o", path("stdin-raw.rgba")}, path("in.nv12"));
  // No -s here: on standard input, too, Y4M has to be recognised by its content, as there is no
  // file name to go by.
  succeed({"convert", "-", "-o", path("stdin-y4m.rgba")}, path("in.y4m"));
  // Each pixel converts alone, so interlaced frames convert as they are.
  writeFile(path("interlaced.y4m"), y4mOf(frames, size, " It XCOLORRANGE=LIMITED"));
  // The ending .out names no format, so --format has to decide.
  succeed({"convert", path("interlaced.y4m"), "--format", "rgba", "-o", path("interlaced.out")});
  // Code 1 again, because none of these runs gives -c.
  const std::vector<uint8_t> expected = concat(convertWithExport(frameOf(frames, size, 0), size, 1),
                                               convertWithExport(frameOf(frames, size, 1), size, 1));
  for (const char* name :
       {"raw.rgba", "y4m.rgba", "sized.rgba", "stdin-raw.rgba", "stdin-y4m.rgba", "interlaced.out"})
    EXPECT_TRUE(sameBytes(readFile(path(name)), expected, rgbaOf(size))) << name;
}

// --- resize against the export and a plain reference ---------------------

TEST_F(ProgramTest, ResizeGivesTheBytesOfTheExport) {
  const Size from{40, 30}, to{26, 18};  // scales that do not divide
  const std::vector<uint8_t> frames = randomFrames(from, 3, 3);
  writeFile(path("in.nv12"), frames);
  // The expected bytes come from one export call over all three frames with the rows padded to 64,
  // so the result must not depend on how the program lays out its own rows.
  succeed({"resize", path("in.nv12"), "-s", "40x30", "--to", "26x18", "-o", path("out.nv12")});
  EXPECT_TRUE(sameBytes(readFile(path("out.nv12")), resizeWithExport(frames, from, to, 3), nv12Of(to)));
}

// Halving exactly: luma (x, y) is source (2x, 2y), chroma pair (k, j) source pair (2k, 2j).
std::vector<uint8_t> halve(const std::vector<uint8_t>& frame, Size from) {
  // Both sides of `from` should be multiples of 4, so that the halved frame still has whole chroma
  // pairs and rows: 64x20000 gives 32x10000 with 5000 chroma rows.
  const size_t w = size_t(from.width), h = size_t(from.height), hw = w / 2, hh = h / 2;
  std::vector<uint8_t> out(hw * hh * 3 / 2);
  for (size_t y = 0; y < hh; ++y)
    for (size_t x = 0; x < hw; ++x) out[y * hw + x] = frame[2 * y * w + 2 * x];
  // A pair is two bytes, so source pair 2k starts at byte 4k of its row while output pair k starts
  // at byte 2k. The inner loop copies U and V together, which keeps a pair from being split or
  // swapped.
  for (size_t j = 0; j < hh / 2; ++j)
    for (size_t k = 0; k < hw / 2; ++k)
      for (size_t c = 0; c < 2; ++c) out[hw * hh + j * hw + 2 * k + c] = frame[w * h + 2 * j * w + 4 * k + c];
  return out;
}

TEST_F(ProgramTest, ResizeBatchesTallFramesAcrossCalls) {
  // 30000 rows a frame: two frames fill one call's 65000-row view, so five
  // frames take three calls, and no frame may borrow rows of another.
  const Size from{64, 20000};
  // Five frames of 64 * 30000 bytes come to 9.6 million bytes, each frame with its own noise, so a
  // row taken from a neighbour will not match.
  const std::vector<uint8_t> frames = randomFrames(from, 5, 9);
  writeFile(path("in.nv12"), frames);
  succeed({"resize", path("in.nv12"), "-s", "64x20000", "--to", "32x10000", "-o", path("out.nv12")});
  std::vector<uint8_t> expected;
  // Each frame is halved on its own, without the export, so the expected result knows nothing of
  // batches or their borders.
  for (int f = 0; f < 5; ++f) expected = concat(expected, halve(frameOf(frames, from, f), from));
  EXPECT_TRUE(sameBytes(readFile(path("out.nv12")), expected, nv12Of({32, 10000})));
  // Standard input must give the same bytes as the file, with the batches again falling across the
  // five frames.
  succeed({"resize", "-", "-s", "64x20000", "--to", "32x10000", "-o", path("stdin.nv12")}, path("in.nv12"));
  EXPECT_TRUE(sameBytes(readFile(path("stdin.nv12")), expected, nv12Of({32, 10000})));
}

// One resize is asked for in every mix of raw and Y4M, in and out. The picture data must be the
// same each time; what varies is the Y4M header around it.
TEST_F(ProgramTest, Y4mAndRawResizeAlike) {
  // The width doubles while the height shrinks to 3/5, so the two axes scale differently and
  // swapping them would show.
  const Size from{48, 20}, to{96, 12};
  const std::vector<uint8_t> frames = randomFrames(from, 3, 21);
  writeFile(path("in.nv12"), frames);
  writeFile(path("in.y4m"), y4mOf(frames, from, " F30000:1001 Ip A1:1 C420mpeg2 XCOLORRANGE=LIMITED X=a~b"));
  // The same frames marked as interlaced by the tag It, for the run that allows such input.
  writeFile(path("interlaced.y4m"), y4mOf(frames, from, " F25:1 It A1:1"));
  succeed({"resize", path("in.nv12"), "-s", "48x20", "--to", "96x12", "-o", path("raw.nv12")});
  succeed({"resize", path("in.y4m"), "--to", "96x12", "-o", path("y4m.nv12")});
  // The ending of the output name picks the format here. With half the width and 5/3 of the
  // height, a square pixel becomes (1/2) / (5/3) = 3/10, hence A1:1 turns into A3:10 in the
  // expected header.
  succeed({"resize", path("in.y4m"), "--to", "96x12", "-o", path("y4m.y4m")});
  succeed({"resize", path("in.nv12"), "-s", "48x20", "--to", "96x12", "-o", path("raw.y4m")});
  // The flag is required: without it, interlaced input to `resize` is refused, as the bad inputs
  // below show.
  succeed({"resize", path("interlaced.y4m"), "--allow-interlaced", "--to", "96x12", "-o", path("progressive.y4m")});
  // An explicit --format wins over the name, so this .y4m file must hold bare NV12 without a
  // header.
  succeed({"resize", path("in.y4m"), "--to", "96x12", "--format", "nv12", "-o", path("formatted.y4m")});
  const std::vector<uint8_t> expected = resizeWithExport(frames, from, to, 3);
  EXPECT_TRUE(sameBytes(readFile(path("raw.nv12")), expected, nv12Of(to)));
  EXPECT_TRUE(sameBytes(readFile(path("y4m.nv12")), expected, nv12Of(to)));
  EXPECT_TRUE(sameBytes(readFile(path("formatted.y4m")), expected, nv12Of(to)));
  // Tags carried over, the pixel aspect corrected: twice the columns, 3/5 of the rows.
  EXPECT_TRUE(sameBytes(readFile(path("y4m.y4m")),
                        y4mOf(expected, to, " F30000:1001 Ip A3:10 C420mpeg2 XCOLORRANGE=LIMITED X=a~b")));
  // Raw input has no tags to carry over, so the header is filled with fixed defaults. The aspect
  // stays A0:0, Y4M's way of writing unknown, and is not scaled by the resize.
  EXPECT_TRUE(sameBytes(readFile(path("raw.y4m")), y4mOf(expected, to, " F25:1 Ip A0:0 C420jpeg")));
  // Rows are sampled from whole frames, so the result is progressive.
  EXPECT_TRUE(sameBytes(readFile(path("progressive.y4m")), y4mOf(expected, to, " F25:1 Ip A3:10")));
}

// --- the command line ----------------------------------------------------

TEST_F(ProgramTest, VersionAndHelp) {
  // The version line is compared whole, while the help texts are only searched for their usage
  // line and can otherwise change freely.
  EXPECT_EQ(succeed({"--version"}).out, "plimvard " PLIMVARD_VERSION "\n");
  EXPECT_NE(succeed({"--help"}).out.find("Usage: plimvard COMMAND"), std::string::npos);
  for (const char* command : {"convert", "resize", "demo"})
    EXPECT_NE(succeed({command, "--help"}).out.find(std::string("Usage: plimvard ") + command), std::string::npos)
        << command;
  // Asking for help must not write files. The runner's captures do not count, as they lie outside
  // this directory.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{});
}

// --- refusals ------------------------------------------------------------

ProgramUnderTest linuxProgram() {
  return {[](const std::vector<std::string>& args, const ScratchDir& dir, const std::string& stdinPath) {
    return runProgram(args, dir, stdinPath);
  }};
}

TEST_F(ProgramTest, BadInputIsRefusedWithoutOutput) { expectBadInputsRefused(linuxProgram()); }

TEST_F(ProgramTest, UsageErrorsExitWithTwoAndFailuresWithOne) {
  expectExitStatuses(linuxProgram());
  const std::string help = succeed({"--help"}).out;
  EXPECT_NE(help.find("1 when the input, the output or the library\nfailed; 2 for a usage error"), std::string::npos);
}

}  // namespace
}  // namespace plimvard::test
