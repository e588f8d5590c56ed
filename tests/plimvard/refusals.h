// The command lines the program refuses, shared by the tests of the Linux
// program and of the Windows one under Wine: the input, the arguments, the
// message and the exit status of each, and the checks that every platform's
// program meets them.
#ifndef PLIMVARD_TESTS_PLIMVARD_REFUSALS_H
#define PLIMVARD_TESTS_PLIMVARD_REFUSALS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_dir.h"
#include "test_frames.h"

namespace plimvard::test {

// --- bad input -----------------------------------------------------------

inline const Size kSize{64, 32};
inline const std::string kY4mHeader = "YUV4MPEG2 W64 H32 F25:1\n";

inline std::vector<uint8_t> goodY4mFrames(int count) { return y4mOf(randomFrames(kSize, count, 1), kSize); }

struct BadInput {
  const char* what;
  std::vector<uint8_t> input;  // written to "in"
  std::vector<std::string> args;  // "@name" is the scratch file "name", "<" feeds "in" to standard input
  const char* message;
  int status = 1;  // 2 for a usage error
  const char* windowsMessage = nullptr;  // where Windows gives another reason than POSIX systems
};

inline const std::vector<BadInput>& badInputs() {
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
       "missing/o.rgba: No such file or directory", 1, "missing/o.rgba: "},
      {"output under a file", threeFrames, {"resize", "@in", "-s", "64x32", "--to", "32x16", "-o", "@in/o.nv12"},
       "in/o.nv12: Not a directory", 1, "in/o.nv12: "},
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


// Usage errors against failures: "@name" is the scratch file "name"; the
// file "in.nv12" holds one frame of kSize.
struct ExitCase {
  std::vector<std::string> args;
  const char* message;
  int status;
};

inline const std::vector<ExitCase>& exitCases() {
  static const std::vector<ExitCase> cases = {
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
      {{"convert", "@in.nv12", "-s", "64x32", "-o", "o.jpg"}, "name it .png or .rgba, or give --format", 2},
      {{"convert", "@nope", "-s", "64x32", "-o", "@o.rgba"}, "cannot open", 1},
      {{"convert", "@in.nv12", "-s", "64x30", "-o", "@o.rgba"}, "not a whole number", 1},
  };
  return cases;
}

// How a test runs the program on one platform.
struct ProgramUnderTest {
  // Runs the program, standard input from the file `stdinPath` (a path of this system).
  std::function<RunResult(const std::vector<std::string>& args, const ScratchDir& dir, const std::string& stdinPath)>
      run;
  // A path of this system as the program is given it.
  std::function<std::string(const std::string&)> name = [](const std::string& path) { return path; };
  bool windows = false;
};

// The arguments with "@name" as the program names the scratch file "name".
inline std::vector<std::string> programArgs(const ProgramUnderTest& program, const ScratchDir& dir,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> resolved;
  for (const std::string& arg : args) resolved.push_back(arg[0] == '@' ? program.name(dir / arg.substr(1)) : arg);
  return resolved;
}

// Every bad input refused with its message and status, no output and no file
// left, an earlier result as it was.
inline void expectBadInputsRefused(const ProgramUnderTest& program) {
  for (const BadInput& bad : badInputs()) {
    SCOPED_TRACE(bad.what);
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    writeFile(dir / "in", bad.input);
    writeFile(dir / "out/o.rgba", std::string("old"));
    std::vector<std::string> args;
    std::string stdinPath = "/dev/null";
    for (const std::string& arg : bad.args) {
      if (arg == "<")
        stdinPath = dir / "in";
      else
        args.push_back(arg);
    }
    const RunResult result = program.run(programArgs(program, dir, args), dir, stdinPath);
    EXPECT_EQ(result.status, bad.status);
    EXPECT_EQ(result.err.rfind("plimvard: ", 0), 0u) << result.err;
    std::string message = program.windows && bad.windowsMessage ? bad.windowsMessage : bad.message;
    if (program.windows) std::replace(message.begin(), message.end(), '/', '\\');
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(ScratchDir::entriesOf(dir.path() / "out"), std::vector<std::string>{"o.rgba"});
    EXPECT_TRUE(sameBytes(readFile(dir / "out/o.rgba"), bytesOf("old"))) << "the earlier result";
  }
}

// Usage errors exit with 2 and point to --help, failures with 1.
inline void expectExitStatuses(const ProgramUnderTest& program) {
  ScratchDir dir;
  writeFile(dir / "in.nv12", randomFrames(kSize, 1, 4));
  for (const ExitCase& c : exitCases()) {
    const RunResult result = program.run(programArgs(program, dir, c.args), dir, "/dev/null");
    EXPECT_EQ(result.status, c.status) << c.args.at(0) << " " << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("(see plimvard --help)") != std::string::npos, c.status == 2) << result.err;
  }
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_PLIMVARD_REFUSALS_H
