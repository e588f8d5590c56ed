#include "worker_pool.h"

#include <algorithm>

namespace cpurt {
namespace {
unsigned int defaultParticipants() { return std::max(1u, std::thread::hardware_concurrency()); }

void runChunks(GridJob& job) {
  for (;;) {
    const unsigned long long first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (first >= job.blocks) return;
    job.run(job.args, job.grid, job.block, first, std::min(first + job.chunk, job.blocks));
  }
}
}  // namespace

WorkerPool& WorkerPool::instance() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool() { start(defaultParticipants() - 1); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned int workers) {
  stopping_ = false;
#if defined(_WIN32)
  // A DLL's static destructors run under the loader lock, where joining a
  // thread never returns: on Windows grids run on the calling thread alone.
  workers = 0;
#endif
  for (unsigned int i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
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
  job.chunk = std::max<unsigned long long>(1, job.blocks / (participants * 8));
  if (threads_.empty() || job.blocks <= job.chunk) {
    runChunks(job);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    job_ = &job;
    busy_ = static_cast<unsigned int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  runChunks(job);
  std::unique_lock<std::mutex> guard(lock_);
  done_.wait(guard, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void WorkerPool::workerLoop() {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    GridJob* job = job_;
    guard.unlock();
    runChunks(*job);
    guard.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace cpurt
