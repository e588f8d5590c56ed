// The program's parts on their own: command lines, Y4M, input framing,
// numbered output names, atomic output, PNG writing, resize batching and
// device failures.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "command_line.h"
#include "device_buffer.h"
#include "device_frames.h"
#include "failure.h"
#include "input.h"
#include "library_limits.h"
#include "output.h"
#include "plimvard.h"
#include "png_file.h"
#include "png_writer.h"
#include "progress.h"
#include "scratch_dir.h"
#include "tests/support/byte_comparison.h"
#include "y4m.h"

namespace plimvard::cli {
namespace {

using test::Layout;
using test::nv12Frames;
using test::sameBytes;
using test::ScratchDir;

// The message of the Failure `run` throws, or "" when it throws none.
template <typename Run>
std::string failureOf(Run run) {
  // Only Failure is caught, so an exception of an unrelated type leaves this helper and fails the
  // calling test by itself. The message is copied into the returned string before the exception
  // object goes away.
  try {
    run();
  } catch (const Failure& failure) {
    return failure.what();
  }
  // A Failure with an empty message would look the same as success here, so tests that expect
  // acceptance compare the result with "".
  return "";
}

TEST(CommandLine, SizesParse) {
  EXPECT_EQ(parseSize("1920x1080", "-s"), (FrameSize{1920, 1080}));
  EXPECT_EQ(parseSize("2x2", "-s"), (FrameSize{2, 2}));
}

// Messages are matched as substrings, so a row quotes only the part that matters. 3000000000 lies
// above 2^31 - 1 = 2147483647 and must be reported as too large, while the eleven digits of
// 99999999999 need only give a bad size. A sign, a third dimension or a missing number is refused,
// so the whole text has to fit the form WxH.
TEST(CommandLine, BadSizesSayWhy) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"641x360", "-s 641x360 is odd"},          {"640x359", "-s 640x359 is odd"},
      {"0x360", "-s 0x360 is not a positive"},   {"-2x4", "-s -2x4 is not a positive"},
      {"640", "bad size '640'"},                 {"640x", "bad size '640x'"},
      {"x360", "bad size 'x360'"},               {"640*360", "bad size '640*360'"},
      {"640x360x2", "bad size '640x360x2'"},     {"+640x360", "bad size '+640x360'"},
      {"3000000000x2", "is too large"},          {"99999999999x2", "bad size"},
  };
  for (const auto& c : cases)
    EXPECT_NE(failureOf([&] { parseSize(c.text, "-s"); }).find(c.message), std::string::npos) << c.text;
}

// Names ignore case, as BT709 shows, and a decimal code selects the same standard as its name.
// bt601 and smpte170m are two names for code 6.
TEST(CommandLine, StandardsByNameAndCode) {
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {{"bt709", 1},     {"BT709", 1},     {"1", 1},       {"fcc", 4},        {"4", 4},
               {"bt470bg", 5},   {"5", 5},         {"bt601", 6},   {"smpte170m", 6},  {"6", 6},
               {"smpte240m", 7}, {"7", 7},         {"bt2020", 9},  {"9", 9},          {"bt2020c", 10},
               {"10", 10}};
  for (const auto& c : cases) EXPECT_EQ(parseColorStandard(c.text).code, c.code) << c.text;
}

// The refused numbers 0, 2, 3, 8 and 11 lie in the gaps and just outside the accepted codes 1, 4
// to 7, 9 and 10. "1x" checks that a valid leading digit is not enough: the whole text must be a
// number or a known name.
TEST(CommandLine, StandardsWithoutAMatrixOfTheirOwnAreRefused) {
  // The library would convert these with BT.709 silently.
  for (const char* text : {"0", "2", "3", "8", "11", "-1", "bt2100", "", "1x", "ycgco"})
    EXPECT_NE(failureOf([&] { parseColorStandard(text); }).find("unknown colour standard"), std::string::npos)
        << text;
}

