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

// The first block of the next chunk, or the grid's end once the device has faulted.
unsigned long long WorkerPool::takeChunk(GridJob& job, unsigned int participant) {
  const size_t count = shares_.size();
  for (size_t k = 0; k < count && !deviceFaulted(); ++k) {
    Share& from = shares_[(participant + k) % count];
    if (from.next.load(std::memory_order_relaxed) >= from.end) continue;
    const unsigned long long chunk = from.next.fetch_add(1, std::memory_order_relaxed);
    if (chunk < from.end) return chunk * job.chunk;
  }
  return job.blocks;
}

// The chunk from `first`, then the chunks this thread takes after it. The
// runner starts no block after a fault but a chunk's first, which takeChunk
// checks: a fault stops the grid before its next block, as the first illegal
// access ends a kernel on a GPU.
void WorkerPool::runChunks(GridJob& job, unsigned int participant, unsigned long long first) {
  unsigned long long ran = 0;
  for (; first < job.blocks; first = takeChunk(job, participant)) {
    const unsigned long long last = std::min(first + job.chunk, job.blocks);
    const unsigned long long chunkRan = job.run(job.args, job.grid, job.block, first, last);
    ran += chunkRan;
    if (chunkRan < last - first) break;
  }
  job.ran.fetch_add(ran, std::memory_order_relaxed);
}

// Consecutive chunks to each participant, as evenly as they divide.
void WorkerPool::share(GridJob& job) {
  const unsigned long long chunks = (job.blocks + job.chunk - 1) / job.chunk, count = shares_.size();
  for (unsigned long long p = 0; p < count; ++p) {
    shares_[p].next.store(chunks * p / count, std::memory_order_relaxed);
    shares_[p].end = chunks * (p + 1) / count;
  }
}

WorkerPool::WorkerPool() { start(defaultParticipants() - 1); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned int workers) {
  stopping_ = false;
  shares_ = std::vector<Share>(workers + 1);
  // A new worker waits for the next grid, not for one that ran before it existed.
  const unsigned long long current = generation_.load();
  for (unsigned int i = 1; i <= workers; ++i) threads_.emplace_back([this, i, current] { workerLoop(i, current); });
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
  // Four chunks per thread, each thread's own share first: few enough that
  // a chunk spans whole frame rows of a large grid, enough to even out when
  // a thread that finishes early takes the others' last chunks.
  job.chunk = std::max<unsigned long long>(1, job.blocks / (participants * 4));
  // The calling thread takes the first chunk before any worker can fault:
  // the grid's first block always runs, as a GPU starts it first.
  share(job);
  const unsigned long long first = takeChunk(job, 0);
  if (threads_.empty() || job.blocks <= job.chunk) {
    runChunks(job, 0, first);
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
  runChunks(job, 0, first);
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

void WorkerPool::workerLoop(unsigned int participant, unsigned long long seen) {
  for (;;) {
    const unsigned long long current = awaitGrid(seen);
    if (current == seen) return;
    seen = current;
    GridJob& job = *job_.load(std::memory_order_relaxed);
    runChunks(job, participant, takeChunk(job, participant));
    busy_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace cpurt
