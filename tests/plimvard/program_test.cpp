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
#include "scratch_dir.h"
#include "tests/support/byte_comparison.h"

namespace plimvard::test {
namespace {

// Width and height in pixels, in the 32-bit signed type that the exports are called with.
struct Size {
  int32_t width, height;
};

// One luma byte per pixel, then half as many bytes of interleaved chroma: 64x32 gives 2048 + 1024
// = 3072. Both sides are widened before multiplying so that a tall frame cannot overflow 32 bits.
// The result is exact for even sizes.
size_t nv12Bytes(Size size) { return size_t(size.width) * size_t(size.height) * 3 / 2; }

// Tightly packed frames and pictures, for naming a differing byte.
Layout nv12Of(Size size) { return nv12Frames(size.width, size.height, size_t(size.width)); }
// Four bytes a pixel and no padding, so rows 66 pixels wide start 264 bytes apart, as in the raw
// RGBA output.
Layout rgbaOf(Size size) { return packedPixels(size.width, size.height, size_t(size.width) * 4, 4); }

// The seed fixes the bytes, so a failing comparison can be repeated. One generator runs on through
// all the frames, which makes them differ from each other and lets a swapped or repeated frame
// show up. The noise also takes sample values outside the nominal video range.
std::vector<uint8_t> randomFrames(Size size, int frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(nv12Bytes(size) * size_t(frames));
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// Copies out one frame, counted from 0, of a tightly packed sequence: frame 1 at 48x20 starts at
// byte 1440. The index has to be below the number of frames held, as nothing here checks it.
std::vector<uint8_t> frameOf(const std::vector<uint8_t>& frames, Size size, int index) {
  const auto begin = frames.begin() + std::ptrdiff_t(nv12Bytes(size) * size_t(index));
  return std::vector<uint8_t>(begin, begin + std::ptrdiff_t(nv12Bytes(size)));
}

// NV12 frames as a Y4M stream: the chroma pairs split into U and V planes.
std::vector<uint8_t> y4mOf(const std::vector<uint8_t>& frames, Size size, const std::string& tags = "") {
  // The tags go straight after the height, so a non-empty `tags` must begin with a space. The
  // frame count comes from the length of the data, and an empty vector gives a stream with a
  // header alone.
  const size_t w = size_t(size.width), h = size_t(size.height), frameBytes = nv12Bytes(size);
  std::vector<uint8_t> out = bytesOf("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + tags + "\n");
  for (size_t f = 0; f < frames.size() / frameBytes; ++f) {
    const uint8_t* nv12 = frames.data() + f * frameBytes;
    out = concat(out, bytesOf("FRAME\n"));
    out.insert(out.end(), nv12, nv12 + w * h);
    // In the chroma half, U bytes stand at even offsets and V bytes at odd ones. The first pass
    // collects 0, 2, 4 and so on, the second 1, 3, 5, which leaves two planes of w * h / 4 bytes
    // each, U before V.
    for (size_t plane = 0; plane < 2; ++plane)
      for (size_t i = plane; i < w * h / 2; i += 2) out.push_back(nv12[w * h + i]);
  }
  return out;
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

// --- bad input -----------------------------------------------------------

const Size kSize{64, 32};
// A complete header with its line end, so a case can add a frame header, good or damaged, directly
// after it.
const std::string kY4mHeader = "YUV4MPEG2 W64 H32 F25:1\n";

// Returns a whole stream, header included, to which a case can add a damaged frame. Frames count
// from 0, so after two good ones the damaged one is reported as frame 2.
std::vector<uint8_t> goodY4mFrames(int count) { return y4mOf(randomFrames(kSize, count, 1), kSize); }

// One refused call. The message needs to be only a part of what the program prints, and `status`
// comes last so that rows for ordinary failures can leave it out.
struct BadInput {
  const char* what;
  std::vector<uint8_t> input;  // written to "in"
  std::vector<std::string> args;  // "@name" is the scratch file "name", "<" feeds "in" to standard input
  const char* message;
  int status = 1;  // 2 for a usage error
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays good. Several rows sit just past a limit: 43334 luma rows make 65001 with chroma, one more
// than the 65000 rows of a view, and 262142 is the next even height after 4 * 65535. Columns in
// the Y4M messages count from 1: "YUV4MPEG2 W64" has 13 characters, so the tab after it is at
// column 14.
const std::vector<BadInput>& badInputs() {
  // 3 * 3072 = 9216 bytes at 64x32. Read as 62x32, with 2976 bytes a frame, that leaves 288 over
  // after three frames, which is what the row about the size relies on.
  const std::vector<uint8_t> threeFrames = randomFrames(kSize, 3, 2);
  static const std::vector<BadInput> cases = {
      {"missing file", {}, {"convert", "@nope", "-s", "64x32", "-o", "@out/o.rgba"}, "cannot open "},
      {"directory as input", {}, {"convert", "@out", "-s", "64x32", "-o", "@out/o.rgba"}, "it is a directory"},
      {"size not dividing the file", threeFrames, {"convert", "@in", "-s", "62x32", "-o", "@out/o.rgba"},
       "holds 9216 bytes, not a whole number of 62x32 NV12 frames (2976 bytes each)"},
      {"partial frame on standard input", concat(threeFrames, {1, 2, 3}),
       {"convert", "-", "-s", "64x32", "-o", "@out/o.rgba", "<"},
       "standard input ends inside frame 3 (3 of 3072 bytes): not a whole number of 64x32 NV12 frames"},
      {"odd width", threeFrames, {"convert", "@in", "-s", "65x32", "-o", "@out/o.rgba"}, "-s 65x32 is odd", 2},
      {"odd height", threeFrames, {"resize", "@in", "-s", "64x31", "--to", "32x16", "-o", "@out/o.nv12"},
       "-s 64x31 is odd", 2},
      {"odd target", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "33x16", "-o", "@out/o.nv12"},
       "--to 33x16 is odd", 2},
      {"zero size", threeFrames, {"convert", "@in", "-s", "0x32", "-o", "@out/o.rgba"},
       "-s 0x32 is not a positive size", 2},
      {"negative size", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "-32x16", "-o", "@out/o.nv12"},
       "--to -32x16 is not a positive size", 2},
      {"odd Y4M size", bytesOf("YUV4MPEG2 W65 H32\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "Y4M frame size 65x32 is odd"},
      {"too tall to resize", std::vector<uint8_t>(2 * 43334 * 3 / 2),
       {"resize", "@in", "-s", "2x43334", "--to", "2x2", "-o", "@out/o.nv12"}, "too large to resize"},
      {"too tall to convert", std::vector<uint8_t>(2 * 262142 * 3 / 2),
       {"convert", "@in", "-s", "2x262142", "-o", "@out/o.rgba"},
       "frames of 2x262142 are too tall to convert: at most 262140 rows (65535 block rows of 4)"},
      {"too tall a target", std::vector<uint8_t>(2 * 2 * 3 / 2),
       {"resize", "@in", "-s", "2x2", "--to", "2x4194304", "-o", "@out/o.nv12"},
       "cannot resize to 2x4194304: a destination frame is at most 4194238 rows high (65535 block rows of 64)"},
      {"unknown standard name", threeFrames, {"convert", "@in", "-s", "64x32", "-c", "bt2100", "-o", "@out/o.rgba"},
       "unknown colour standard 'bt2100'", 2},
      {"standard code without a matrix", threeFrames, {"convert", "@in", "-s", "64x32", "-c", "8", "-o", "@out/o.rgba"},
       "unknown colour standard '8'", 2},
      {"truncated Y4M header", bytesOf("YUV4MPEG2 W64 H32"), {"convert", "@in", "-o", "@out/o.rgba"},
       "truncated Y4M header"},
      {"Y4M header without width", bytesOf("YUV4MPEG2 H32 F25:1\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "malformed Y4M header: no frame width (W) or height (H)"},
      {"Y4M header with a bad width", bytesOf("YUV4MPEG2 W6x4 H32\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "malformed Y4M header: bad tag 'W6x4'"},
      {"Y4M of 4:4:4 frames", bytesOf("YUV4MPEG2 W64 H32 C444\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "Y4M colour space '444' is not supported"},
      {"truncated Y4M frame", concat(bytesOf(kY4mHeader + "FRAME\n"), std::vector<uint8_t>(1000)),
       {"convert", "@in", "-o", "@out/o.rgba"}, "truncated Y4M frame 0 (1000 of 3072 bytes)"},
      {"truncated Y4M frame after good ones", concat(goodY4mFrames(2), bytesOf("FRAME\nxyz")),
       {"convert", "@in", "-o", "@out/f-%d.png"}, "truncated Y4M frame 2 (3 of 3072 bytes)"},
      {"truncated Y4M frame header", concat(goodY4mFrames(1), bytesOf("FRA")),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"}, "truncated Y4M frame header at frame 1"},
      {"malformed Y4M frame header", concat(bytesOf(kY4mHeader + "FRAMX\n"), std::vector<uint8_t>(3072)),
       {"convert", "@in", "-o", "@out/o.rgba"}, "malformed Y4M frame header at frame 0"},
      {"Y4M header with CR LF line ends", bytesOf("YUV4MPEG2 W64 H32 F25:1\r\n"),
       {"convert", "@in", "-o", "@out/o.rgba"}, "in: malformed Y4M header: it ends in CR LF (Windows line ends)"},
      {"Y4M frame header with CR LF line ends", concat(bytesOf(kY4mHeader + "FRAME\r\n"), std::vector<uint8_t>(3072)),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"},
       "malformed Y4M frame header at frame 0: it ends in CR LF"},
      {"control bytes in a Y4M tag", bytesOf("YUV4MPEG2 W64 H32 X\x01\x02\n"),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"},
       "malformed Y4M header: byte 0x01 at column 20 is not printable ASCII"},
      {"NUL in a Y4M header", concat(bytesOf("YUV4MPEG2 W64 H32 X"), {0, 'y', '\n'}),
       {"convert", "@in", "-o", "@out/o.rgba"}, "byte 0x00 at column 20 is not printable ASCII"},
      {"tab between Y4M tags", bytesOf("YUV4MPEG2 W64\tH32\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "byte 0x09 at column 14"},
      {"bytes above ASCII in a Y4M tag", bytesOf("YUV4MPEG2 W64 H32 XK\xC3\xA9\n"),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"}, "byte 0xC3 at column 21"},
      {"full-range Y4M", bytesOf("YUV4MPEG2 W64 H32 XCOLORRANGE=FULL\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "in is full-range video (XCOLORRANGE=FULL): the conversion expects studio range"},
      {"interlaced Y4M to resize", concat(bytesOf("YUV4MPEG2 W64 H32 Ib\n"), goodY4mFrames(1)),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"},
       "in is interlaced: rows sampled from a frame would mix its two fields (give --allow-interlaced"},
      {"empty Y4M file without -s", {}, {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"}, "in holds no frames"},
      {"empty standard input without -s", {}, {"convert", "-", "-o", "@out/o.rgba", "<"},
       "standard input holds no frames"},
      {"Y4M too wide to convert", bytesOf("YUV4MPEG2 W999999998 H2\n"), {"convert", "@in", "-o", "@out/o.rgba"},
       "in: frames of 999999998x2 are too large to convert"},
      {"Y4M too large to resize", bytesOf("YUV4MPEG2 W131074 H2\n"),
       {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"}, "in: frames of 131074x2 are too large to resize"},
      {"pattern for raw RGBA", threeFrames, {"convert", "@in", "-s", "64x32", "-o", "@out/x-%d.rgba"},
       "x-%d.rgba: a %d pattern numbers PNG pictures, one per frame; raw RGBA is one stream", 2},
      {"pattern for resized frames", threeFrames,
       {"resize", "@in", "-s", "64x32", "--to", "32x16", "-o", "@out/x-%03d.y4m"},
       "a %d pattern numbers PNG pictures, one per frame; Y4M is one stream", 2},
      {"PNG to standard output", threeFrames, {"convert", "@in", "-s", "64x32", "--format", "png", "-o", "-"},
       "PNG pictures need file names: -o - writes --format rgba", 2},
      {"unknown format", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "32x16", "--format", "gif", "-o", "-"},
       "unknown output format 'gif': use y4m or nv12", 2},
      {"Y4M size against -s", goodY4mFrames(1), {"convert", "@in", "-s", "32x32", "-o", "@out/o.rgba"},
       "holds 64x32 frames, not 32x32 as -s says"},
      {"raw input without a size", threeFrames, {"convert", "@in", "-o", "@out/o.rgba"},
       "raw NV12 input needs -s WxH", 2},
      {"empty input", {}, {"convert", "@in", "-s", "64x32", "-o", "@out/o.rgba"}, "holds no frames"},
      {"Y4M without frames", bytesOf(kY4mHeader), {"resize", "@in", "--to", "32x16", "-o", "@out/o.y4m"},
       "holds no frames"},
      {"output in a missing directory", threeFrames, {"convert", "@in", "-s", "64x32", "-o", "@missing/o.rgba"},
       "missing/o.rgba: No such file or directory"},
      {"output under a file", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "32x16", "-o", "@in/o.nv12"},
       "in/o.nv12: Not a directory"},
      {"output is a directory", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "32x16", "-o", "@out"},
       "out: it is a directory"},
      {"several frames into one picture", threeFrames, {"convert", "@in", "-s", "64x32", "-o", "@out/o.png"},
       "holds several frames: number the pictures with a pattern such as"},
      {"several frames from standard input into one picture", threeFrames,
       {"convert", "-", "-s", "64x32", "-o", "@out/o.png", "<"}, "standard input holds several frames"},
      {"unknown output format", threeFrames, {"convert", "@in", "-s", "64x32", "-o", "@out/o.jpg"},
       "name it .png or .rgba", 2},
      {"bad output pattern", threeFrames, {"convert", "@in", "-s", "64x32", "-o", "@out/f-%s.png"},
       "bad output pattern", 2},
      {"unknown option", threeFrames, {"convert", "@in", "--frob", "-o", "@out/o.rgba"}, "unknown option '--frob'", 2},
      {"unknown command", {}, {"frob"}, "unknown command 'frob'", 2},
      {"no command", {}, {}, "no command given", 2},
  };
  return cases;
}

// Runs each row in a scratch directory of its own, so nothing left by one case can hide or cause a
// failure in the next. Beyond status and message, it checks that the files are just as they were
// before the run.
TEST_F(ProgramTest, BadInputIsRefusedWithoutOutput) {
  for (const BadInput& bad : badInputs()) {
    // Adds the row's label to each failure inside the loop, which would otherwise not say which
    // case it belongs to.
    SCOPED_TRACE(bad.what);
    ScratchDir dir;
    // Made before the run, since outputs are aimed at it and some rows use the directory itself as
    // input or output.
    std::filesystem::create_directory(dir.path() / "out");
    // Written for each row, even with no bytes, so the listing below is the same for all of them,
    // and an empty `input` tests an empty file.
    writeFile(dir / "in", bad.input);
    writeFile(dir / "out/o.rgba", std::string("old"));  // an earlier result stays as it was
    std::vector<std::string> args;
    std::string stdinPath = "/dev/null";
    // Turns the table's shorthand into real arguments: "@in" becomes the full path of `in`, while
    // "<" is dropped and connects that file to standard input. Arguments must not be empty, as the
    // first character is looked at.
    for (const std::string& arg : bad.args) {
      if (arg == "<")
        stdinPath = dir / "in";
      else
        args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
    }
    const RunResult result = runProgram(args, dir, stdinPath);
    EXPECT_EQ(result.status, bad.status);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(result.err.rfind("plimvard: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
    // Exactly one line end: the message is a single line, without a second report or a usage text
    // after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Holds for the rows that write to standard output with -o - as well.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in", "out"}));
    // Nothing may be added even when the fault comes late: with the pattern f-%d.png and two good
    // frames before the truncated one, no picture may be left behind.
    EXPECT_EQ(ScratchDir::entriesOf(dir.path() / "out"), std::vector<std::string>{"o.rgba"});
    EXPECT_TRUE(sameBytes(readFile(dir / "out/o.rgba"), bytesOf("old"))) << "the earlier result";
  }
}

// Scripts can tell a wrong command line, status 2, from a failed run, status 1. This test goes
// through both and ties them to the hint and to the help text.
TEST_F(ProgramTest, UsageErrorsExitWithTwoAndFailuresWithOne) {
  // One real frame of 3072 bytes, for the rows that must get past the command line. Read as 64x30
  // it is not a whole number of 2880-byte frames, which gives a failure with status 1.
  writeFile(path("in.nv12"), randomFrames(kSize, 1, 4));
  // Many rows name an input `in` that the test never creates. They still expect a usage error, so
  // the command line has to be checked before the input is opened. The width 3000000000 is above
  // 2147483647, the largest 32-bit signed value.
  const struct {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {{"convert", "in", "--frob"}, "unknown option '--frob'", 2},
      {{"resize", "in", "-o", "x"}, "resize needs --to WxH", 2},
      {{"convert", "in"}, "convert needs -o OUT", 2},
      {{"convert"}, "convert needs an input file", 2},
      {{"convert", "in", "-o"}, "option '-o' needs a value", 2},
      {{"convert", "in", "-s", "abc", "-o", "o.rgba"}, "bad size 'abc' for -s", 2},
      {{"convert", "in", "-s", "-2x4", "-o", "o.rgba"}, "-s -2x4 is not a positive size", 2},
      {{"convert", "in", "-s", "0x0", "-o", "o.rgba"}, "-s 0x0 is not a positive size", 2},
      {{"convert", "in", "-s", "3000000000x2", "-o", "o.rgba"}, "-s 3000000000x2 is too large", 2},
      {{"resize", "in", "-s", "64x32", "--to", "0x0", "-o", "o.nv12"}, "--to 0x0 is not a positive size", 2},
      {{"convert", "in", "-s", "64x32", "-c", "nosuch", "-o", "o.rgba"}, "unknown colour standard 'nosuch'", 2},
      {{"resize", "in", "--allow-interlaced=yes", "--to", "2x2", "-o", "o"}, "'--allow-interlaced' takes no value",
       2},
      {{"convert", path("in.nv12"), "-s", "64x32", "-o", "o.jpg"}, "name it .png or .rgba, or give --format", 2},
      {{"convert", path("nope"), "-s", "64x32", "-o", path("o.rgba")}, "cannot open", 1},
      {{"convert", path("in.nv12"), "-s", "64x30", "-o", path("o.rgba")}, "not a whole number", 1},
  };
  for (const auto& c : cases) {
    const RunResult result = runProgram(c.args, dir_);
    EXPECT_EQ(result.status, c.status) << c.args.at(0) << " " << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Compares two truth values, so the hint must appear for each usage error and must be absent
    // from each failure.
    EXPECT_EQ(result.err.find("(see plimvard --help)") != std::string::npos, c.status == 2) << result.err;
  }
  // The help has to state the same meaning of the statuses as the rows above. The line break is
  // part of the text searched for, so wrapping that paragraph differently means changing this
  // string too.
  const std::string help = succeed({"--help"}).out;
  EXPECT_NE(help.find("1 when the input, the output or the library\nfailed; 2 for a usage error"), std::string::npos);
}

}  // namespace
}  // namespace plimvard::test