TEST(CommandLine, ConvertTakesEveryOptionForm) {
  // Covers the value as the next argument, the value after an equals sign, and short and long
  // option names. The input may stand before the options or, as in the next case, after them.
  const auto options = parseConvertArgs({"in.nv12", "-s", "64x32", "--standard=smpte240m", "--output", "o.png"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->input, "in.nv12");
  EXPECT_EQ(options->size, (FrameSize{64, 32}));
  EXPECT_EQ(options->standard.code, 7);
  EXPECT_EQ(options->output, "o.png");

  // A lone dash counts as an input name, not as an unknown option. The size stays an empty
  // optional when -s is not given, which a caller can tell apart from any real size, and the
  // standard falls back to code 1, bt709.
  const auto defaults = parseConvertArgs({"-o", "o.rgba", "-"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->input, "-");
  EXPECT_FALSE(defaults->size);
  EXPECT_EQ(defaults->standard.code, 1);

  // After the double dash, an argument that starts with a dash is taken as a file name; without
  // it, -weird-name would be read as an option.
  const auto afterDashes = parseConvertArgs({"-o", "o.png", "--", "-weird-name"});
  ASSERT_TRUE(afterDashes);
  EXPECT_EQ(afterDashes->input, "-weird-name");
}

// Help is reported as an empty optional rather than a failure, and it has to be noticed before the
// check for required arguments: {"--help"} names neither an input nor an output.
TEST(CommandLine, HelpWinsOverMissingArguments) {
  EXPECT_FALSE(parseConvertArgs({"--help"}));
  EXPECT_FALSE(parseResizeArgs({"-h"}));
  EXPECT_FALSE(parseDemoArgs({"--help"}));
}

// The target size and the source size are separate fields, so giving --to must leave size empty.
// The demo needs no arguments and has a default directory.
TEST(CommandLine, ResizeAndDemoOptions) {
  const auto resize = parseResizeArgs({"in.y4m", "--to", "320x180", "-o", "out.y4m"});
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->to, (FrameSize{320, 180}));
  EXPECT_FALSE(resize->size);
  EXPECT_EQ(parseDemoArgs({})->outputDir, "plimvard-demo");
  EXPECT_EQ(parseDemoArgs({"-o", "pictures"})->outputDir, "pictures");
}

TEST(CommandLine, BadCommandLinesAreUsageFailures) {
  using Args = std::vector<std::string>;
  // The resize flag picks the parser for the row. Some options belong to one command only: --to
  // and --allow-interlaced are unknown to convert, -c is unknown to resize, and png is an output
  // format for convert alone. In the row with -s -2x4 the leading dash does not make the value an
  // option, so the complaint is about the size.
  const struct {
    Args args;
    bool resize;
    const char* message;
  } cases[] = {
      {{"-s", "64x32", "-o", "o.png"}, false, "convert needs an input file"},
      {{"in", "-s", "64x32"}, false, "convert needs -o OUT"},
      {{"in", "extra", "-o", "o.png"}, false, "unexpected argument 'extra'"},
      {{"in", "-o", "o.png", "--frob"}, false, "unknown option '--frob'"},
      {{"in", "-o", "o.png", "-x"}, false, "unknown option '-x'"},
      {{"in", "-o"}, false, "option '-o' needs a value"},
      {{"in", "--to", "64x32", "-o", "o.png"}, false, "unknown option '--to'"},
      {{"in", "-o", "o.nv12"}, true, "resize needs --to WxH"},
      {{"in", "--to", "63x32", "-o", "o.nv12"}, true, "--to 63x32 is odd"},
      {{"in", "-c", "bt709", "--to", "64x32", "-o", "o.nv12"}, true, "unknown option '-c'"},
      {{"in", "-s", "-2x4", "-o", "o.png"}, false, "-s -2x4 is not a positive size"},
      {{"in", "-c", "nosuch", "-o", "o.png"}, false, "unknown colour standard 'nosuch'"},
      {{"in", "--format", "jpeg", "-o", "o.png"}, false, "unknown output format 'jpeg': use png or rgba"},
      {{"in", "--format", "png", "--to", "2x2", "-o", "o"}, true, "unknown output format 'png': use y4m or nv12"},
      {{"in", "--allow-interlaced=1", "--to", "2x2", "-o", "o"}, true, "'--allow-interlaced' takes no value"},
      {{"in", "--allow-interlaced", "-o", "o.png"}, false, "unknown option '--allow-interlaced'"},
  };
  for (const auto& c : cases) {
    std::string message;
    // Set only in the UsageFailure handler, so a plain Failure with the expected text still fails
    // the row. Both handlers keep the message, which lets a mismatch show what was thrown.
    bool usage = false;
    try {
      // The casts to void give both branches of the conditional one type and drop the parsed
      // options, since only the exception matters here.
      c.resize ? (void)parseResizeArgs(c.args) : (void)parseConvertArgs(c.args);
    } catch (const UsageFailure& failure) {
      message = failure.what();
      usage = true;
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.message << " / got: " << message;
    EXPECT_TRUE(usage) << c.message;
  }
  EXPECT_NE(failureOf([] { parseDemoArgs({"dir"}); }).find("unexpected argument 'dir'"), std::string::npos);
}

// Width and height move out of the tag list into the size, and the other tags stay as written and
// in their order. Formatting puts W and H first and adds the newline that the parsed line does not
// carry, so a header that began with W and H comes back unchanged.
TEST(Y4m, HeaderKeepsItsTags) {
  const Y4mHeader header = parseY4mHeader("YUV4MPEG2 W640 H360 F30000:1001 It A1:1 C420mpeg2 XYSCSS=420MPEG2");
  EXPECT_EQ(header.size, (FrameSize{640, 360}));
  EXPECT_EQ(header.tags, (std::vector<std::string>{"F30000:1001", "It", "A1:1", "C420mpeg2", "XYSCSS=420MPEG2"}));
  EXPECT_EQ(formatY4mHeader(header), "YUV4MPEG2 W640 H360 F30000:1001 It A1:1 C420mpeg2 XYSCSS=420MPEG2\n");
  // The tags may come in either order; the size is still width first, so H4 W2 gives 2x4.
  EXPECT_EQ(parseY4mHeader("YUV4MPEG2 H4 W2").size, (FrameSize{2, 4}));
  for (const char* space : {"C420jpeg", "C420paldv", "C420"})
    EXPECT_EQ(parseY4mHeader(std::string("YUV4MPEG2 W2 H2 ") + space).tags.at(0), space);
}

// The signature must match whole, so YUV4MPEG without its 2 is refused, and so must the colour
// space: 420p10 begins like the accepted 420 but is another format. A tag letter without digits,
// with a sign or with a number too long for a size is a bad tag and is quoted back.
TEST(Y4m, BadHeadersSayWhy) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"YUV4MPEG2 W640 F25:1", "no frame width (W) or height (H)"},
      {"YUV4MPEG2 H360", "no frame width (W) or height (H)"},
      {"YUV4MPEG2 Wabc H360", "bad tag 'Wabc'"},
      {"YUV4MPEG2 W-640 H360", "bad tag 'W-640'"},
      {"YUV4MPEG2 W H360", "bad tag 'W'"},
      {"YUV4MPEG2 W9999999999 H2", "bad tag"},
      {"YUV4MPEG2 W641 H360", "is odd"},
      {"YUV4MPEG2 W0 H360", "not a positive size"},
      {"YUV4MPEG2 W640 H360 C444", "colour space '444' is not supported"},
      {"YUV4MPEG2 W640 H360 C420p10", "colour space '420p10' is not supported"},
      {"YUV4MPEG2 W640 H360 Cmono", "colour space 'mono' is not supported"},
      {"YUV4MPEG W640 H360", "no YUV4MPEG2 signature"},
  };
  for (const auto& c : cases)
    EXPECT_NE(failureOf([&] { parseY4mHeader(c.line); }).find(c.message), std::string::npos) << c.line;
}

