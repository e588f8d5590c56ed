// The CPU backend side by side with libyuv and a STREAM-style triad, in one
// run: every case's time, its ratio to its peer case and the fraction of the
// memory-bandwidth limit that it reaches.
#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <omp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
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

// The CPUs this process may run on: "all cores" below.
cpu_set_t processMask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0)
    for (unsigned int cpu = 0; cpu < std::thread::hardware_concurrency() && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mask);
  return mask;
}
const unsigned int kCores = [] {
  const cpu_set_t mask = processMask();
  return std::max(1, CPU_COUNT(&mask));
}();
const std::string kAllCores = "all cores";
const std::string kOneThread = "one thread";

std::vector<CaseInfo>& cases() {
  static std::vector<CaseInfo> registered;
  return registered;
}

// Wall time per iteration, or the time a case measures itself over a fixed
// number of rounds (each round's untimed half could otherwise run for minutes
// while the timed half adds up to the minimum time).
enum class Timing { kWall, kRounds };
constexpr int kRoundsPerRepetition = 40;

void addCase(const CaseInfo& info, std::function<void(benchmark::State&)> body, Timing timing = Timing::kWall) {
  cases().push_back(info);
  benchmark::internal::Benchmark* bench =
      benchmark::RegisterBenchmark(info.name.c_str(), [body](benchmark::State& state) { body(state); });
  if (timing == Timing::kRounds) bench->UseManualTime()->Iterations(kRoundsPerRepetition);
  else bench->UseRealTime();
  bench->Unit(benchmark::kMillisecond);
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
double conversionBytes(int width, int height) { return nv12Bytes(width, height) + 4.0 * width * height; }

// Warm: the same frame again and again, in the cache from the call before
// where it fits. Cold: a ring of frames larger than all the caches of the
// cores together, each call on the next, as a decoder's output arrives. A
// virtual machine may be told of one last-level cache where its cores have
// more between them: on one, all cores converted a 256 MiB ring's 1080p
// frames nearly as fast as a warm one, and rings of 1 GiB and 2 GiB alike
// at less than half that speed.
enum class Regime { kWarm, kCold };
constexpr double kColdRingBytes = 1024.0 * (1 << 20);
std::string regimeName(Regime regime) { return regime == Regime::kWarm ? "" : "/cold"; }

// NV12 frames and their RGBA destinations in device memory: one, or a ring.
struct ConversionFrames {
  ConversionFrames(int width, int height, Regime regime = Regime::kWarm) : width(width), height(height) {
    const size_t count =
        regime == Regime::kWarm ? 1 : static_cast<size_t>(kColdRingBytes / conversionBytes(width, height)) + 1;
    for (size_t f = 0; f < count; ++f) {
      sources.push_back(sampleBuffer(static_cast<size_t>(nv12Bytes(width, height)), width));
      destinations.push_back(std::make_unique<DeviceBuffer>(static_cast<size_t>(width) * height * 4));
    }
  }
  // The next call's frame: its source and destination.
  std::pair<const uint8_t*, uint8_t*> take() {
    const size_t f = next;
    next = (next + 1) % sources.size();
    return {sources[f]->data(), destinations[f]->data()};
  }
  int width, height;
  std::vector<std::unique_ptr<DeviceBuffer>> sources, destinations;
  size_t next = 0;
};

// The peer's NV12 to RGBA with BT.709 on `threads` threads. Eight even-height
// bands per thread, the same bands to the same thread at every run, as each
// of the stand-in's workers takes its own share of the blocks first and
// meets the same memory again.
void convertWithLibyuv(ConversionFrames& f, unsigned int threads) {
  const auto [luma, dst] = f.take();
  const uint8_t* chroma = luma + static_cast<size_t>(f.width) * f.height;
  const int bands = std::min(f.height / 2, 8 * static_cast<int>(threads));
  const int bandRows = ((f.height + bands - 1) / bands + 1) & ~1;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int band = 0; band < bands; ++band) {
    const int first = band * bandRows;
    const int rows = std::min(bandRows, f.height - first);
    if (rows <= 0) continue;
    NV12ToABGRMatrix(luma + static_cast<size_t>(first) * f.width, f.width,
                     chroma + static_cast<size_t>(first / 2) * f.width, f.width,
                     dst + static_cast<size_t>(first) * f.width * 4, f.width * 4, &libyuv::kYuvH709Constants,
                     f.width, rows);
  }
}

