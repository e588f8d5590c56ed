// The built program in pipelines: hostile headers within a memory ceiling,
// interruption by signals, outputs that are not regular files, standard
// output, and FFmpeg on both ends of a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "child_process.h"
#include "program_runner.h"
#include "scratch_dir.h"

namespace plimvard::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang answers through __has_feature, so both are
// asked. The result decides whether the hostile header test may cap the child's address space.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The standard fixes the sequence of mt19937, so the same seed gives the same bytes on every run.
// Only the low eight bits of each draw are kept.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// The header must bring its own newline. Each frame is seeded with seed + f, so frames differ from
// one another and a dropped, repeated or swapped frame changes the result.
std::vector<uint8_t> y4mFrames(const std::string& header, size_t frameBytes, int frames, uint32_t seed) {
  std::vector<uint8_t> out = bytesOf(header);
  for (int f = 0; f < frames; ++f) out = concat(concat(out, bytesOf("FRAME\n")), randomBytes(frameBytes, seed + f));
  return out;
}

// A leading dot is how these tests recognise the program's temporary files. The interruption test
// waits for them to appear, others check that none stay behind.
std::vector<std::string> hiddenEntries(const ScratchDir& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.entries())
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// Waits, up to a minute, until `done` holds; false if it never did.
template <typename Condition>
bool eventually(Condition done) {
  return within(std::chrono::minutes(1), done);
}

class PipelineTest : public ::testing::Test {
 protected:
  // Writing to a child that has already exited must fail with an error that feed() turns into an
  // exception. With the default disposition SIGPIPE would end the whole test process. ChildProcess
  // restores the default in the child before exec.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  std::string path(const std::string& name) const { return dir_ / name; }
  ScratchDir dir_;
};

// --- hostile headers -----------------------------------------------------

// Far below what any of the frames the headers declare would take.
constexpr long kPeakResidentCeilingKiB = 64 * 1024;

// One row of the table. The input name must be the second argument, because the test looks there
// for "-" to choose between pipe and file, and the message must contain "{in}".
struct HostileInput {
  const char* what;
  std::vector<uint8_t> input;  // a file "in", or standard input with "-"
  std::vector<std::string> args;  // "@name" is the scratch file "name"
  std::string message;            // "{in}" stands for the input's name
};

std::vector<HostileInput> hostileInputs() {
  // 3 << 20 is 3145728, the byte count that the expected messages quote as received.
  const std::vector<uint8_t> threeMiB = randomBytes(3 << 20, 1);
  // 131072 * 43332 * 3 / 2 = 8519417856 bytes for one 4:2:0 frame, which does not fit in 32 bits.
  // No frame data follows, hence the "0 of" in the message.
  const std::vector<uint8_t> wide = bytesOf("YUV4MPEG2 W131072 H43332 F25:1\nFRAME\n");  // 8.5 GB frames
  // 23168 * 23168 * 3 / 2 = 805134336 bytes declared, with only 3 MiB behind the frame marker.
  const std::vector<uint8_t> square = concat(bytesOf("YUV4MPEG2 W23168 H23168\nFRAME\n"), threeMiB);
  // The width 4294967298 is 2^32 + 2: cut to 32 bits it would pass as a plausible width of 2, so
  // the row demands a rejected tag instead. The raw rows expect different messages for the same
  // bytes: a file's size can be checked against the frame size up front, while a pipe only shows
  // the shortage when it ends.
  return {
      {"resize, a frame of 8.5 GB declared in 38 bytes", wide, {"resize", "@in", "--to", "64x64", "-o", "@o.y4m"},
       "{in}: truncated Y4M frame 0 (0 of 8519417856 bytes)"},
      {"the same from a pipe", wide, {"resize", "-", "--to", "64x64", "-o", "@o.y4m"},
       "{in}: truncated Y4M frame 0 (0 of 8519417856 bytes)"},
      {"convert, a frame of 805 MB with 3 MiB of it", square, {"convert", "@in", "-o", "@o.rgba"},
       "{in}: truncated Y4M frame 0 (3145728 of 805134336 bytes)"},
      {"the same from a pipe", square, {"convert", "-", "-o", "@o.rgba"},
       "{in}: truncated Y4M frame 0 (3145728 of 805134336 bytes)"},
      {"raw frames of 805 MB from a pipe", threeMiB, {"convert", "-", "-s", "23168x23168", "-o", "@o.rgba"},
       "{in} ends inside frame 0 (3145728 of 805134336 bytes)"},
      {"raw frames of 805 MB in a file", threeMiB, {"resize", "@in", "-s", "23168x23168", "--to", "2x2", "-o", "@o"},
       "{in} holds 3145728 bytes, not a whole number of 23168x23168 NV12 frames"},
      {"zero width", bytesOf("YUV4MPEG2 W0 H2\n"), {"convert", "-", "-o", "@o.rgba"},
       "{in}: Y4M frame size 0x2 is not a positive size"},
      {"negative height", bytesOf("YUV4MPEG2 W2 H-2\n"), {"resize", "@in", "--to", "2x2", "-o", "@o"},
       "{in}: malformed Y4M header: bad tag 'H-2'"},
      {"a width past 32 bits", bytesOf("YUV4MPEG2 W4294967298 H2\n"), {"convert", "@in", "-o", "@o.rgba"},
       "{in}: malformed Y4M header: bad tag 'W4294967298'"},
      {"the largest width the header takes", bytesOf("YUV4MPEG2 W999999998 H999999998\nFRAME\n"),
       {"convert", "-", "-o", "@o.rgba"}, "{in}: frames of 999999998x999999998 are too tall to convert"},
      {"too tall to resize", bytesOf("YUV4MPEG2 W2 H999999998\nFRAME\n"), {"resize", "-", "--to", "2x2", "-o", "@o"},
       "{in}: frames of 2x999999998 are too large to resize"},
      {"a header line without end", concat(bytesOf("YUV4MPEG2 "), std::vector<uint8_t>(1 << 20, 'W')),
       {"convert", "-", "-o", "@o.rgba"}, "{in}: truncated Y4M header"},
  };
}

