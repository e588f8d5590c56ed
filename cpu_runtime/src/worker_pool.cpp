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
                       reinterpret_cast<LPCWSTR>(&defaultParticipants), &self);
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

size_t WorkerPool::nextOpenShare(size_t participant) const {
  const size_t count = shares_.size();
  for (size_t k = 0; k < count;) {
    const size_t p = (participant + k) % count, word = p / kSharesPerWord, bit = p % kSharesPerWord;
    // The open shares of p's word from p on, up to the wrap-around.
    const unsigned long long open = open_[word].bits.load(std::memory_order_relaxed) >> bit;
    const size_t inWord = std::min(kSharesPerWord - bit, count - p);
    if (open != 0 && static_cast<size_t>(__builtin_ctzll(open)) < inWord)
      return p + static_cast<size_t>(__builtin_ctzll(open));
    k += inWord;
  }
  return count;
}

void WorkerPool::closeShare(size_t participant) {
  open_[participant / kSharesPerWord].bits.fetch_and(~(1ull << (participant % kSharesPerWord)),
                                                     std::memory_order_relaxed);
}

// The first block of the next chunk, own share first; the grid's end when no
// share has one left or the device has faulted.
unsigned long long WorkerPool::takeChunk(GridJob& job, unsigned int participant) {
  for (size_t p = nextOpenShare(participant); p < shares_.size() && !deviceFaulted(); p = nextOpenShare(participant)) {
    Share& from = shares_[p];
    const unsigned long long chunk = from.next.fetch_add(1, std::memory_order_relaxed);
    if (chunk + 1 >= from.end) closeShare(p);
    if (chunk < from.end) return chunk * job.chunk;
  }
  return job.blocks;
}

// The chunk from `first`, then the chunks this thread takes after it. The
// runner starts no block after a fault but a chunk's first, which takeChunk
// checks: a fault stops the grid before its next block, as the first illegal
// access ends a kernel on a GPU.
unsigned long long WorkerPool::runChunks(GridJob& job, unsigned int participant, unsigned long long first) {
  unsigned long long ran = 0;
  for (; first < job.blocks; first = takeChunk(job, participant)) {
    const unsigned long long last = std::min(first + job.chunk, job.blocks);
    const unsigned long long chunkRan = job.run(job.args, job.grid, job.block, first, last);
    ran += chunkRan;
    if (chunkRan < last - first) break;
  }
  return ran;
}

unsigned long long WorkerPool::awaitWorkers(unsigned long long generation) {
  unsigned long long ran = 0;
  for (size_t p = 1; p < shares_.size(); ++p) {
    // The workers are finishing their last chunks by now; yield to one that
    // the system has descheduled.
    for (unsigned int spins = 0; shares_[p].finished.load(std::memory_order_acquire) != generation; ++spins) {
      if (spins % 64 == 63) std::this_thread::yield();
      else pause();
    }
    ran += shares_[p].ran;
  }
  return ran;
}

// Consecutive chunks to each participant, as evenly as they divide.
void WorkerPool::share(GridJob& job) {
  const unsigned long long chunks = (job.blocks + job.chunk - 1) / job.chunk, count = shares_.size();
  unsigned long long open = 0;
  for (unsigned long long p = 0; p < count; ++p) {
    const unsigned long long first = chunks * p / count, end = chunks * (p + 1) / count;
    shares_[p].next.store(first, std::memory_order_relaxed);
    shares_[p].end = end;
    if (first < end) open |= 1ull << (p % kSharesPerWord);
    if (p % kSharesPerWord == kSharesPerWord - 1 || p + 1 == count) {
      open_[p / kSharesPerWord].bits.store(open, std::memory_order_relaxed);
      open = 0;
    }
  }
}

WorkerPool::WorkerPool() { start(defaultParticipants() - 1); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned int workers) {
  stopping_ = false;
  shares_ = std::vector<Share>(workers + 1);
  open_ = std::vector<OpenShares>((shares_.size() + kSharesPerWord - 1) / kSharesPerWord);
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
    job.ran = runChunks(job, 0, first);
    return;
  }
  job_.store(&job, std::memory_order_relaxed);
  unsigned long long generation;
  {
    // Under the lock, so that a worker about to sleep cannot miss the grid.
    std::lock_guard<std::mutex> guard(lock_);
    generation = generation_.fetch_add(1, std::memory_order_release) + 1;
  }
  wake_.notify_all();
  job.ran = runChunks(job, 0, first);
  job.ran += awaitWorkers(generation);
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
    Share& own = shares_[participant];
    own.ran = runChunks(job, participant, takeChunk(job, participant));
    own.finished.store(current, std::memory_order_release);
  }
}

}  // namespace cpurt