void convertWithPlimvard(ConversionFrames& f) {
  const auto [src, dst] = f.take();
  CudaNv12ToColor32(src, f.width, dst, f.width * 4, f.width, f.height, 1);
  cudaDeviceSynchronize();
}

std::string libyuvConversionName(int width, int height, const std::string& how) {
  return "libyuv NV12ToABGRMatrix/" + sizeName(width, height) + "/" + how;
}
std::string conversionName(int width, int height, const std::string& how) {
  return "CudaNv12ToColor32/" + sizeName(width, height) + "/" + how;
}

void addLibyuvConversion(int width, int height, unsigned int threads, const std::string& how, Regime regime) {
  addCase({libyuvConversionName(width, height, how), "", triadName(threads), conversionBytes(width, height)},
          [=](benchmark::State& state) {
            ConversionFrames frames(width, height, regime);
            for (auto _ : state) convertWithLibyuv(frames, threads);
          });
}

// The export on the pool as it is set (`workers`, 0 for its default),
// against the peer case `peer`.
void addConversion(int width, int height, unsigned int workers, const std::string& how, const std::string& peer,
                   Regime regime) {
  addCase({conversionName(width, height, how), peer, triadName(workers == 1 ? 1 : kCores),
           conversionBytes(width, height)},
          [=](benchmark::State& state) {
            ConversionFrames frames(width, height, regime);
            Workers pool(workers);
            for (auto _ : state) convertWithPlimvard(frames);
          });
}

// Where the application runs an OpenMP pool of its own: rounds of calls of
// the export alternating with rounds of the peer's region, both pools at
// their default wait policies; a case times its own rounds, against its time
// alone.
constexpr int kCallsPerRound = 24;
const std::string kBesidePool = "all cores, in rounds beside the other pool";

void addAlternatingRounds(int width, int height, bool timeExport) {
  const std::string name = timeExport ? conversionName(width, height, kBesidePool)
                                      : libyuvConversionName(width, height, kBesidePool);
  const std::string alone = timeExport ? conversionName(width, height, kAllCores)
                                       : libyuvConversionName(width, height, kAllCores);
  addCase({name, alone, "", 0},
          [=](benchmark::State& state) {
            ConversionFrames frames(width, height);
            const auto ours = [&] { convertWithPlimvard(frames); };
            const auto peers = [&] { convertWithLibyuv(frames, kCores); };
            for (auto _ : state) {
              for (int i = 0; i < kCallsPerRound; ++i) timeExport ? peers() : ours();
              const auto start = std::chrono::steady_clock::now();
              for (int i = 0; i < kCallsPerRound; ++i) timeExport ? ours() : peers();
              const std::chrono::duration<double> round = std::chrono::steady_clock::now() - start;
              state.SetIterationTime(round.count() / kCallsPerRound);
            }
          },
          Timing::kRounds);
}

