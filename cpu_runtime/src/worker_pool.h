// A persistent pool of host threads that runs the blocks of one grid at a
// time; from the process's first thread, where the process has an OpenMP
// runtime whose team keeps the workers from their cores, on that team
// instead, so that the application's threads and the pool's do not take
// turns on the same cores.
#ifndef CPURT_WORKER_POOL_H
#define CPURT_WORKER_POOL_H

#include <cuda_runtime.h>

#include "cpu_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cpurt {

class CoreBackoff;

// Keeps a thread off what failed it, for a while: twice as long each time
// it fails again when tried, back to the shortest once it works.
class Backoff {
 public:
  bool holdsOff(std::chrono::steady_clock::time_point now) const { return now < calmUntil_; }
  void failed(std::chrono::steady_clock::time_point now) {
    calmUntil_ = now + period_;
    period_ = std::min(2 * period_, kLongest);
  }
  void worked() { period_ = kShortest; }

 private:
  static constexpr std::chrono::microseconds kShortest{1000}, kLongest{128000};
  std::chrono::steady_clock::time_point calmUntil_{};
  std::chrono::microseconds period_ = kShortest;
};

struct GridJob {
  cpurtBlockRunner run;
  void* const* args;
  dim3 grid;
  dim3 block;
  unsigned long long blocks;
  unsigned long long piece;    // blocks per piece, the last one maybe fewer
  unsigned long long ran = 0;  // blocks run, fewer after a fault
};

class WorkerPool {
 public:
  static WorkerPool& instance();
  ~WorkerPool();

  // Runs every block of the job on the calling thread and the workers; returns
  // when all are done.
  void run(GridJob& job);
  // Threads that run a grid, the caller included; 0 means the default, one
  // per CPU the process may use.
  void resize(unsigned int participants);
  unsigned int participants() const { return static_cast<unsigned int>(shares_.size()); }

  // The process's OpenMP runtime, where one is loaded: its parallel region
  // and the number of the calling thread in its team.
  struct OpenMpRuntime {
    void (*parallel)(void (*)(void*), void*, unsigned int, unsigned int) = nullptr;
    int (*threadNum)() = nullptr;
  };

 private:
  WorkerPool();
  void start(unsigned int participants);
  void stop();
  // The workers, started at the first grid that needs them.
  void startWorkers();
  // Whether the grid runs on the OpenMP runtime's team instead.
  bool joinsOpenMpTeam() const;
  void runOnOpenMpTeam(GridJob& job, unsigned long long first);
  // Whether most workers missed a grid that took long enough to join, or
  // joined it late.
  bool runOnWorkers(GridJob& job, unsigned long long first);
  void noteWorkers(bool missed);
  void workerLoop(unsigned int participant, unsigned long long seen);
  // The generation after `seen`, or `seen` when stopping.
  unsigned long long awaitGrid(unsigned long long seen, CoreBackoff& backoff);

  // Each participant's run of pieces: its own first, from the front, so that
  // a thread meets the same blocks, and their memory, from one grid to the
  // next; then what is left of the others', from the back, so that a thread
  // and the one taking over its share do not take turns along the same
  // rows. The pieces left are [front, back), packed as (front << 32) | back
  // so that either end is taken by one compare-and-swap. A worker reports on
  // its own line the grid it joined, then the blocks it ran and the grid it
  // finished, so that joining and finishing take no read-modify-write that
  // all threads contend for.
  struct alignas(64) Share {
    std::atomic<unsigned long long> pieces{0};
    std::atomic<unsigned long long> joined{0};
    unsigned long long ran = 0;
    std::atomic<unsigned long long> finished{0};
    std::chrono::steady_clock::time_point joinedAt{};
    // Its owner found it empty: cleared when a grid is shared out, then
    // read and written by the owner alone.
    bool ownEmptied = false;
  };
  void share(GridJob& job);
  bool takeFrom(size_t p, bool own, const GridJob& job, unsigned long long& first);
  unsigned long long takePiece(GridJob& job, unsigned int participant);
  // Blocks run.
  unsigned long long runPieces(GridJob& job, unsigned int participant, unsigned long long first);
  // The blocks of the workers that joined `generation`, once each has
  // finished it. A worker that had not joined by the time the caller ran out
  // of pieces never will: a thread that lost its core does not hold up the grid.
  // `onTime`: the workers that joined within a while of `woken`.
  unsigned long long awaitWorkers(unsigned long long generation, std::chrono::steady_clock::time_point woken,
                                  unsigned int& onTime);

  // Participant p's share may have pieces left while bit p is set: a thread
  // whose own share is done looks for the others' here, on one line, rather
  // than on every other thread's.
  struct alignas(64) OpenShares {
    std::atomic<unsigned long long> bits{0};
  };
  static constexpr size_t kSharesPerWord = 64;
  // The next share from `participant` on, its own first, that may have pieces left; shares_.size() if none.
  size_t nextOpenShare(size_t participant) const;
  void closeShare(size_t participant);

  std::vector<Share> shares_;
  std::vector<OpenShares> open_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::atomic<GridJob*> job_{nullptr};
  std::atomic<unsigned long long> generation_{0};
  // The last grid no worker may join any more.
  std::atomic<unsigned long long> closed_{0};
  WaitPolicy policy_ = WaitPolicy::kDefault;
  OpenMpUse openMpUse_ = OpenMpUse::kAuto;
  OpenMpRuntime openMp_;
  Backoff teamBackoff_, workersBackoff_;
  bool teamPreferred_ = false, workersAwake_ = false;
  // The first of the grids in a row that found the workers without their cores.
  std::optional<std::chrono::steady_clock::time_point> missingSince_;
  // More threads than CPUs: a waiting thread would only take a core from one with work.
  bool oversubscribed_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace cpurt

#endif  // CPURT_WORKER_POOL_H
