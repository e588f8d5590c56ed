// The conversion export, the colour-standard matrices and the 4:2:0 packed kernels.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "cpurt/testing.h"
#include "plimvard.h"
#include "tests/support/byte_comparison.h"
#include "tests/support/colorspace_launch.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/device_buffer.h"
#include "tests/support/nv12_reference.h"
#include "tests/support/reference_matrices.h"
#include "tests/support/worked_examples.h"

namespace plimvard::test {
namespace {

// Reads the nine matrix entries back from the device symbol as raw 32-bit words. Comparing
// integers tells -0.0 from +0.0 and lets equal NaN patterns match, which comparing floats does
// not. ASSERT needs a void function, so a failed copy is reported with EXPECT and the caller still
// gets an array.
std::array<uint32_t, 9> uploadedMatrixBits() {
  std::array<uint32_t, 9> bits{};
  EXPECT_EQ(cudaMemcpyFromSymbol(bits.data(), cpurtFindSymbol("matYuv2Rgb"), sizeof bits, 0, cudaMemcpyDeviceToHost),
            cudaSuccess);
  return bits;
}

// Uploads the matrix of `code` through the export; the empty frame launches nothing.
void uploadThroughExport(int32_t code) {
  CudaNv12ToColor32(nullptr, 0, nullptr, 0, 0, 0, code);
  // Drops the error that the refused empty launch leaves behind. cudaGetLastError clears what it
  // returns, so a later status check does not see this one.
  cudaGetLastError();
}

TEST(ColorMatrix, EveryCodeUploadsItsRowBitForBit) {
  // The codes of every row, and codes no row names, which select the first.
  std::vector<int32_t> codes = {INT_MIN, -1, 0, 2, 3, 8, 11, 12, INT_MAX};
  // Adds both ends of each row's code range and the codes between them, so a row boundary that is
  // off by one shows up.
  for (const ReferenceMatrix& row : kReferenceMatrices)
    for (int32_t code = row.firstCode; code <= row.lastCode; ++code) codes.push_back(code);
  for (int32_t code : codes) {
    // Without this step a call that uploaded nothing would leave the matrix of the previous pass
    // in place, and neighbouring codes of one row would still pass. Code 4 itself is preceded by
    // 9.
    uploadThroughExport(code == 4 ? 9 : 4);  // something else first
    uploadThroughExport(code);
    const Matrix m = matrixForCode(code);
    // The reference floats are copied bytewise into integers, so a difference in the last bit of
    // one entry is enough to fail.
    std::array<uint32_t, 9> expected;
    std::memcpy(expected.data(), m.data(), sizeof expected);
    EXPECT_EQ(uploadedMatrixBits(), expected) << "code " << code << ", " << referenceMatrixForCode(code).standard;
  }
}

// The 4:2:0 packed family.
const std::vector<ColorspaceMember> kMembers = colorspaceMembers(isNv12Family);

// A frame in device memory with its host copy; samples little-endian.
struct Frame {
  // Width and height count luma samples, while pitch counts bytes per row: a 16-bit frame needs a
  // pitch of at least twice its width.
  int width, height, pitch;
  SampleFormat samples;
  std::vector<uint8_t> bytes;