TEST_F(PipelineTest, HostileHeadersFailFastWithinAMemoryCeiling) {
  for (const HostileInput& hostile : hostileInputs()) {
    SCOPED_TRACE(hostile.what);
    ScratchDir dir;
    // Written for the pipe rows too, so that the directory listing expected at the end is the same
    // for both kinds of input.
    writeFile(dir / "in", hostile.input);
    const bool fromPipe = hostile.args.at(1) == "-";
    std::vector<std::string> args;
    for (const std::string& arg : hostile.args) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
    ChildOptions options;
    options.stdinPipe = fromPipe;
    options.stderrPath = dir / "err";
    // An allocation of the declared frame fails outright instead of filling
    // the machine (AddressSanitizer reserves more address space than this).
    if (!kAddressSanitizer) options.addressSpace = rlim_t{2} << 30;
    ChildProcess child(args, options);
    if (fromPipe) {
      // Another thread feeds the pipe: the program may stop reading at any point.
      std::thread feeder([&] {
        // feed() throws once the program has quit with input still unsent, which is an expected
        // outcome here. An exception that left the thread function would call std::terminate.
        try {
          child.feed(hostile.input);
        } catch (const std::runtime_error&) {
        }
        // The program sees the end of its input only when this end is closed. Without it, a row
        // that reports truncated input would wait forever.
        child.closeStdin();
      });
      // The wait runs while the feeder is still writing, since the input can be larger than a pipe
      // holds. The join comes before `child` goes out of scope, as the thread uses it by
      // reference.
      const ChildExit exit = child.wait();
      feeder.join();
      EXPECT_EQ(exit.status, 1);
      EXPECT_LT(exit.peakResidentKiB, kPeakResidentCeilingKiB);
    } else {
      const ChildExit exit = child.wait();
      EXPECT_EQ(exit.status, 1);
      // Resident memory counts only touched pages, so this catches a frame buffer being filled,
      // while the address space limit catches one merely being reserved.
      EXPECT_LT(exit.peakResidentKiB, kPeakResidentCeilingKiB);
    }
    std::string message = hostile.message;
    // 4 is the length of "{in}". A message without the placeholder would make replace() throw
    // std::out_of_range.
    message.replace(message.find("{in}"), 4, fromPipe ? "standard input" : dir / "in");
    const std::string err = readText(dir / "err");
    // rfind with position 0 can match only at the start, so this is a prefix test and the program
    // may add detail after the message. The newline count below keeps it to a single line.
    EXPECT_EQ(err.rfind("plimvard: " + message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Neither an output file nor a temporary one may remain after the failure.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err", "in"}));
  }
}

// --- interruption --------------------------------------------------------

constexpr size_t kFrameBytes = 64 * 32 * 3 / 2;
// Must agree with kFrameBytes: 64 * 32 luma bytes plus half as many chroma bytes is 3072 per
// frame.
const std::string kHeader = "YUV4MPEG2 W64 H32 F25:1\n";

// Each case needs input that does not end by itself, a pipe left open or /dev/zero, so that the
// program is still at work when the signal arrives.
struct Interruption {
  int signal;
  std::vector<std::string> args;  // "@name" is the scratch file "name"
  size_t hiddenFiles;             // temporary files to wait for before the signal
  std::string stdinPath;          // empty: two frames through a pipe left open
};

TEST_F(PipelineTest, SignalsRemoveTemporaryFilesAndLeaveOldOutputAlone) {
  // `hiddenFiles` follows the output kind: one temporary file for a single output, one per frame
  // for a PNG sequence. Two frames are fed through the pipe, so that sequence waits for 2, while
  // /dev/zero supplies frames without end and the last case can wait for 20.
  const Interruption cases[] = {
      {SIGINT, {"convert", "-", "-o", "@o.rgba"}, 1, ""},
      {SIGTERM, {"convert", "-", "-o", "@f-%03d.png"}, 2, ""},
      {SIGHUP, {"resize", "-", "--to", "32x16", "-o", "@o.y4m"}, 1, ""},
      {SIGTERM, {"resize", "-", "-s", "64x64", "--to", "32x16", "-o", "@o.nv12"}, 1, "/dev/zero"},
      {SIGINT, {"convert", "-", "-s", "64x64", "-o", "@f-%d.png"}, 20, "/dev/zero"},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + strsignal(c.signal) + (c.stdinPath.empty() ? "" : " from " + c.stdinPath));
    ScratchDir dir;
    // Covers the output of every case, with f-000.png and f-0.png as the first names of the two
    // PNG patterns. Each case thus has an old file that a premature rename would overwrite.
    for (const char* old : {"o.rgba", "f-000.png", "o.y4m", "o.nv12", "f-0.png"}) writeFile(dir / old, "old");
    const std::vector<std::string> before = dir.entries();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
    ChildOptions options;
    options.stdinPipe = c.stdinPath.empty();
    if (!options.stdinPipe) options.stdinPath = c.stdinPath;
    ChildProcess child(args, options);
    // The two frames come to 24 + 2 * (6 + 3072) = 6180 bytes, well within a default Linux pipe,
    // so this does not block although no second thread feeds it.
    if (options.stdinPipe) child.feed(y4mFrames(kHeader, kFrameBytes, 2, 3));
    // A signal sent before the temporary files exist would leave nothing to remove and prove
    // nothing.
    EXPECT_TRUE(eventually([&] { return hiddenEntries(dir).size() >= c.hiddenFiles; }));
    child.kill(c.signal);
    const ChildExit exit = child.wait();
    // ChildExit reports 128 + signal for a killed program, but a plain exit with that status would
    // look the same, so the flag is checked separately.
    EXPECT_TRUE(exit.signalled);
    EXPECT_EQ(exit.status, 128 + c.signal);
    EXPECT_EQ(dir.entries(), before);
    for (const std::string& old : before) EXPECT_EQ(readText(dir / old), "old") << old;
  }
}

// --- outputs that are not regular files ----------------------------------

class OutputKindsTest : public PipelineTest {
 protected:
  // The reference is what the program writes to an ordinary file. The tests below compare other
  // kinds of output with it byte for byte, header included.
  void SetUp() override {
    writeFile(path("in.y4m"), y4mFrames(kHeader, kFrameBytes, 3, 7));
    const RunResult result = runProgram({"resize", path("in.y4m"), "--to", "32x16", "-o", path("ref.y4m")}, dir_);
    ASSERT_EQ(result.status, 0) << result.err;
    expected_ = readFile(path("ref.y4m"));
  }
  // Y4M whatever the name: only a name ending in .y4m says so by itself.
  std::vector<std::string> resizeTo(const std::string& output) const {
    return {"resize", path("in.y4m"), "--to", "32x16", "--format", "y4m", "-o", output};
  }
  std::vector<uint8_t> expected_;
};

TEST_F(OutputKindsTest, AFifoIsWrittenInOrderAndStaysAFifo) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // Open for writing too, so that this never waits for a writer that does not come.
  const int fifo = open(path("fifo").c_str(), O_RDWR);
  ASSERT_GE(fifo, 0);
  ChildOptions options;
  options.stderrPath = path("err");
  ChildProcess child(resizeTo(path("fifo")), options);
  // The test holds a write end itself, so the FIFO never reports an end of file and the read has
  // to ask for an exact number of bytes.
  EXPECT_EQ(readWithinAMinute(fifo, expected_.size()), expected_);
  // Closed before the wait: with no reader left, a program that still tries to write gets an error
  // instead of blocking on a full FIFO.
  close(fifo);
  EXPECT_EQ(child.wait().status, 0) << readText(path("err"));
  struct stat status {};
  // lstat looks at the name itself, so a symlink or regular file put in the FIFO's place would
  // show.
  ASSERT_EQ(lstat(path("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"err", "fifo", "in.y4m", "ref.y4m"}));
}

TEST_F(OutputKindsTest, ACharacterDeviceIsWrittenNotReplaced) {
  // The null device, made here where the test may, else the system's own.
  std::string device = path("null");
  // Device 1, 3 is the Linux null device. Creating a node takes privileges that a test run may
  // lack, hence the fallback.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  const RunResult result = runProgram(resizeTo(device), dir_);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(lstat(device.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(status.st_rdev, makedev(1, 3));
  EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
}

TEST_F(OutputKindsTest, AnExistingPipeIsWrittenDirectly) {
  // /proc/self is resolved by the process that opens it, so all three names lead to the child's
  // own standard output.
  for (const char* output : {"/dev/stdout", "/proc/self/fd/1", "-"}) {
    SCOPED_TRACE(output);
    ChildOptions options;
    options.stdoutPipe = true;
    options.stderrPath = path("err");
    ChildProcess child(resizeTo(output), options);
    EXPECT_EQ(child.readAllStdout(), expected_);
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_EQ(readText(path("err")), "");
  }
}

TEST_F(OutputKindsTest, StandardOutputTakesEveryFormat) {
  const RunResult y4m = runProgram(resizeTo("-"), dir_);
  EXPECT_EQ(y4m.status, 0) << y4m.err;
  EXPECT_EQ(bytesOf(y4m.out), expected_);
  // The output path must stay last in `toFile`, since back() is used to read the result. Two rows
  // write ref.rgba, which works because each file is compared before the next row runs.
  const struct {
    std::vector<std::string> toFile, toStdout;
  } cases[] = {
      {{"resize", path("in.y4m"), "--to", "32x16", "-o", path("ref.nv12")},
       {"resize", path("in.y4m"), "--to", "32x16", "--format", "nv12", "-o", "-"}},
      {{"convert", path("in.y4m"), "-c", "bt601", "-o", path("ref.rgba")},
       {"convert", path("in.y4m"), "-c", "bt601", "-o", "-"}},
      {{"convert", path("in.y4m"), "-o", path("ref.rgba")}, {"convert", "-", "--format", "rgba", "-o", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toStdout.back());
    ASSERT_EQ(runProgram(c.toFile, dir_).status, 0);
    const RunResult result = runProgram(c.toStdout, dir_, path("in.y4m"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytesOf(result.out), readFile(c.toFile.back()));
    // Two empty results would also compare equal.
    EXPECT_GT(result.out.size(), 0u);
  }
}

TEST_F(OutputKindsTest, ASymlinkIsFollowedToItsTarget) {
  std::filesystem::create_directory(path("elsewhere"));
  writeFile(path("elsewhere/old.y4m"), "old");
  // A relative target is resolved from the link's own directory. The second link is absolute and
  // points to a file that does not exist yet, so both replacing and creating through a link are
  // covered.
  std::filesystem::create_symlink("elsewhere/old.y4m", path("link.y4m"));
  std::filesystem::create_symlink(path("elsewhere/new.y4m"), path("dangling.y4m"));
  for (const char* link : {"link.y4m", "dangling.y4m"}) {
    const RunResult result = runProgram(resizeTo(path(link)), dir_);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
  }
  EXPECT_EQ(std::filesystem::read_symlink(path("link.y4m")), "elsewhere/old.y4m");
  EXPECT_EQ(readFile(path("elsewhere/old.y4m")), expected_);
  EXPECT_EQ(readFile(path("elsewhere/new.y4m")), expected_);
  // The listings of both directories show that no temporary file stays beside the target or beside
  // the links.
  EXPECT_EQ(ScratchDir::entriesOf(path("elsewhere")), (std::vector<std::string>{"new.y4m", "old.y4m"}));
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"dangling.y4m", "elsewhere", "in.y4m", "link.y4m", "ref.y4m"}));
}

TEST_F(OutputKindsTest, ResultsFlowWhileAPipeWaitsForMoreFrames) {
  ChildOptions options;
  options.stdinPipe = true;
  options.stdoutPipe = true;
  options.stderrPath = path("err");
  ChildProcess child({"resize", "-", "--to", "32x16", "-o", "-"}, options);
  const std::vector<uint8_t> input = readFile(path("in.y4m"));
  // 6 is the length of "FRAME\n", which gives 3078 bytes per input frame and 774 per output frame.
  const size_t inFrame = 6 + kFrameBytes, outFrame = 6 + 32 * 16 * 3 / 2;
  // The length of the output header is the program's choice, so it is what remains of the
  // reference after its three frames.
  const size_t inHeader = kHeader.size(), outHeader = expected_.size() - 3 * outFrame;
  // Each frame's result arrives before the next frame is sent.
  for (size_t f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    // The first chunk carries the header as well: bytes 0 to 3102, then 3102 to 6180, and so on.
    const auto begin = input.begin() + std::ptrdiff_t(f == 0 ? 0 : inHeader + f * inFrame);
    child.feed(std::vector<uint8_t>(begin, input.begin() + std::ptrdiff_t(inHeader + (f + 1) * inFrame)));
    const size_t from = f == 0 ? 0 : outHeader + f * outFrame, to = outHeader + (f + 1) * outFrame;
    // A program that held a result back until more input or the end of input would run into the
    // time limit here, because the next frame is sent only after this one has arrived.
    ASSERT_EQ(readWithinAMinute(child.stdoutFd(), to - from),
              std::vector<uint8_t>(expected_.begin() + std::ptrdiff_t(from), expected_.begin() + std::ptrdiff_t(to)));
  }
  // Must precede readAllStdout(), which returns only when the program closes its output, and the
  // program goes on waiting for frames while this end is open.
  child.closeStdin();
  EXPECT_EQ(child.readAllStdout(), std::vector<uint8_t>{});
  EXPECT_EQ(child.wait().status, 0) << readText(path("err"));
}

// --- FFmpeg on both ends -------------------------------------------------

TEST_F(PipelineTest, FfmpegPipesFramesThroughResize) {
  const std::string source = "-v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 -pix_fmt yuv420p";
  // The source runs twice, once into in.yuv and once through the pipeline, and testsrc2 generates
  // the same frames both times. Without pipefail the status would be that of the last FFmpeg
  // alone, hiding a failure of the resize in the middle.
  const std::string shell = std::string("set -o pipefail; ") + PLIMVARD_FFMPEG + " " + source +
                            " -f rawvideo '" + path("in.yuv") + "' && " + PLIMVARD_FFMPEG + " " + source +
                            " -f yuv4mpegpipe - | " PLIMVARD_PROGRAM " resize - --to 160x120 -o - | " +
                            PLIMVARD_FFMPEG + " -v error -f yuv4mpegpipe -i - -f rawvideo -pix_fmt yuv420p '" +
                            path("out.yuv") + "' 2>'" + path("err") + "'";
  // std::system uses sh, which need not know pipefail, so bash is started explicitly. The script
  // sits in double quotes, which is why the paths inside it use single ones.
  const std::string command = "/bin/bash -c \"" + shell + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(path("err"));
  // Halving takes every other sample of every plane, from the first.
  const std::vector<uint8_t> in = readFile(path("in.yuv")), out = readFile(path("out.yuv"));
  const size_t inFrame = 320 * 240 * 3 / 2, outFrame = 160 * 120 * 3 / 2;
  ASSERT_EQ(in.size(), 6 * inFrame);
  ASSERT_EQ(out.size(), 6 * outFrame);
  std::vector<uint8_t> expected;
  for (size_t f = 0; f < 6; ++f) {
    const uint8_t* frame = in.data() + f * inFrame;
    // The planes of a yuv420p frame follow one another: luma at 0, then the two chroma planes at
    // 76800 and 96000, each half as wide and half as high.
    const struct {
      size_t offset, width, height;
    } planes[] = {{0, 320, 240}, {320 * 240, 160, 120}, {320 * 240 * 5 / 4, 160, 120}};
    // Output luma sample (1, 1) comes from input (2, 2), at byte 2 * 320 + 2 = 642. Each frame
    // yields 19200 + 2 * 4800 = 28800 bytes, which equals outFrame.
    for (const auto& plane : planes)
      for (size_t y = 0; y < plane.height; y += 2)
        for (size_t x = 0; x < plane.width; x += 2) expected.push_back(frame[plane.offset + y * plane.width + x]);
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace plimvard::test
