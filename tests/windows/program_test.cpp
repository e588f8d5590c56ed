// plimvard.exe under Wine, against the Linux program built from the same
// sources: the demo's pictures, Y4M through pipes, FFmpeg on both ends, a
// non-ASCII name, NUL as a device, the refusals of the Linux table, and Ctrl+C.
//
// Wine turns a SIGINT into the console's Ctrl+C event, so that is what the
// interruption test sends. Ctrl+Break and closing the console it cannot
// deliver to a program without a console window, and a Unix parent sees only
// the low byte of a Windows exit status (0x3A of 0xC000013A).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/plimvard/child_process.h"
#include "tests/plimvard/png_file.h"
#include "tests/plimvard/program_runner.h"
#include "tests/plimvard/refusals.h"
#include "tests/plimvard/scratch_dir.h"
#include "tests/plimvard/test_frames.h"

namespace plimvard::test {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// A path of this system as a Windows program under Wine names it: on drive Z:, with backslashes.
std::string windowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// wine and plimvard.exe, the words before the program's own arguments.
std::vector<std::string> windowsCommand() {
  return {environment("PLIMVARD_WINE"), windowsPath(environment("PLIMVARD_WINDOWS_PROGRAM"))};
}

ProgramUnderTest windowsProgram() {
  ProgramUnderTest program;
  program.run = [](const std::vector<std::string>& args, const ScratchDir& dir, const std::string& stdinPath) {
    return runProgram(args, dir, stdinPath, windowsCommand());
  };
  program.name = windowsPath;
  program.windows = true;
  return program;
}

// Frames whose bytes are mostly line feeds, carriage returns before them and
// Ctrl+Z: text mode on either standard stream changes or ends them.
std::vector<uint8_t> textModeTraps(Size size, int frames) {
  std::vector<uint8_t> bytes = randomFrames(size, frames, 17);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 3 == 0) bytes[i] = 0x0A;
    if (i % 7 == 1) bytes[i] = 0x0D;
    if (i % 101 == 2) bytes[i] = 0x1A;
  }
  return bytes;
}

// What `command` writes to standard output with `input` on standard input, both pipes.
std::vector<uint8_t> throughPipes(const std::vector<std::string>& command, const std::vector<std::string>& args,
                                  const std::vector<uint8_t>& input, const std::string& errPath, int& status) {
  ChildOptions options;
  options.command = command;
  options.stdinPipe = true;
  options.stdoutPipe = true;
  options.stderrPath = errPath;
  ChildProcess child(args, options);
  std::thread feeder([&] {
    try {
      child.feed(input);
    } catch (const std::runtime_error&) {
      // The program stopped reading; its status tells why.
    }
    child.closeStdin();
  });
  std::vector<uint8_t> out = child.readAllStdout();
  feeder.join();
  status = child.wait().status;
  return out;
}

class WindowsProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  std::string path(const std::string& name) const { return dir_ / name; }
  RunResult succeed(const std::vector<std::string>& args, const std::vector<std::string>& command) {
    RunResult result = runProgram(args, dir_, "/dev/null", command);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  ScratchDir dir_;
};

TEST_F(WindowsProgramTest, DemoPicturesHaveTheLinuxProgramsPixels) {
  succeed({"demo", "-o", windowsPath(path("windows"))}, windowsCommand());
  succeed({"demo", "-o", path("linux")}, {PLIMVARD_PROGRAM});
  const std::vector<std::string> pictures = ScratchDir::entriesOf(path("linux"));
  ASSERT_EQ(pictures.size(), 6u);
  EXPECT_EQ(ScratchDir::entriesOf(path("windows")), pictures);
  for (const std::string& name : pictures) {
    SCOPED_TRACE(name);
    const Picture fromWindows = readPng(path("windows/" + name)), fromLinux = readPng(path("linux/" + name));
    ASSERT_EQ(fromWindows.width, fromLinux.width);
    ASSERT_EQ(fromWindows.height, fromLinux.height);
    EXPECT_EQ(fromWindows.fileFormat, png_uint_32{PNG_FORMAT_RGB});
    EXPECT_TRUE(sameBytes(fromWindows.rgba, fromLinux.rgba, rgbaOf({int32_t(fromLinux.width), int32_t(fromLinux.height)})));
  }
}

TEST_F(WindowsProgramTest, PipedFramesComeOutAsFromTheLinuxProgram) {
  const Size size{64, 32};
  const std::vector<uint8_t> frames = textModeTraps(size, 5);
  const std::vector<uint8_t> y4m = y4mOf(frames, size, " F25:1 Ip");
  const struct {
    std::vector<std::string> args;
    const std::vector<uint8_t>& input;
  } cases[] = {
      {{"resize", "-", "--to", "48x20", "-o", "-"}, y4m},
      {{"resize", "-", "-s", "64x32", "--to", "64x32", "--format", "nv12", "-o", "-"}, frames},
      {{"convert", "-", "-o", "-"}, y4m},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.at(0) + " " + c.args.back());
    int windowsStatus = -1, linuxStatus = -1;
    const std::vector<uint8_t> fromWindows = throughPipes(windowsCommand(), c.args, c.input, path("err"), windowsStatus);
    EXPECT_EQ(windowsStatus, 0) << readText(path("err"));
    const std::vector<uint8_t> fromLinux = throughPipes({PLIMVARD_PROGRAM}, c.args, c.input, path("err"), linuxStatus);
    EXPECT_EQ(linuxStatus, 0) << readText(path("err"));
    EXPECT_GT(std::count(c.input.begin(), c.input.end(), 0x0A), 1000);
    EXPECT_FALSE(fromLinux.empty());
    EXPECT_TRUE(sameBytes(fromWindows, fromLinux));
  }
}