// The new aspect is the old one times (W / w) / (H / h), in lowest terms, so the picture keeps its
// shape on screen.
TEST(Y4m, ResizedHeaderCorrectsThePixelAspect) {
  const Y4mHeader source = parseY4mHeader("YUV4MPEG2 W1920 H1080 F25:1 A1:1 C420mpeg2");
  // Half as many columns over the same picture: each pixel twice as wide.
  EXPECT_EQ(formatY4mHeader(resizedY4mHeader(source, {960, 1080})), "YUV4MPEG2 W960 H1080 F25:1 A2:1 C420mpeg2\n");
  // Both directions shrink by three, so the factors cancel and 1:1 stays.
  EXPECT_EQ(formatY4mHeader(resizedY4mHeader(source, {640, 360})), "YUV4MPEG2 W640 H360 F25:1 A1:1 C420mpeg2\n");
  // 16/15 * 720/768 = 11520/11520, so widening to 768 columns makes the pixels square.
  const Y4mHeader anamorphic = parseY4mHeader("YUV4MPEG2 W720 H576 A16:15");
  EXPECT_EQ(formatY4mHeader(resizedY4mHeader(anamorphic, {768, 576})), "YUV4MPEG2 W768 H576 A1:1\n");
  // An aspect that is unknown, unreadable or has a zero term cannot be scaled, so it becomes 0:0,
  // the Y4M mark for an unknown aspect, instead of failing the header.
  for (const char* unknown : {"A0:0", "Ajunk", "A1:0"})
    EXPECT_EQ(resizedY4mHeader(parseY4mHeader(std::string("YUV4MPEG2 W4 H4 ") + unknown), {2, 2}).tags.at(0),
              "A0:0")
        << unknown;
  EXPECT_EQ(formatY4mHeader(defaultY4mHeader({32, 16})), "YUV4MPEG2 W32 H16 F25:1 Ip A0:0 C420jpeg\n");
}

