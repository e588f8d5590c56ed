#include "worker_pool.h"

#include "runtime_state.h"

#include <algorithm>
#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace cpurt {
namespace {
// Workers spin this long after a grid before they sleep, so that a stream of
// launches does not pay for waking threads each time.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

unsigned int defaultParticipants() { return std::max(1u, std::thread::hardware_concurrency()); }

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The first block of the next chunk, or the grid's end once the device has faulted.
unsigned long long takeChunk(GridJob& job) {
  const unsigned long long first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
  return deviceFaulted() ? job.blocks : first;
}

// The chunk from `first`, then the chunks this thread takes after it. The
// runner starts no block after a fault but a chunk's first, which takeChunk
// checks: a fault stops the grid before its next block, as the first illegal
// access ends a kernel on a GPU.
void runChunks(GridJob& job, unsigned long long first) {
  unsigned long long ran = 0;
  for (; first < job.blocks; first = takeChunk(job)) {
    const unsigned long long last = std::min(first + job.chunk, job.blocks);
    const unsigned long long chunkRan = job.run(job.args, job.grid, job.block, first, last);
    ran += chunkRan;
    if (chunkRan < last - first) break;
  }
  job.ran.fetch_add(ran, std::memory_order_relaxed);
}
}  // namespace

#if defined(_WIN32)
// Never destroyed: a DLL's static destructors run under the loader lock,
// where joining a thread never returns. The DLL is pinned, so the workers'
// code stays mapped until the process ends and takes them with it.
WorkerPool& WorkerPool::instance() {
  static WorkerPool* pool = [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&runChunks), &self);
    return new WorkerPool;
  }();
  return *pool;
}
#else
WorkerPool& WorkerPool::instance() {
  static WorkerPool pool;
  return pool;
}
#endif

WorkerPool::WorkerPool() { start(defaultParticipants() - 1); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned int workers) {
  stopping_ = false;
  // A new worker waits for the next grid, not for one that ran before it existed.
  const unsigned long long current = generation_.load();
  for (unsigned int i = 0; i < workers; ++i) threads_.emplace_back([this, current] { workerLoop(current); });
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::resize(unsigned int participants) {
  stop();
  start((participants == 0 ? defaultParticipants() : participants) - 1);
}

void WorkerPool::run(GridJob& job) {
  const unsigned long long participants = threads_.size() + 1;
  // Four chunks per thread, taken as threads come free: few enough that a
  // chunk spans whole frame rows of a large grid, enough to even out.
  job.chunk = std::max<unsigned long long>(1, job.blocks / (participants * 4));
  // The calling thread takes the first chunk before any worker can fault:
  // the grid's first block always runs, as a GPU starts it first.
  const unsigned long long first = takeChunk(job);
  if (threads_.empty() || job.blocks <= job.chunk) {
    runChunks(job, first);
    return;
  }
  job_.store(&job, std::memory_order_relaxed);
  busy_.store(static_cast<unsigned int>(threads_.size()), std::memory_order_relaxed);
  {
    // Under the lock, so that a worker about to sleep cannot miss the grid.
    std::lock_guard<std::mutex> guard(lock_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  runChunks(job, first);
  // The workers are finishing their last chunks by now; yield to one that
  // the system has descheduled.
  for (unsigned int spins = 0; busy_.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins % 64 == 63) std::this_thread::yield();
    else pause();
  }
  job_.store(nullptr, std::memory_order_relaxed);
}

unsigned long long WorkerPool::awaitGrid(unsigned long long seen) {
  const auto sleepAt = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (unsigned int spins = 0;; ++spins) {
    if (stopping_.load(std::memory_order_relaxed)) return seen;
    const unsigned long long current = generation_.load(std::memory_order_acquire);
    if (current != seen) return current;
    if (spins % 64 == 63 && std::chrono::steady_clock::now() >= sleepAt) break;
    pause();
  }
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [&] { return stopping_.load() || generation_.load() != seen; });
  return stopping_.load() ? seen : generation_.load(std::memory_order_acquire);
}

void WorkerPool::workerLoop(unsigned long long seen) {
  for (;;) {
    const unsigned long long current = awaitGrid(seen);
    if (current == seen) return;
    seen = current;
    GridJob& job = *job_.load(std::memory_order_relaxed);
    runChunks(job, takeChunk(job));
    busy_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace cpurt
