// The CPU backend side by side with libyuv and a STREAM-style triad, in one
// run: every case's time, its ratio to its peer case and the fraction of the
// memory-bandwidth limit that it reaches.
#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <omp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/summary_reporter.h"
#include "plimvard.h"
#include "tests/support/colorspace_member_table.h"
#include "tests/support/device_buffer.h"

namespace {

using plimvard::bench::CaseInfo;
using plimvard::test::ColorspaceMember;
using plimvard::test::DeviceBuffer;

const unsigned int kCores = std::max(1u, std::thread::hardware_concurrency());
const std::string kAllCores = "all cores";
const std::string kOneThread = "one thread";

std::vector<CaseInfo>& cases() {
  static std::vector<CaseInfo> registered;
  return registered;
}

void addCase(const CaseInfo& info, std::function<void(benchmark::State&)> body) {
  cases().push_back(info);
  benchmark::RegisterBenchmark(info.name.c_str(), [body](benchmark::State& state) { body(state); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

std::string sizeName(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
std::string triadName(unsigned int threads) { return "Triad/" + (threads == 1 ? kOneThread : kAllCores); }

// The stand-in's workers for one case; all cores again afterwards.
struct Workers {
  explicit Workers(unsigned int count) { cpurtSetWorkerCount(count); }
  ~Workers() { cpurtSetWorkerCount(0); }
};

// Device memory holding camera-like samples: smooth gradients with a little
// noise, so that clamping is as rare and as predictable as in real video.
std::unique_ptr<DeviceBuffer> sampleBuffer(size_t bytes, int rowBytes) {
  std::vector<uint8_t> host(bytes);
  std::mt19937 noise(12345);
  for (size_t i = 0; i < bytes; ++i) {
    const size_t column = i % rowBytes, row = i / rowBytes;
    host[i] = static_cast<uint8_t>(column / 8 + row / 4 + (noise() & 15));
  }
  auto buffer = std::make_unique<DeviceBuffer>(bytes);
  buffer->upload(host);
  return buffer;
}

// a[i] = b[i] + s * c[i] over arrays far larger than the caches; the bytes
// counted are those STREAM counts, two reads and one write per element.
void addTriad(unsigned int threads) {
  constexpr size_t kElements = 12u << 20;
  addCase({triadName(threads), "", "", 3.0 * sizeof(double) * kElements}, [threads](benchmark::State& state) {
    std::vector<double> a(kElements, 0.0), b(kElements, 1.0), c(kElements, 2.0);
    const long long n = static_cast<long long>(kElements);
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1 << 16) num_threads(threads)
      for (long long i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
      benchmark::DoNotOptimize(a.data());
    }
  });
}

double nv12Bytes(int width, int height) { return 1.5 * width * height; }

// The peer's NV12 to RGBA with BT.709, on `threads` threads in bands of rows.
void addLibyuvConversion(int width, int height, unsigned int threads) {
  const double bytes = nv12Bytes(width, height) + 4.0 * width * height;
  addCase({"libyuv NV12ToABGRMatrix/" + sizeName(width, height) + "/" + (threads == 1 ? kOneThread : kAllCores),
           "", triadName(threads), bytes},
          [=](benchmark::State& state) {
            const auto src = sampleBuffer(static_cast<size_t>(nv12Bytes(width, height)), width);
            DeviceBuffer dst(static_cast<size_t>(width) * height * 4);
            const uint8_t* luma = src->data();
            const uint8_t* chroma = luma + static_cast<size_t>(width) * height;
            // Eight even-height bands per thread, the same bands to the same
            // thread at every run, as each of the stand-in's workers takes its
            // own share of the blocks first and meets the same memory again.
            const int bands = std::min(height / 2, 8 * static_cast<int>(threads));
            const int bandRows = ((height + bands - 1) / bands + 1) & ~1;
            for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
              for (int band = 0; band < bands; ++band) {
                const int first = band * bandRows;
                const int rows = std::min(bandRows, height - first);
                if (rows <= 0) continue;
                NV12ToABGRMatrix(luma + static_cast<size_t>(first) * width, width,
                                 chroma + static_cast<size_t>(first / 2) * width, width,
                                 dst.data() + static_cast<size_t>(first) * width * 4, width * 4,
                                 &libyuv::kYuvH709Constants, width, rows);
              }
            }
          });
}

// The export itself, on all cores or on one worker, against the peer on as many threads.
void addConversion(int width, int height, unsigned int workers) {
  const std::string how = workers == 1 ? "one worker" : kAllCores;
  const std::string peerThreads = workers == 1 ? kOneThread : kAllCores;
  const double bytes = nv12Bytes(width, height) + 4.0 * width * height;
  addCase({"CudaNv12ToColor32/" + sizeName(width, height) + "/" + how,
           "libyuv NV12ToABGRMatrix/" + sizeName(width, height) + "/" + peerThreads, triadName(workers), bytes},
          [=](benchmark::State& state) {
            const auto src = sampleBuffer(static_cast<size_t>(nv12Bytes(width, height)), width);
            DeviceBuffer dst(static_cast<size_t>(width) * height * 4);
            Workers pool(workers);
            for (auto _ : state) {
              CudaNv12ToColor32(src->data(), width, dst.data(), width * 4, width, height, 1);
              cudaDeviceSynchronize();
            }
          });
}

// Every member of the colour-space module at 1920x1080, launched directly
// through its device name with the geometry its family needs: planes stacked
// at one pitch.
void addKernel(const ColorspaceMember& k) {
  constexpr int width = 1920, height = 1080;
  const int32_t srcPitch = k.sourcePixelBytes() * width, dstPitch = k.destinationPixelBytes() * width;
  const size_t srcBytes = static_cast<size_t>(srcPitch) * k.sourceRows(height);
  const size_t dstBytes = static_cast<size_t>(dstPitch) * k.destinationRows(height);
  addCase({std::string(k.name) + "/" + sizeName(width, height),
           "libyuv NV12ToABGRMatrix/" + sizeName(width, height) + "/" + kAllCores, triadName(kCores),
           static_cast<double>(srcBytes + dstBytes)},
          [=](benchmark::State& state) {
            const void* kernel = cpurtFindKernel(k.name);
            if (kernel == nullptr) {
              state.SkipWithError("kernel not registered");
              return;
            }
            const auto src = sampleBuffer(srcBytes, srcPitch);
            DeviceBuffer dst(dstBytes);
            const uint8_t* source = src->data();
            uint8_t* destination = dst.data();
            int32_t sp = srcPitch, dp = dstPitch, w = width, h = height;
            void* args[] = {&source, &sp, &destination, &dp, &w, &h};
            const dim3 block(32, 2);
            const dim3 grid((width / 2 + 31) / 32, (k.threadRows(height) + 1) / 2);
            for (auto _ : state) {
              cudaLaunchKernel(kernel, grid, block, args, 0, nullptr);
              cudaDeviceSynchronize();
            }
          });
}

double resizeBytes(int srcWidth, int dstWidth, int dstHeight) {
  // Every sampled source row is read whole, in cache lines; skipped rows are not.
  return 1.5 * dstHeight * (srcWidth + dstWidth);
}

std::string resizeName(int frames, int dstWidth, int dstHeight, const std::string& how) {
  return std::to_string(frames) + " x 1920x1080 to " + sizeName(dstWidth, dstHeight) + "/" + how;
}

// The peer's nearest-neighbour NV12 scaling, frame by frame, on `threads` threads.
void addLibyuvResize(int frames, int dstWidth, int dstHeight, unsigned int threads) {
  constexpr int srcWidth = 1920, srcHeight = 1080;
  const std::string how = threads == 1 ? kOneThread : kAllCores;
  addCase({"libyuv NV12Scale " + resizeName(frames, dstWidth, dstHeight, how), "", triadName(threads),
           frames * resizeBytes(srcWidth, dstWidth, dstHeight)},
          [=](benchmark::State& state) {
            const size_t srcFrame = static_cast<size_t>(nv12Bytes(srcWidth, srcHeight));
            const size_t dstFrame = static_cast<size_t>(nv12Bytes(dstWidth, dstHeight));
            const auto src = sampleBuffer(srcFrame * frames, srcWidth);
            DeviceBuffer dst(dstFrame * frames);
            for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
              for (int f = 0; f < frames; ++f) {
                const uint8_t* in = src->data() + f * srcFrame;
                uint8_t* out = dst.data() + f * dstFrame;
                libyuv::NV12Scale(in, srcWidth, in + srcWidth * srcHeight, srcWidth, srcWidth, srcHeight, out,
                                  dstWidth, out + dstWidth * dstHeight, dstWidth, dstWidth, dstHeight,
                                  libyuv::kFilterNone);
              }
            }
          });
}

// The export on all cores or on one worker, against the peer on one thread.
void addResize(int frames, int dstWidth, int dstHeight, unsigned int workers) {
  constexpr int srcWidth = 1920, srcHeight = 1080;
  const std::string how = workers == 1 ? "one worker" : kAllCores;
  addCase({"CudaResizeNV12Batch/" + resizeName(frames, dstWidth, dstHeight, how),
           "libyuv NV12Scale " + resizeName(frames, dstWidth, dstHeight, kOneThread), triadName(workers),
           frames * resizeBytes(srcWidth, dstWidth, dstHeight)},
          [=](benchmark::State& state) {
            const auto src = sampleBuffer(static_cast<size_t>(nv12Bytes(srcWidth, srcHeight)) * frames, srcWidth);
            DeviceBuffer dst(static_cast<size_t>(nv12Bytes(dstWidth, dstHeight)) * frames);
            Workers pool(workers);
            for (auto _ : state) {
              CudaResizeNV12Batch(src->data(), srcWidth, srcWidth, srcHeight, dst.data(), dstWidth, dstWidth,
                                  dstHeight, frames);
              cudaDeviceSynchronize();
            }
          });
}

// Launch cost: the 1920x1080 conversion grid whose every thread fails the
// bound test at once (height 0); grids of one block per core (waking the
// workers) and of one block (run by the caller alone).
void addEmptyLaunch(const dim3 grid, const std::string& what) {
  addCase({"Empty launch/" + what, "", "", 0}, [=](benchmark::State& state) {
    const void* kernel = cpurtFindKernel("YuvToRgbKernel<uchar2, RGBA32, uint2>");
    const uint8_t* source = nullptr;
    uint8_t* destination = nullptr;
    int32_t pitch = 0, width = 0, height = 0;
    void* args[] = {&source, &pitch, &destination, &pitch, &width, &height};
    for (auto _ : state) cudaLaunchKernel(kernel, grid, dim3(32, 2), args, 0, nullptr);
  });
}

void registerCases() {
  addTriad(kCores);
  addTriad(1);
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    for (const unsigned int threads : {kCores, 1u}) {
      addLibyuvConversion(width, height, threads);
      addConversion(width, height, threads);
    }
  for (const ColorspaceMember& k : plimvard::test::kColorspaceMembers) addKernel(k);
  for (const auto& [frames, dstWidth, dstHeight] : {std::tuple{8, 640, 360}, std::tuple{8, 960, 540},
                                                    std::tuple{32, 640, 360}}) {
    for (const unsigned int threads : {1u, kCores}) addLibyuvResize(frames, dstWidth, dstHeight, threads);
    for (const unsigned int workers : {kCores, 1u}) addResize(frames, dstWidth, dstHeight, workers);
  }
  addEmptyLaunch(dim3(30, 270), "1920x1080 grid");
  addEmptyLaunch(dim3(kCores), "one block per core");
  addEmptyLaunch(dim3(1), "one block");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerCases();
  std::printf("CPU runner build: %s, %u cores\n", cpurtCodePath(), kCores);
  plimvard::bench::SummaryReporter reporter(cases());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