// It, Ib and Im count as interlaced; Ip, I? and a missing tag do not. A resized header turns the
// interlaced marks into Ip, leaves I? alone and adds no interlace tag where the source had none.
// Doubled or trailing spaces between tags are dropped on the way through.
TEST(Y4m, StreamPropertiesFromTags) {
  const struct {
    const char* tags;
    bool interlaced, fullRange;
    const char* resized;  // the header resized to 2x2
  } cases[] = {
      {"", false, false, "YUV4MPEG2 W2 H2\n"},
      {" Ip", false, false, "YUV4MPEG2 W2 H2 Ip\n"},
      {" I?", false, false, "YUV4MPEG2 W2 H2 I?\n"},
      {" It F25:1", true, false, "YUV4MPEG2 W2 H2 Ip F25:1\n"},
      {" Ib", true, false, "YUV4MPEG2 W2 H2 Ip\n"},
      {" Im XCOLORRANGE=FULL", true, true, "YUV4MPEG2 W2 H2 Ip XCOLORRANGE=FULL\n"},
      {" XCOLORRANGE=LIMITED", false, false, "YUV4MPEG2 W2 H2 XCOLORRANGE=LIMITED\n"},
      {"  XCOLORRANGE=FULL  ", false, true, "YUV4MPEG2 W2 H2 XCOLORRANGE=FULL\n"},
  };
  for (const auto& c : cases) {
    const Y4mHeader header = parseY4mHeader(std::string("YUV4MPEG2 W4 H4") + c.tags);
    EXPECT_EQ(isInterlaced(header), c.interlaced) << c.tags;
    EXPECT_EQ(isFullRange(header), c.fullRange) << c.tags;
    EXPECT_EQ(formatY4mHeader(resizedY4mHeader(header, {2, 2})), c.resized) << c.tags;
  }
}

TEST(Y4m, HeaderBytesOutsidePrintableAsciiAreRefused) {
  const struct {
    // A std::string and not a character pointer, because one row holds a zero byte that would end
    // a C string early. That row passes its length: 17 characters up to the X, the zero byte and
    // the y make 19.
    std::string line;
    const char* message;
  } cases[] = {
      {"YUV4MPEG2 W4 H4\r", "malformed Y4M header: it ends in CR LF (Windows line ends); Y4M lines end in LF alone"},
      {"YUV4MPEG2 W4 H4 X\x01", "malformed Y4M header: byte 0x01 at column 18 is not printable ASCII"},
      {std::string("YUV4MPEG2 W4 H4 X\0y", 19), "malformed Y4M header: byte 0x00 at column 18 is not printable ASCII"},
      {"YUV4MPEG2\tW4 H4", "malformed Y4M header: byte 0x09 at column 10 is not printable ASCII"},
      {"YUV4MPEG2 W4 H4 X\x7F", "malformed Y4M header: byte 0x7F at column 18 is not printable ASCII"},
      {"YUV4MPEG2 W4 H4 X\xFF", "malformed Y4M header: byte 0xFF at column 18 is not printable ASCII"},
  };
  // Columns count from 1: the text up to the X takes 17, so the byte after it is at column 18. A
  // carriage return at the end gets its own message, since it points to a file with converted line
  // ends. The comparison is exact, so the wording is fixed too.
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { parseY4mHeader(c.line); }), c.message) << c.line;
  // The second argument is the frame number that the message repeats, which tells the user where
  // in a long stream the header broke.
  EXPECT_EQ(failureOf([] { checkY4mFrameHeader("FRAME\r", 2); }),
            "malformed Y4M frame header at frame 2: it ends in CR LF (Windows line ends); Y4M lines end in LF alone");
  EXPECT_EQ(failureOf([] { checkY4mFrameHeader("FRAME X\x1B", 0); }),
            "malformed Y4M frame header at frame 0: byte 0x1B at column 8 is not printable ASCII");
}

TEST(Y4m, FrameHeaders) {
  // Parameters may follow FRAME after a space, and unknown ones such as XFOO=1 are let through.
  for (const char* line : {"FRAME", "FRAME Ip", "FRAME XFOO=1"})
    EXPECT_EQ(failureOf([&] { checkY4mFrameHeader(line, 3); }), "") << line;
  // The word must be complete, in capitals and followed by a space or the end, so FRAMES is not
  // read as FRAME with a parameter.
  for (const char* line : {"FRAMES", "FRAM", "frame", "", "XFRAME"})
    EXPECT_EQ(failureOf([&] { checkY4mFrameHeader(line, 3); }), "malformed Y4M frame header at frame 3") << line;
}