// The README's Windows commands, once with plimvard.exe and once with the
// Linux program: the same frames reach the encoder, so the same file results.
TEST_F(WindowsProgramTest, FfmpegPipesFramesThroughResize) {
  const std::string ffmpeg = PLIMVARD_FFMPEG;
  writeFile(path("err"), std::string());
  const std::string clip = ffmpeg + " -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 50 " +
                           "-pix_fmt yuv420p '" + path("video.y4m") + "'";
  ASSERT_EQ(std::system(clip.c_str()), 0);
  const auto pipeline = [&](const std::string& plimvard, const std::string& out) {
    const std::string shell = "set -o pipefail; " + ffmpeg + " -v error -i '" + path("video.y4m") +
                              "' -f yuv4mpegpipe -pix_fmt yuv420p - | " + plimvard +
                              " resize - --to 640x360 -o - | " + ffmpeg + " -v error -y -i - '" + path(out) +
                              "' 2>>'" + path("err") + "'";
    return std::system(("/bin/bash -c \"" + shell + "\"").c_str());
  };
  const std::vector<std::string> wine = windowsCommand();
  ASSERT_EQ(pipeline("'" + wine[0] + "' '" + wine[1] + "'", "windows.mp4"), 0) << readText(path("err"));
  ASSERT_EQ(pipeline(PLIMVARD_PROGRAM, "linux.mp4"), 0) << readText(path("err"));
  EXPECT_GT(readFile(path("linux.mp4")).size(), 1000u);
  EXPECT_TRUE(sameBytes(readFile(path("windows.mp4")), readFile(path("linux.mp4"))));
}

TEST_F(WindowsProgramTest, NonAsciiNamesConvert) {
  const Size size{48, 20};
  const std::string input = path("Bild-äöü-日本.nv12"), output = path("Ausgabe-é.png");
  writeFile(input, randomFrames(size, 1, 9));
  succeed({"convert", windowsPath(input), "-s", "48x20", "-o", windowsPath(output)}, windowsCommand());
  succeed({"convert", input, "-s", "48x20", "-o", path("linux.png")}, {PLIMVARD_PROGRAM});
  EXPECT_TRUE(sameBytes(readPng(output).rgba, readPng(path("linux.png")).rgba, rgbaOf(size)));
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"Ausgabe-é.png", "Bild-äöü-日本.nv12", "linux.png"}));
}

TEST_F(WindowsProgramTest, ExistingOutputsAreReplacedAndNulIsWrittenThrough) {
  writeFile(path("in.y4m"), y4mOf(randomFrames({64, 32}, 2, 5), {64, 32}));
  writeFile(path("out.y4m"), std::string("old"));
  const std::vector<std::string> resize = {"resize", windowsPath(path("in.y4m")), "--to", "32x16", "-o"};
  std::vector<std::string> args = resize;
  args.push_back(windowsPath(path("out.y4m")));
  succeed(args, windowsCommand());
  args.back() = path("linux.y4m");
  args[1] = path("in.y4m");
  succeed(args, {PLIMVARD_PROGRAM});
  EXPECT_TRUE(sameBytes(readFile(path("out.y4m")), readFile(path("linux.y4m"))));
  // NUL is the null device in every directory: nothing appears in this one.
  for (const char* device : {"NUL", "nul"}) {
    args = resize;
    args.push_back(device);
    const RunResult result = runProgram(args, dir_, "/dev/null", windowsCommand());
    EXPECT_EQ(result.status, 0) << device << ": " << result.err;
  }
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"in.y4m", "linux.y4m", "out.y4m"}));
}

TEST_F(WindowsProgramTest, BadInputIsRefusedAsOnLinux) { expectBadInputsRefused(windowsProgram()); }

TEST_F(WindowsProgramTest, ExitStatusesAreTheLinuxOnes) { expectExitStatuses(windowsProgram()); }

TEST_F(WindowsProgramTest, CtrlCRemovesTemporaryFilesAndLeavesOldOutputAlone) {
  const Size size{64, 32};
  const struct {
    std::vector<std::string> args;  // "@name" is the scratch file "name"
    size_t temporaries;             // to wait for before Ctrl+C
  } cases[] = {
      {{"convert", "-", "-o", "@o.rgba"}, 1},
      {{"convert", "-", "-o", "@f-%03d.png"}, 2},
      {{"resize", "-", "--to", "32x16", "-o", "@o.y4m"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    for (const char* old : {"o.rgba", "f-000.png", "o.y4m"}) writeFile(dir / old, "old");
    const std::vector<std::string> before = dir.entries();
    ChildOptions options;
    options.command = windowsCommand();
    options.stdinPipe = true;
    options.stderrPath = path("err");
    ChildProcess child(programArgs(windowsProgram(), dir, c.args), options);
    child.feed(y4mOf(randomFrames(size, 2, 3), size));  // the pipe stays open: the program waits for more
    const auto temporaries = [&] {
      const std::vector<std::string> names = dir.entries();
      return size_t(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }));
    };
    ASSERT_TRUE(within(std::chrono::minutes(1), [&] { return temporaries() == c.temporaries; }));
    child.kill(SIGINT);
    const ChildExit exit = child.wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.status, 0xC000013A & 0xFF) << "STATUS_CONTROL_C_EXIT";
    // A file deleted while open goes when its last handle closes: under Wine
    // that is when Wine's server sees the process gone, a moment after its parent may.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return temporaries() == 0; }));
    EXPECT_EQ(dir.entries(), before);
    for (const std::string& old : before) EXPECT_EQ(readText(dir / old), "old") << old;
  }
}

}  // namespace
}  // namespace plimvard::test