  // Allocates h luma rows followed by h / 2 rows of interleaved U and V, all with the same pitch.
  // An odd height rounds the chroma rows down: 5 gives 5 + 2 = 7 rows. The 0xEE fill stays in the
  // padding, so a kernel that reads past the width picks up bytes the reference does not use.
  Frame(int w, int h, int p, SampleFormat s) : width(w), height(h), pitch(p), samples(s),
      bytes(static_cast<size_t>(p) * (h + h / 2), 0xEE) {}
  // Column counts samples, not bytes, and row runs on through both planes, so row `height` is the
  // first chroma row. Bits above the sample size are cut off; a 16-bit 0xC10E is stored as 0x0E,
  // 0xC1.
  void set(int column, int row, int32_t value) {
    uint8_t* at = &bytes[static_cast<size_t>(row) * pitch + column * samples.bytes];
    at[0] = static_cast<uint8_t>(value);
    if (samples.bytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
  }
  // Keeps the top bits of each 32-bit random word: a shift of 24 leaves 0 to 255, a shift of 16
  // leaves 0 to 65535. Columns stop at the width, so the padding keeps its fill.
  void randomise(std::mt19937& random) {
    for (int row = 0; row < height + height / 2; ++row)
      for (int column = 0; column < width; ++column) set(column, row, static_cast<int32_t>(random() >> (32 - 8 * samples.bytes)));
  }
};

// The destination image of a member, for naming a differing byte.
Layout pixelsOf(const PixelFormat& pixels, int width, int height, int dstPitch) {
  return packedPixels(width, height, static_cast<size_t>(dstPitch), static_cast<size_t>(pixels.bytes), pixels.bgr);
}

// Runs one member with the geometry of the conversion export, as every test here does.
void launch(const char* name, const DeviceBuffer& src, int srcPitch, DeviceBuffer& dst, int dstPitch, int width, int height) {
  // The launch takes an array of pointers to the arguments, in the kernel's parameter order. The
  // device addresses therefore need local variables of their own to point at.
  const uint8_t* s = src.data();
  uint8_t* d = dst.data();
  void* args[] = {&s, &srcPitch, &d, &dstPitch, &width, &height};
  // A failed ASSERT leaves this helper and not the calling test, which goes on to compare a
  // destination the kernel may not have written.
  ASSERT_EQ(cudaLaunchKernel(cpurtFindKernel(name), exportGrid(width, height), dim3(32, 2), args, 0, nullptr),
            cudaSuccess) << name;
  // Waits for the kernel to finish, so that an error during execution is reported here under the
  // member's name rather than by some later call.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << name;
}

// Converts `frame` with every member and compares whole destinations, guards included.
void expectMembersMatchReference(const Matrix& m, int width, int height, int pitchSlack, uint32_t seed) {
  // One write serves the whole loop, since the members read the same matrix symbol.
  writeMatrix("matYuv2Rgb", m);
  for (const ColorspaceMember& member : kMembers) {
    // Seeding afresh for each member gives members with the same sample format the same frame, so
    // their failures can be compared.
    std::mt19937 random(seed);
    // The slack counts samples here: width 3 with slack 1 gives a pitch of 4 bytes for 8-bit and 8
    // bytes for 16-bit samples.
    Frame frame(width, height, width * member.samples.bytes + pitchSlack * member.samples.bytes, member.samples);
    frame.randomise(random);
    DeviceBuffer src(frame.bytes.size());
    src.upload(frame.bytes);
    // In the destination the slack counts 16-byte units, and the sum is rounded up to a multiple
    // of 16. Width 3 with 4-byte pixels and slack 1 gives (12 + 16 + 15) / 16 * 16 = 32.
    const int dstPitch = (width * member.pixels.bytes + pitchSlack * 16 + 15) / 16 * 16;
    DeviceBuffer dst(static_cast<size_t>(dstPitch) * height);
    // The expectation starts from the buffer's initial contents and the reference writes its
    // pixels over them. Row padding and pixels that must not be converted are thus compared as
    // well.
    std::vector<uint8_t> expected = dst.untouched();
    member.reference(member, m, frame.bytes, frame.pitch, expected, dstPitch, width, height);
    launch(member.name, src, frame.pitch, dst, dstPitch, width, height);
    ASSERT_TRUE(holdsOnly(dst, expected, pixelsOf(member.pixels, width, height, dstPitch)))
        << member.name << " " << width << "x" << height;
  }
}

// One 2x2 block: four luma samples that share a single U and V pair, with the expected channels in
// the same order as the luma.
struct WorkedBlock {
  Matrix matrix;
  int32_t luma[4];  // (0,0), (1,0), (0,1), (1,1)
  int32_t u, v;
  Channels expected[4];
};

TEST(YuvToRgbKernel, WorkedExamplesForEveryMember) {
  // Luma 16 contributes nothing, so its red of 205 comes from chroma alone, while its green and
  // blue fall below zero and clamp to 0. At luma 235 the same chroma pushes red past the ceiling,
  // hence 255.
  const WorkedBlock bt709Block{bt709(), {16, 235, 128, 200}, 90, 240,
                               {{{205, 0, 0}}, {{255, 202, 172}}, {{255, 77, 48}}, {{255, 161, 132}}}};
  // The samples are the 8-bit ones times 256, for instance 235 * 256 = 60160 and 90 * 256 = 23040.
  // The expected channels use the full 16-bit range.
  const WorkedBlock bt2020Block{bt2020(), {4096, 60160, 32768, 51200}, 23040, 61440,
                                {{{0xC10E, 0, 0}}, {{0xFFFF, 0xBC80, 0xAC6C}}, {{0xFFFF, 0x3F6D, 0x2F59}}, {{0xFFFF, 0x9397, 0x8383}}}};
  for (const ColorspaceMember& member : kMembers) {
    const WorkedBlock& block = member.samples.bytes == 1 ? bt709Block : bt2020Block;
    writeMatrix("matYuv2Rgb", block.matrix);
    // A pitch of 4 bytes is exactly full with two 16-bit samples and leaves two bytes of padding
    // with 8-bit ones.
    Frame frame(2, 2, 4, member.samples);
    for (int i = 0; i < 4; ++i) frame.set(i % 2, i / 2, block.luma[i]);
    // Row 2 follows the two luma rows and is the only chroma row: U in column 0, V in column 1.
    frame.set(0, 2, block.u);
    frame.set(1, 2, block.v);
    DeviceBuffer src(frame.bytes.size());
    src.upload(frame.bytes);
    const int dstPitch = 32;
    DeviceBuffer dst(dstPitch * 2);
    std::vector<uint8_t> expected = dst.untouched();
    // Index i walks the block row by row, so i = 2 is column 0 of row 1, at byte 32 of the
    // destination.
    for (int i = 0; i < 4; ++i)
      writePixel(&expected[(i / 2) * dstPitch + (i % 2) * member.pixels.bytes], block.expected[i], member.samples, member.pixels);
    launch(member.name, src, 4, dst, dstPitch, 2, 2);
    EXPECT_TRUE(holdsOnly(dst, expected, pixelsOf(member.pixels, 2, 2, dstPitch))) << member.name;
  }
}

TEST(YuvToRgbKernel, WorkedExampleBytesOfTheExportedMember) {
  int examples = 0;
  for (const ColorspaceExample& e : colorspaceExamples()) {
    // The examples name their member, and the export can be checked only against those of the
    // member it launches.
    if (std::string(e.member) != kExportedMember.name) continue;
    ++examples;
    DeviceBuffer src(e.source.size());
    src.upload(e.source);
    DeviceBuffer dst(e.destination.size());
    CudaNv12ToColor32(src.data(), e.srcPitch, dst.data(), e.dstPitch, e.width, e.height, e.code);
    EXPECT_TRUE(holdsOnly(dst, e.destination, pixelsOf(kExportedMember.pixels, e.width, e.height, e.dstPitch)))
        << e.what;
  }
  // If the name filter matched nothing, the loop would check nothing and the test would still
  // pass.
  EXPECT_GT(examples, 0);
}

TEST(YuvToRgbKernel, GreyLevelsClampAndTruncate) {
  writeMatrix("matYuv2Rgb", bt709());
  // Luma 235 is exactly 255.0, 16 exactly 0; beyond them the clamp; 200 gives 214.246567.
  const std::vector<uint8_t> nv12 = {235, 16, 0, 255, 200, 200, 200, 200, 128, 128, 128, 128};
  DeviceBuffer src(nv12.size());
  src.upload(nv12);
  // Two rows of four 4-byte pixels fill the 32 bytes, so there is no padding to account for.
  DeviceBuffer dst(32);
  launch(kExportedMember.name, src, 4, dst, 16, 4, 2);
  const std::vector<uint8_t> expected = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255,
                                         214, 214, 214, 255, 214, 214, 214, 255, 214, 214, 214, 255, 214, 214, 214, 255};
  EXPECT_TRUE(sameBytes(dst.download(), expected, pixelsOf(kRgba32, 4, 2, 16)));
  writeMatrix("matYuv2Rgb", bt2020());
  // BT.2020 scale on 8-bit input: 235 gives 255.996094, 200 gives 215.083481.
  launch(kExportedMember.name, src, 4, dst, 16, 4, 2);
  EXPECT_EQ(dst.download()[0], 255);
  // Byte 16 is the red of the first pixel in the second row, where the luma is 200.
  EXPECT_EQ(dst.download()[16], 215);
}

TEST(YuvToRgbKernel, TheVProductIsRoundedAndAddedSeparately) {
  // Fused into one rounding, G would be 179.99998 and truncate to 179.
  writeMatrix("matYuv2Rgb", bt709());
  const std::vector<uint8_t> nv12 = {113, 113, 113, 113, 8, 53};
  DeviceBuffer src(nv12.size()), dst(16);
  src.upload(nv12);
  launch(kExportedMember.name, src, 2, dst, 8, 2, 2);
  // Byte 1 is the green channel of the first pixel.
  EXPECT_EQ(dst.download()[1], 180);
}

TEST(YuvToRgbKernel, NanAndInfiniteEntriesGoThroughTheClamp) {
  // Entries 0, 3 and 6 are the luma factors of R, G and B, so each channel gets one special value
  // in turn.
  Matrix m = bt709();
  m[0] = std::nanf("");                              // R: NaN passes the clamp and converts to 0
  m[3] = std::numeric_limits<float>::infinity();    // G: clamps to the ceiling
  m[6] = -std::numeric_limits<float>::infinity();   // B: clamps to 0
  // Random luma also reaches black level, where zero times infinity is NaN, so the members must
  // agree with the reference on that path too.
  expectMembersMatchReference(m, 6, 4, 2, 7);
  writeMatrix("matYuv2Rgb", m);
  // Luma 100 lies above black level 16, so the products keep the sign of the infinities. Neutral
  // chroma of 128 adds nothing.
  const std::vector<uint8_t> nv12 = {100, 100, 100, 100, 128, 128};
  DeviceBuffer src(nv12.size());
  src.upload(nv12);
  DeviceBuffer dst(16);
  launch(kExportedMember.name, src, 2, dst, 8, 2, 2);
  const std::vector<uint8_t> pixels = dst.download();
  EXPECT_TRUE(sameBytes(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), {0, 255, 0, 255},
                        pixelsOf(kRgba32, 1, 1, 4)));
}

TEST(YuvToRgbKernel, OddSizesAndPitchSlackLeaveEverythingElseUntouched) {
  // Widths 65, 127 and 130 reach past a 64-pixel step of the launch grid and end inside the next
  // one. Sizes 1x4 and 4x1 hold no whole 2x2 block.
  const struct {
    int width, height, slack;
  } sizes[] = {{2, 2, 0}, {3, 3, 1}, {1, 4, 3}, {4, 1, 3}, {64, 4, 0}, {65, 5, 7}, {127, 33, 5}, {130, 2, 0}};
  // The seed keeps counting across both loops: the eight BT.709 frames use 1 to 8 and the BT.2020
  // frames 9 to 16.
  uint32_t seed = 1;
  for (const auto& size : sizes) expectMembersMatchReference(bt709(), size.width, size.height, size.slack, seed++);
  for (const auto& size : sizes) expectMembersMatchReference(bt2020(), size.width, size.height, size.slack, seed++);
}

TEST(CudaNv12ToColor32, MatchesTheReferenceOnALargeRandomFrame) {
  // The source rows carry 24 bytes of padding and the destination rows 4032 - 4000 = 32.
  const int width = 1000, height = 700, pitch = 1024, dstPitch = 4032;
  std::mt19937 random(2024);
  Frame frame(width, height, pitch, k8Bit);
  frame.randomise(random);
  DeviceBuffer src(frame.bytes.size());
  src.upload(frame.bytes);
  DeviceBuffer dst(static_cast<size_t>(dstPitch) * height);
  const struct {
    int32_t code;
    Matrix matrix;
  } standards[] = {{1, bt709()}, {9, bt2020()},
                   {5, matrixForCode(5)}};
  for (const auto& standard : standards) {
    // The destination is not reset between standards. Each conversion overwrites the same pixels,
    // while the padding must still hold its initial bytes after the last one.
    std::vector<uint8_t> expected = dst.untouched();
    referenceConvert420(standard.matrix, k8Bit, kRgba32, frame.bytes, pitch, expected, dstPitch, width, height);
    CudaNv12ToColor32(src.data(), pitch, dst.data(), dstPitch, width, height, standard.code);
    ASSERT_TRUE(holdsOnly(dst, expected, pixelsOf(kRgba32, width, height, dstPitch))) << "code " << standard.code;
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST(CudaNv12ToColor32, LaunchGeometryAndRefusedSizes) {
  // The expected grid is (width + 63) / 64 by (height + 3) / 4, with division truncating toward
  // zero. Width -126 gives -63 / 64 = 0, but -127 gives -64 / 64 = -1, which is 0xFFFFFFFF
  // unsigned. Height 262140 gives 65535, the largest accepted here, and 262141 gives 65536.
  const struct {
    int32_t width, height;
    dim3 grid;
    bool accepted;
  } cases[] = {
      {64, 4, dim3(1, 1), true},           {65, 5, dim3(2, 2), true},
      {1, 1, dim3(1, 1), true},            {1920, 1080, dim3(30, 270), true},
      {0, 4, dim3(0, 1), false},           {-126, 4, dim3(0, 1), false},
      {4, -6, dim3(1, 0), false},          {-127, 4, dim3(0xFFFFFFFFu, 1), false},
      {4, -7, dim3(1, 0xFFFFFFFFu), false}, {1, 262140, dim3(1, 65535), true},
      {1, 262141, dim3(1, 65536), false},  {INT_MAX, 4, dim3(4261412865u, 1), false},  // INT_MAX + 63 wraps to -2147483586
  };
  int32_t code = 4;
  for (const auto& c : cases) {
    // Buffers that hold the frame when the launch is accepted.
    const int srcPitch = c.accepted ? (c.width + 7) / 8 * 8 : 8;
    // Rounds up to 8 bytes: width 65 needs 260 and gets 264. Refused sizes cannot be used for an
    // allocation, as some are negative or huge, so they get one 8-byte row.
    const int dstPitch = c.accepted ? (c.width * 4 + 7) / 8 * 8 : 8;
    const int rows = c.accepted ? c.height : 1;
    DeviceBuffer src(static_cast<size_t>(srcPitch) * (rows + rows / 2)), dst(static_cast<size_t>(dstPitch) * rows);
    uploadThroughExport(1);
    // Alternates between 7 and 4, starting with 7.
    code = code == 4 ? 7 : 4;
    CudaNv12ToColor32(src.data(), srcPitch, dst.data(), dstPitch, c.width, c.height, code);
    const cudaError_t status = cudaGetLastError();
    EXPECT_EQ(status, c.accepted ? cudaSuccess : cudaErrorInvalidConfiguration) << c.width << "x" << c.height;
    dim3 grid, block;
    // The launch record is expected to cover refused launches as well; the grid checks below
    // compare it with the refused dimensions too.
    ASSERT_TRUE(cpurtGetLastLaunch(&grid, &block));
    EXPECT_EQ(grid.x, c.grid.x) << c.width << "x" << c.height;
    EXPECT_EQ(grid.y, c.grid.y) << c.width << "x" << c.height;
    EXPECT_EQ(grid.z, 1u);
    EXPECT_EQ(block.x, 32u);
    EXPECT_EQ(block.y, 2u);
    EXPECT_EQ(block.z, 1u);
    // A refused launch writes nothing, and neither does an accepted one without a full 2x2 block,
    // such as 1x262140.
    if (!c.accepted || c.width < 2 || c.height < 2) {
      EXPECT_TRUE(holdsOnly(dst, dst.untouched())) << c.width << "x" << c.height;
    }
    // Takes the expected matrix from an empty-frame upload, puts code 1 back, then repeats the
    // conversion. If a refused launch skipped the upload, the matrix of code 1 would still be
    // there.
    uploadThroughExport(code);
    const std::array<uint32_t, 9> matrixOfCode = uploadedMatrixBits();
    uploadThroughExport(1);
    CudaNv12ToColor32(src.data(), srcPitch, dst.data(), dstPitch, c.width, c.height, code);
    cudaGetLastError();
    EXPECT_EQ(uploadedMatrixBits(), matrixOfCode) << "the matrix is uploaded whatever the launch does";
  }
}

TEST(CudaNv12ToColor32, QueuedConversionsEachUseTheirOwnMatrix) {
  const std::vector<uint8_t> nv12 = {200, 200, 200, 200, 60, 200};
  DeviceBuffer src(nv12.size());
  src.upload(nv12);
  DeviceBuffer first(16), second(16);
  // Both conversions are issued before anything is read back. The second upload must not change
  // the matrix that the first conversion uses.
  CudaNv12ToColor32(src.data(), 2, first.data(), 8, 2, 2, 1);
  CudaNv12ToColor32(src.data(), 2, second.data(), 8, 2, 2, 9);
  std::vector<uint8_t> a(16), b(16);
  ASSERT_EQ(CudaMemcpy(a.data(), first.data(), 16, PlimvardMemcpyDeviceToHost), PlimvardSuccess);
  ASSERT_EQ(CudaMemcpy(b.data(), second.data(), 16, PlimvardMemcpyDeviceToHost), PlimvardSuccess);
  // Two pixels of 4 bytes fill the 8-byte pitch, so the reference overwrites all 16 zeros.
  std::vector<uint8_t> expectedA(16), expectedB(16);
  referenceConvert420(bt709(), k8Bit, kRgba32, nv12, 2, expectedA, 8, 2, 2);
  referenceConvert420(bt2020(), k8Bit, kRgba32, nv12, 2, expectedB, 8, 2, 2);
  EXPECT_TRUE(sameBytes(a, expectedA, pixelsOf(kRgba32, 2, 2, 8))) << "BT.709";
  EXPECT_TRUE(sameBytes(b, expectedB, pixelsOf(kRgba32, 2, 2, 8))) << "BT.2020";
  // Confirms that the two matrices give different pixels for this input; otherwise the checks
  // above could not tell a mixed-up matrix from the right one.
  EXPECT_FALSE(sameBytes(a, b));
}

TEST(MemoryExports, PassTheRuntimeStatusesThrough) {
  void* p = nullptr;
  int host = 0;
  std::vector<uint8_t> in(512, 3), out(512);
  // The two enums are unrelated types, so their numeric values are compared.
  const auto same = [](PlimvardError exported, cudaError_t runtime) { return static_cast<int>(exported) == static_cast<int>(runtime); };
  ASSERT_TRUE(same(CudaMalloc(&p, 512), cudaSuccess));
  EXPECT_TRUE(same(CudaMemcpy(p, in.data(), 512, PlimvardMemcpyHostToDevice), cudaSuccess));
  EXPECT_TRUE(same(CudaMemcpy(out.data(), p, 512, PlimvardMemcpyDeviceToHost), cudaSuccess));
  EXPECT_TRUE(sameBytes(out, in));
  EXPECT_TRUE(same(CudaMemcpy(out.data(), p, 512, static_cast<PlimvardMemcpyKind>(7)),
                   cudaMemcpy(out.data(), p, 512, static_cast<cudaMemcpyKind>(7))));
  // Asks for 4609 bytes of a 512-byte allocation. The status is compared with the runtime's own
  // answer first and then with the fixed code.
  EXPECT_TRUE(same(CudaMemcpy(out.data(), p, 513 + 4096, PlimvardMemcpyDeviceToHost),
                   cudaMemcpy(out.data(), p, 513 + 4096, cudaMemcpyDeviceToHost)));
  EXPECT_TRUE(same(CudaMemcpy(out.data(), p, 513 + 4096, PlimvardMemcpyDeviceToHost), cudaErrorInvalidValue));
  // The address of a host variable did not come from CudaMalloc, so the export must report
  // whatever the runtime reports for it.
  EXPECT_TRUE(same(CudaFree(&host), cudaFree(&host)));
  EXPECT_TRUE(same(CudaFree(p), cudaSuccess));
  EXPECT_TRUE(same(CudaFree(p), cudaErrorInvalidValue));
  EXPECT_TRUE(same(CudaMalloc(nullptr, 16), cudaErrorInvalidValue));
  // Calls that succeed do not clear an earlier error, and the exports must not either. Reading it
  // here also resets it for the tests that follow.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << "the runtime keeps its error";
}

}  // namespace
}  // namespace plimvard::test