TEST(Y4m, PlanesInterleaveIntoNv12AndBack) {
  // 4x2: luma 1..8, U plane 20 21, V plane 30 31; NV12 at pitch 6.
  const std::vector<uint8_t> planar{1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 30, 31};
  // Two luma rows and one chroma row at pitch 6 make 18 bytes. The 0xEE filling shows whether the
  // conversion writes into the two slack bytes of a row, which it must leave alone.
  std::vector<uint8_t> nv12(18, 0xEE);
  planarToNv12(planar.data(), {4, 2}, nv12.data(), 6);
  EXPECT_TRUE(sameBytes(nv12, {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE, 20, 30, 21, 31, 0xEE, 0xEE},
                        nv12Frames(4, 2, 6)));
  // The way back has to skip the slack: the planar side is packed, 12 bytes for 4x2, and must
  // equal the input exactly.
  std::vector<uint8_t> back(planar.size());
  nv12ToPlanar(nv12.data(), 6, {4, 2}, back.data());
  EXPECT_TRUE(sameBytes(back, planar, Layout({{"Y", 2, 4, 4, 1, {}}, {"U", 1, 2, 2, 1, {}}, {"V", 1, 2, 2, 1, {}}})));
}

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  // Values wrap after 255, so long buffers repeat with a period of 256 bytes.
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

TEST(Input, RawFramesAreCountedAndRead) {
  ScratchDir dir;
  // A 4x2 frame takes 4 * 2 * 3 / 2 = 12 bytes, so the frame count for a raw file follows from its
  // 36 bytes.
  const std::vector<uint8_t> bytes = counting(3 * 12);  // three 4x2 frames
  test::writeFile(dir / "in.nv12", bytes);
  const auto frames = openFrames(dir / "in.nv12", FrameSize{4, 2});
  EXPECT_EQ(frames->frameCount(), 3);
  EXPECT_EQ(frames->y4mHeader(), nullptr);
  for (uint8_t frame = 0; frame < 3; ++frame) {
    // Rows at pitch 8: the frame's bytes, the slack as it was.
    std::vector<uint8_t> nv12(3 * 8, 0xEE), expected(3 * 8, 0xEE);
    // Two luma rows and one row of interleaved chroma, 4 bytes each, taken from the packed file
    // and set 8 bytes apart.
    for (size_t row = 0; row < 3; ++row)
      std::copy_n(&bytes[frame * 12 + row * 4], 4, &expected[row * 8]);
    ASSERT_TRUE(frames->read(nv12.data(), 8));
    EXPECT_TRUE(sameBytes(nv12, expected, nv12Frames(4, 2, 8))) << "frame " << int{frame};
  }
  std::vector<uint8_t> nv12(12);
  // The end of the input is a plain false from read, not a failure, so a caller can loop until it
  // stops.
  EXPECT_FALSE(frames->read(nv12.data(), 4));
}

TEST(Input, Y4mFramesBecomeNv12) {
  ScratchDir dir;
  const std::string header = "YUV4MPEG2 W4 H2 F25:1\n";
  const std::vector<uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 30, 31};
  const std::vector<uint8_t> second = counting(12, 100);
  // The second frame header carries a parameter, so the reader cannot assume that a frame header
  // has a fixed length.
  test::writeFile(dir / "in.y4m", test::concat(test::concat(test::concat(test::bytesOf(header + "FRAME\n"), first),
                                                            test::bytesOf("FRAME Ip\n")),
                                               second));
  // A size given by the user is optional for Y4M and acts as a check against the header, so both
  // rounds must read the same frames.
  for (const std::optional<FrameSize> size : {std::optional<FrameSize>{}, std::optional<FrameSize>{{4, 2}}}) {
    const auto frames = openFrames(dir / "in.y4m", size);
    EXPECT_EQ(frames->size(), (FrameSize{4, 2}));
    ASSERT_NE(frames->y4mHeader(), nullptr);
    EXPECT_EQ(frames->y4mHeader()->tags, (std::vector<std::string>{"F25:1"}));
    std::vector<uint8_t> nv12(12);
    ASSERT_TRUE(frames->read(nv12.data(), 4));
    EXPECT_TRUE(sameBytes(nv12, {1, 2, 3, 4, 5, 6, 7, 8, 20, 30, 21, 31}, nv12Frames(4, 2, 4)));
    ASSERT_TRUE(frames->read(nv12.data(), 4));
    // The planes hold 108 109 and 110 111; interleaved, with U before V, they become 108 110 109
    // 111.
    EXPECT_TRUE(sameBytes(nv12, {100, 101, 102, 103, 104, 105, 106, 107, 108, 110, 109, 111}, nv12Frames(4, 2, 4)));
    EXPECT_FALSE(frames->read(nv12.data(), 4));
  }
  // 2x4 has the same 12 bytes a frame as 4x2, so a comparison of byte counts would miss this; the
  // dimensions themselves must agree.
  EXPECT_NE(failureOf([&] { openFrames(dir / "in.y4m", FrameSize{2, 4}); }).find("holds 4x2 frames, not 2x4"),
            std::string::npos);
}