// Every member of the colour-space module at 1920x1080, launched directly
// through its device name with the geometry its family needs (planes stacked
// at one pitch), by the default pool (`workers` 0) or one worker, against
// the conversion on as many.
void addKernel(const ColorspaceMember& k, unsigned int workers) {
  constexpr int width = 1920, height = 1080;
  const int32_t srcPitch = k.sourcePixelBytes() * width, dstPitch = k.destinationPixelBytes() * width;
  const size_t srcBytes = static_cast<size_t>(srcPitch) * k.sourceRows(height);
  const size_t dstBytes = static_cast<size_t>(dstPitch) * k.destinationRows(height);
  const std::string how = workers == 1 ? "one worker" : kAllCores;
  addCase({std::string(k.name) + "/" + sizeName(width, height) + (workers == 1 ? "/" + how : ""),
           conversionName(width, height, how), triadName(workers == 1 ? 1 : kCores),
           static_cast<double>(srcBytes + dstBytes)},
          [=](benchmark::State& state) {
            const void* kernel = cpurtFindKernel(k.name);
            if (kernel == nullptr) {
              state.SkipWithError("kernel not registered");
              return;
            }
            Workers pool(workers);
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

// The default pool (`workers` 0) on all cores and one worker, each against
// the peer on as many threads, warm and cold.
void addConversions(int width, int height, Regime regime) {
  for (const auto& [workers, how, peerHow] : {std::tuple{0u, kAllCores, kAllCores},
                                              std::tuple{1u, std::string("one worker"), kOneThread}}) {
    const std::string peer = peerHow + regimeName(regime);
    addLibyuvConversion(width, height, workers == 1 ? 1 : kCores, peer, regime);
    addConversion(width, height, workers, how + regimeName(regime), libyuvConversionName(width, height, peer),
                  regime);
  }
}

const std::vector<std::pair<int, int>> kConversionSizes = {{1920, 1080}, {3840, 2160}};

void registerCases() {
  addTriad(kCores);
  addTriad(1);
  for (const Regime regime : {Regime::kWarm, Regime::kCold})
    for (const auto& [width, height] : kConversionSizes) addConversions(width, height, regime);
  for (const auto& [width, height] : kConversionSizes)
    for (const bool timeExport : {true, false}) addAlternatingRounds(width, height, timeExport);
  for (const unsigned int workers : {0u, 1u})
    for (const ColorspaceMember& k : plimvard::test::kColorspaceMembers) addKernel(k, workers);
  for (const auto& [frames, dstWidth, dstHeight] : {std::tuple{8, 640, 360}, std::tuple{8, 960, 540},
                                                    std::tuple{32, 640, 360}}) {
    for (const unsigned int threads : {1u, kCores}) addLibyuvResize(frames, dstWidth, dstHeight, threads);
    for (const unsigned int workers : {0u, 1u}) addResize(frames, dstWidth, dstHeight, workers);
  }
  addEmptyLaunch(dim3(30, 270), "1920x1080 grid");
  addEmptyLaunch(dim3(kCores), "one block per core");
  addEmptyLaunch(dim3(1), "one block");
}

// Where the process is given two CPUs (a container's cpuset, a CPU manager,
// numactl): the same binary again under a mask of this process's last two
// CPUs, the pool at its default size and the peer on two threads.
const std::string kTwoCoreMask = "all cores, two-core mask";
constexpr const char* kTwoCoreFlag = "--plimvard_two_core_medians=";

void addTwoCoreCases(bool registered) {
  for (const auto& [width, height] : kConversionSizes) {
    const CaseInfo peer{libyuvConversionName(width, height, kTwoCoreMask), "", "", conversionBytes(width, height)};
    const CaseInfo ours{conversionName(width, height, kTwoCoreMask), peer.name, "", conversionBytes(width, height)};
    if (!registered) {
      cases().push_back(peer);
      cases().push_back(ours);
      continue;
    }
    addCase(peer, [=](benchmark::State& state) {
      ConversionFrames frames(width, height);
      for (auto _ : state) convertWithLibyuv(frames, kCores);
    });
    addCase(ours, [=](benchmark::State& state) {
      ConversionFrames frames(width, height);
      for (auto _ : state) convertWithPlimvard(frames);
    });
  }
}

// Runs the two-core cases in a child under the mask, with this run's
// arguments; their medians by name, none where the machine has fewer than
// three CPUs (two would be the whole machine) or the child failed.
std::map<std::string, double> runTwoCoreChild(char* self, int argc, char** argv) {
  const cpu_set_t all = processMask();
  if (CPU_COUNT(&all) < 3) return {};
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
  char path[] = "/tmp/plimvard-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string flag = kTwoCoreFlag + std::string(path);
  std::vector<char*> args(argv, argv + argc);
  args[0] = self;
  args.push_back(const_cast<char*>(flag.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    sched_setaffinity(0, sizeof two, &two);
    execv("/proc/self/exe", args.data());
    _exit(127);
  }
  int status = 0;
  std::map<std::string, double> medians;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::ifstream in(path);
    double seconds = 0;
    std::string name;
    while (in >> seconds && std::getline(in >> std::ws, name)) medians[name] = seconds;
  }
  std::remove(path);
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  std::string twoCoreMedians;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(kTwoCoreFlag, 0) == 0) twoCoreMedians = argv[i] + std::strlen(kTwoCoreFlag);
  if (!twoCoreMedians.empty()) {
    benchmark::Initialize(&argc, argv);
    addTwoCoreCases(true);
    plimvard::bench::SummaryReporter reporter(cases(), twoCoreMedians);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
  }
  // Before any thread starts: the child is forked.
  const std::map<std::string, double> twoCore = runTwoCoreChild(argv[0], argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerCases();
  addTwoCoreCases(false);
  // The build is picked when the library loads.
  std::printf("cpurtCodePath: %s, %u cores, pool of %u\n", cpurtCodePath(), kCores, cpurtGetWorkerCount());
  plimvard::bench::SummaryReporter reporter(cases());
  reporter.addMedians(twoCore);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