// The width is a minimum, so 1234 is not cut to three digits, and a doubled percent sign becomes
// one even in a name without a number. Such a plain pattern gives the same name for any frame.
TEST(OutputNames, PatternsNumberFrames) {
  EXPECT_EQ(OutputPattern("f-%03d.png").name(7), "f-007.png");
  EXPECT_EQ(OutputPattern("f-%03d.png").name(1234), "f-1234.png");
  EXPECT_EQ(OutputPattern("%d.png").name(12), "12.png");
  EXPECT_EQ(OutputPattern("%4d.png").name(12), "  12.png");
  EXPECT_EQ(OutputPattern("a%%b-%d.png").name(3), "a%b-3.png");
  EXPECT_TRUE(OutputPattern("%d.png").numbered());
  const OutputPattern plain("100%%.png");
  EXPECT_FALSE(plain.numbered());
  EXPECT_EQ(plain.name(5), "100%.png");
  // One number at most, with an optional zero and a short width; flags, a precision, other
  // conversions and a three-digit width are refused when the pattern is built, before any frame is
  // named.
  for (const char* bad : {"%s.png", "%d-%d.png", "%", "x%", "%x.png", "%-3d.png", "%123d.png", "%.3d.png"})
    EXPECT_NE(failureOf([&] { OutputPattern{bad}; }).find("bad output pattern"), std::string::npos) << bad;
}

// The dot belongs to the extension: a name that is nothing but .rgba matches, while png without a
// dot does not. Only the end of the name counts.
TEST(OutputNames, ExtensionsIgnoreCase) {
  EXPECT_TRUE(hasExtension("a.PNG", ".png"));
  EXPECT_TRUE(hasExtension(".rgba", ".rgba"));
  EXPECT_FALSE(hasExtension("png", ".png"));
  EXPECT_FALSE(hasExtension("a.png.tmp", ".png"));
}

TEST(Output, FilesAppearOnlyAtCommit) {
  ScratchDir dir;
  test::writeFile(dir / "b", std::string("old"));
  OutputFiles outputs;
  // Two files are opened in turn, one new and one replacing an old file. Opening the second does
  // not publish the first; both wait for commit.
  outputs.open(dir / "a");
  outputs.write("first", 5);
  outputs.open(dir / "b");
  outputs.write("second", 6);
  const std::vector<std::string> during = dir.entries();
  ASSERT_EQ(during.size(), 3u);  // a's and b's temporary files beside the old b
  EXPECT_EQ(std::count(during.begin(), during.end(), "a"), 0);
  EXPECT_TRUE(sameBytes(test::readFile(dir / "b"), test::bytesOf("old")));
  outputs.commit();
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(sameBytes(test::readFile(dir / "a"), test::bytesOf("first")));
  EXPECT_TRUE(sameBytes(test::readFile(dir / "b"), test::bytesOf("second")));
  struct stat status {};
  ASSERT_EQ(stat((dir / "a").c_str(), &status), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
  // to the whole process, so no other thread should create files between the two calls.
  const mode_t mask = umask(0);
  umask(mask);
  // A committed file gets the permissions of an ordinarily created one, for example 0644 under a
  // mask of 022.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(Output, AbandonedFilesLeaveNothing) {
  ScratchDir dir;
  test::writeFile(dir / "b", std::string("old"));
  {
    // The inner scope ends without a commit, so the destructor has to remove both temporary files,
    // the one with data and the one still empty.
    OutputFiles outputs;
    outputs.open(dir / "a");
    outputs.write("first", 5);
    outputs.open(dir / "b");
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(sameBytes(test::readFile(dir / "b"), test::bytesOf("old")));
}

TEST(Output, UnwritablePlacesSayWhy) {
  ScratchDir dir;
  test::writeFile(dir / "file", std::string("x"));
  OutputFiles outputs;
  // The system's reason follows the path, and it appears at open, before work is spent on a result
  // that cannot be stored.
  EXPECT_EQ(failureOf([&] { outputs.open(dir / "missing/out.png"); }),
            "cannot write " + (dir / "missing/out.png") + ": No such file or directory");
  EXPECT_EQ(failureOf([&] { outputs.open(dir / "file/out.png"); }),
            "cannot write " + (dir / "file/out.png") + ": Not a directory");
  EXPECT_EQ(failureOf([&] { outputs.open(dir.path().string()); }),
            "cannot write " + dir.path().string() + ": it is a directory");
  // Refused opens must not leave temporary files behind, even where the directory itself was
  // writable.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file"}));
}

TEST(Png, WrittenPicturesDecodeToTheSamePixels) {
  ScratchDir dir;
  const FrameSize size{6, 4};
  // 24 bytes of pixels and 8 of padding in each row, so a writer that ignored the pitch would
  // shift the rows after the first.
  const size_t pitch = 6 * 4 + 8;
  std::vector<uint8_t> rgba(pitch * 4, 0x77);  // the padding and alpha are not pixels
  // The values are all different and reach at most 180 + 45 + 6 = 231, so none wraps and a swapped
  // row, column or channel shows up.
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x)
      for (size_t c = 0; c < 3; ++c) rgba[y * pitch + x * 4 + c] = uint8_t(y * 60 + x * 9 + c * 3);
  OutputFiles outputs;
  writePng(outputs.open(dir / "p.png"), "p.png", rgba.data(), pitch, size);
  outputs.commit();
  const test::Picture picture = test::readPng(dir / "p.png");
  ASSERT_EQ(picture.width, 6u);
  ASSERT_EQ(picture.height, 4u);
  EXPECT_EQ(picture.fileFormat, png_uint_32{PNG_FORMAT_RGB}) << "the alpha bytes are not written";
  // Decoded with the opaque alpha that libpng supplies.
  std::vector<uint8_t> expected(6 * 4 * 4, 255);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) std::copy_n(&rgba[y * pitch + x * 4], 3, &expected[(y * 6 + x) * 4]);
  EXPECT_TRUE(sameBytes(picture.rgba, expected, test::packedPixels(6, 4, 6 * 4, 4)));
}

// The pitch is the width rounded up to a multiple of 32: 34 becomes 64, and 1920 = 60 * 32 stays.
TEST(Batching, SourcePitchIsViewAligned) {
  const struct {
    int32_t width, pitch;
  } cases[] = {{2, 32}, {32, 32}, {34, 64}, {1918, 1920}, {1920, 1920}, {131072, 131072}};
  for (const auto& c : cases) EXPECT_EQ(viewPitch(c.width), c.pitch) << c.width;
}

// An NV12 frame takes height * 3 / 2 rows, and the frames of a call lie in one view. The count is
// the smallest of the bounds the rows name, but not below one, so a single large frame still goes
// through.
TEST(Batching, FramesPerCallStayWithinTheViewAndMemory) {
  const struct {
    FrameSize from, to;
    int32_t frames;
  } cases[] = {
      {{1920, 1080}, {1280, 720}, 40},      // 1620 rows a frame: 40 fit 65000 rows
      {{640, 360}, {320, 180}, 120},        // 540 rows
      {{64, 20000}, {32, 10000}, 2},        // 30000 rows
      {{2, 43332}, {2, 2}, 1},              // 64998 rows: the tallest source
      {{2, 2}, {2, 2}, 21666},              // 3 rows a frame
      {{2, 2}, {2, 43332}, 258},            // 2^24 destination rows / 64998
      {{16384, 4}, {16384, 8192}, 1},       // 192 MiB a result: one frame, whatever the memory bound
      {{4096, 2160}, {4096, 2160}, 10},     // 256 MiB / (2 * 4096 * 3240), before 20 by the view
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framesPerCall(c.from, c.to), c.frames) << toString(c.from) << " to " << toString(c.to);
    // Checks the limit itself beside the expected count, so a wrong number in the table cannot
    // hide an overlong view.
    EXPECT_LE(int64_t{framesPerCall(c.from, c.to)} * c.from.height * 3 / 2, kMaxViewRows);
  }
}

TEST(Batching, SizesBeyondTheLibraryAreRefused) {
  // Each limit at its last accepted size and just past it; "" where accepted.
  const struct {
    // The target stays empty in the convert rows, where only the source is checked. For the resize
    // source limit, 43332 * 3 / 2 = 64998 rows still fit 65000, while 43334 gives 65001. For the
    // target, 32768 * 43692 * 3 / 2 = 2147549184 is just past 2^31 = 2147483648.
    FrameSize from, to;
    bool resize;
    const char* message;
  } cases[] = {
      {{131072, 43332}, {2, 2}, true, ""},
      {{131074, 2}, {2, 2}, true, "at most 131072 pixels wide and 43332 high"},
      {{2, 43334}, {2, 2}, true, "too large to resize"},
      {{2, 2}, {32768, 43692}, true, "cannot resize to 32768x43692: a destination frame is at most 2^31 bytes"},
      {{2, 2}, {2, 4194238}, true, ""},  // 65535 block rows
      {{2, 2}, {2, 4194240}, true, "cannot resize to 2x4194240: a destination frame is at most 4194238 rows high"},
      {{16384, 32766}, {}, false, ""},
      {{16384, 32768}, {}, false, "too large to convert"},
      {{2, 262140}, {}, false, ""},  // 65535 block rows
      {{2, 262142}, {}, false, "frames of 2x262142 are too tall to convert: at most 262140 rows"},
  };
  for (const auto& c : cases) {
    const std::string message =
        failureOf([&] { c.resize ? checkResizable(c.from, c.to) : checkConvertible(c.from); });
    const std::string what = toString(c.from) + (c.resize ? " to " + toString(c.to) : "");
    // Accepted sizes need their own comparison: a search for an empty string succeeds in any text,
    // so a wrong refusal would otherwise pass.
    if (*c.message == '\0')
      EXPECT_EQ(message, "") << what;
    else
      EXPECT_NE(message.find(c.message), std::string::npos) << what << ": " << message;
  }
}

TEST(DeviceFrames, AFaultOnTheDeviceFailsTheDownload) {
  const FrameSize size{64, 2};
  const std::vector<uint8_t> frame = counting(nv12Bytes(size, 64));
  // The two spare bytes let the later resize start one byte in and still end inside the buffer, at
  // byte 193 of 194. The fault is then the misalignment alone and not an access outside the
  // allocation.
  DeviceBuffer source(frame.size()), resized(nv12Bytes(size, 64) + 2);
  source.upload(frame.data(), frame.size());
  Converter converter(size);
  // A source in host memory: the kernel's loads fault, the launch itself succeeds.
  EXPECT_EQ(failureOf([&] { converter.convert(frame.data(), 64, 1); }),
            "the conversion failed on the device (runtime error 700)");
  EXPECT_EQ(failureOf([&] { converter.convert(source.get(), 64, 1); }),
            "the conversion failed on the device (runtime error 700)")
      << "the fault stands until the device is reset";
  cudaDeviceReset();
  EXPECT_EQ(failureOf([&] { converter.convert(source.get(), 64, 1); }), "") << "after the reset";
  // An odd destination: every 2-byte store of the resize is misaligned.
  CudaResizeNV12Batch(source.get(), 64, 64, 2, resized.get() + 1, 64, 64, 2, 1);
  // The launch reports nothing here; the fault surfaces when the result is downloaded, and the
  // name passed to download opens the message. 716 is CUDA's misaligned address and 700 its
  // illegal address, so the runtime's own code is passed on.
  std::vector<uint8_t> host(nv12Bytes(size, 64));
  EXPECT_EQ(failureOf([&] { resized.download(host.data(), host.size(), "the resize"); }),
            "the resize failed on the device (runtime error 716)");
  // Without this reset the fault would still stand for later tests in the same process.
  cudaDeviceReset();
}

// Without a known total the line leaves out the "of" part, as for a stream whose length is not
// known in advance.
TEST(Progress, LinesCountFramesAndTheirTotal) {
  EXPECT_EQ(progressLine("converted", 7, 30), "plimvard: converted frame 7 of 30");
  EXPECT_EQ(progressLine("resized", 12, std::nullopt), "plimvard: resized frame 12");
}

TEST(Help, OptionsAndTheirTextsStandInTwoColumns) {
  // The zero-based column where the explanations start; an option indented by two therefore has at
  // most 23 characters before the gap.
  constexpr size_t kColumn = 26;
  for (const char* help : {kProgramHelp, kConvertHelp, kResizeHelp, kDemoHelp}) {
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << line;
      // Headings and prose do not start with two spaces, and a line of 26 characters or fewer has
      // no second column. The length test also keeps the two index reads below inside the string.
      if (line.rfind("  ", 0) != 0 || line.size() <= kColumn) continue;
      // An option with its text, or the text going on under the one above.
      EXPECT_EQ(line[kColumn - 1], ' ') << line;
      EXPECT_NE(line[kColumn], ' ') << line;
    }
  }
  // The search text spans a line break, so the wrapping of this passage is fixed together with its
  // wording.
  const std::string resize = kResizeHelp;
  EXPECT_NE(resize.find("result column x takes\nsource column floor(x * (W / w))"), std::string::npos);
  for (const std::string help : {kConvertHelp, kResizeHelp})
    EXPECT_NE(help.find("\nMemory: frames are read as they arrive"), std::string::npos);
  EXPECT_NE(std::string(kProgramHelp).find("2 for a usage error"), std::string::npos);
}

}  // namespace
}  // namespace plimvard::cli
