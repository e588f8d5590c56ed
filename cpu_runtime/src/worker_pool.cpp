#include "worker_pool.h"

#include "runtime_state.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace cpurt {
namespace {
void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void yield() { std::this_thread::yield(); }

// One way of waiting for the next grid while awake: `step` over and over, a
// look at the clock every `stepsPerLook` steps, for at most `budget`; and, if
// `leaveWhenPreempted`, no longer once a look finds that the thread lost its
// core for a while, since another thread then wants it.
struct WaitPhase {
  void (*step)();
  unsigned int stepsPerLook;
  std::chrono::microseconds budget;
  bool leaveWhenPreempted;
};
constexpr std::chrono::microseconds kPreempted{50};
// By default a worker spins for 50 µs after a grid, then yields its core to
// any thread that wants it for 150 µs, then sleeps, so that a stream of
// launches does not pay for waking threads each time. CPURT_WAIT_POLICY=active
// spins for 10 ms instead; passive sleeps at once.
constexpr WaitPhase kDefaultPhases[] = {{pause, 64, std::chrono::microseconds{50}, true},
                                        {yield, 1, std::chrono::microseconds{150}, true}};
constexpr WaitPhase kActivePhases[] = {{pause, 64, std::chrono::microseconds{10000}, false}};

enum class Poll { kArrived, kElapsed, kPreempted };

// Times the system took the calling thread's core for another thread
// (Linux counts a yield that ran another thread too); 0 where unknown.
long involuntarySwitches() {
#if defined(__linux__)
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) return usage.ru_nivcsw;
#endif
  return 0;
}

Poll pollForGrid(const std::atomic<unsigned long long>& generation, const std::atomic<bool>& stopping,
                 unsigned long long seen, const WaitPhase& phase) {
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  for (unsigned int steps = 1;; ++steps) {
    if (stopping.load(std::memory_order_relaxed) || generation.load(std::memory_order_acquire) != seen)
      return Poll::kArrived;
    phase.step();
    if (steps % phase.stepsPerLook != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (phase.leaveWhenPreempted && now - last >= kPreempted) return Poll::kPreempted;
    if (now - start >= phase.budget) return Poll::kElapsed;
    last = now;
  }
}

constexpr unsigned long long kPiecesPerThread = 16;
// Longer than an OpenMP team spins after a region at its default policy
// (7 to 11 ms of libgomp's here).
constexpr std::chrono::milliseconds kTeamSpin{16};

// GNU libgomp and LLVM's libomp both export the GNU entry points.
WorkerPool::OpenMpRuntime loadedOpenMpRuntime(OpenMpUse use) {
  WorkerPool::OpenMpRuntime runtime;
#if defined(__linux__)
  if (use == OpenMpUse::kOff) return runtime;
  void* parallel = dlsym(RTLD_DEFAULT, "GOMP_parallel");
  void* threadNum = dlsym(RTLD_DEFAULT, "omp_get_thread_num");
  if (parallel == nullptr || threadNum == nullptr) return runtime;
  runtime.parallel = reinterpret_cast<decltype(runtime.parallel)>(parallel);
  runtime.threadNum = reinterpret_cast<decltype(runtime.threadNum)>(threadNum);
#else
  (void)use;
#endif
  return runtime;
}

// The process's first thread, where applications start their OpenMP
// regions: the runtime keeps a team for each thread that starts one, so a
// grid joins the team this thread already has, where another thread would
// make the runtime start a second team beside the first.
bool onInitialThread() {
#if defined(__linux__)
  return gettid() == getpid();
#else
  return false;
#endif
}
}  // namespace

// A worker that lost its core, while waiting or while running a piece, does
// not spin again for a while: it sleeps at once after each grid. Other
// threads want that core, and a sleeping thread is woken ahead of them while
// a spinning one waits in line, possibly in the middle of a piece that holds
// up the grid.
class CoreBackoff : public Backoff {
 public:
  // Whether the core was taken since the last look.
  bool coreTakenSinceLastLook() {
    const long switches = involuntarySwitches();
    const bool taken = switches != switches_;
    switches_ = switches;
    return taken;
  }

 private:
  long switches_ = involuntarySwitches();
};

#if defined(_WIN32)
// Never destroyed: a DLL's static destructors run under the loader lock,
// where joining a thread never returns. The DLL is pinned, so the workers'
// code stays mapped until the process ends and takes them with it.
WorkerPool& WorkerPool::instance() {
  static WorkerPool* pool = [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&availableCpus), &self);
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

// Takes the next piece of participant p's share, from the front if it is
// the taker's own, else from the back: its first block, or false where the
// share has none left.
bool WorkerPool::takeFrom(size_t p, bool own, const GridJob& job, unsigned long long& first) {
  std::atomic<unsigned long long>& pieces = shares_[p].pieces;
  for (unsigned long long left = pieces.load(std::memory_order_relaxed);;) {
    const unsigned long long front = left >> 32, back = left & 0xFFFFFFFFu;
    if (front >= back) break;
    if (pieces.compare_exchange_weak(left, own ? left + (1ull << 32) : left - 1, std::memory_order_relaxed)) {
      if (back - front == 1) closeShare(p);
      first = (own ? front : back - 1) * job.piece;
      return true;
    }
  }
  closeShare(p);
  return false;
}

// The first block of the next piece, own share first; the grid's end when no
// share has one left or the device has faulted. The own share is tried on
// its own line: the open shares' word, which every thread that empties a
// share writes, is read only once it is done.
unsigned long long WorkerPool::takePiece(GridJob& job, unsigned int participant) {
  unsigned long long first = job.blocks;
  if (deviceFaulted()) return first;
  Share& own = shares_[participant];
  if (!own.ownEmptied && takeFrom(participant, true, job, first)) return first;
  own.ownEmptied = true;
  for (size_t p = nextOpenShare(participant); p < shares_.size() && !deviceFaulted(); p = nextOpenShare(participant))
    if (takeFrom(p, p == participant, job, first)) return first;
  return job.blocks;
}

// The piece from `first`, then the pieces this thread takes after it. The
// runner starts no block after a fault but a piece's first, which takePiece
// checks: a fault stops the grid before its next block, as the first illegal
// access ends a kernel on a GPU.
unsigned long long WorkerPool::runPieces(GridJob& job, unsigned int participant, unsigned long long first) {
  unsigned long long ran = 0;
  for (; first < job.blocks; first = takePiece(job, participant)) {
    const unsigned long long last = std::min(first + job.piece, job.blocks);
    const unsigned long long pieceRan = job.run(job.args, job.grid, job.block, first, last);
    ran += pieceRan;
    if (pieceRan < last - first) break;
  }
  return ran;
}

unsigned long long WorkerPool::awaitWorkers(unsigned long long generation, std::chrono::steady_clock::time_point woken,
                                            unsigned int& onTime) {
  // Either a worker sees the grid closed and leaves it, or this thread sees
  // that it joined and waits for it: both sides store, then load, in one
  // total order.
  closed_.store(generation, std::memory_order_seq_cst);
  unsigned long long ran = 0;
  onTime = 0;
  for (size_t p = 1; p < shares_.size(); ++p) {
    if (shares_[p].joined.load(std::memory_order_seq_cst) != generation) continue;
    onTime += shares_[p].joinedAt - woken < kPreempted;
    // A worker that joined is finishing its last piece by now; yield to it
    // if the system has descheduled it.
    for (unsigned int spins = 0; shares_[p].finished.load(std::memory_order_acquire) != generation; ++spins) {
      if (spins % 64 == 63) std::this_thread::yield();
      else pause();
    }
    ran += shares_[p].ran;
  }
  return ran;
}

// Consecutive pieces to each participant, as evenly as they divide.
void WorkerPool::share(GridJob& job) {
  const unsigned long long pieces = (job.blocks + job.piece - 1) / job.piece, count = shares_.size();
  unsigned long long open = 0;
  for (unsigned long long p = 0; p < count; ++p) {
    const unsigned long long front = pieces * p / count, back = pieces * (p + 1) / count;
    shares_[p].pieces.store(front << 32 | back, std::memory_order_relaxed);
    shares_[p].ownEmptied = false;
    if (front < back) open |= 1ull << (p % kSharesPerWord);
    if (p % kSharesPerWord == kSharesPerWord - 1 || p + 1 == count) {
      open_[p / kSharesPerWord].bits.store(open, std::memory_order_relaxed);
      open = 0;
    }
  }
}

WorkerPool::WorkerPool()
    : policy_(waitPolicyFromEnvironment()), openMpUse_(openMpUseFromEnvironment()), openMp_(loadedOpenMpRuntime(openMpUse_)) {
  start(0);
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned int participants) {
  const unsigned int cpus = availableCpus();
  if (participants == 0) participants = defaultParticipants(cpus);
  oversubscribed_ = participants > cpus;
  stopping_ = false;
  shares_ = std::vector<Share>(participants);
  open_ = std::vector<OpenShares>((shares_.size() + kSharesPerWord - 1) / kSharesPerWord);
}

void WorkerPool::startWorkers() {
  // A new worker waits for the next grid, not for one that ran before it existed.
  const unsigned long long current = generation_.load();
  for (unsigned int i = static_cast<unsigned int>(threads_.size()) + 1; i < shares_.size(); ++i)
    threads_.emplace_back([this, i, current] { workerLoop(i, current); });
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
  start(participants);
}

void WorkerPool::run(GridJob& job) {
  const unsigned long long participants = shares_.size();
  // Sixteen pieces per thread: few enough that a piece spans whole frame
  // rows of a large grid, and far fewer than 2^32 in all; enough that the
  // others even out the grid's end with what a held-up thread has left.
  job.piece = std::max<unsigned long long>(1, job.blocks / (participants * kPiecesPerThread));
  // Whole grid rows where a piece spans one: each thread's blocks then make
  // whole frame rows, and no two threads share a row's memory.
  if (job.piece >= job.grid.x) job.piece -= job.piece % job.grid.x;
  // The calling thread takes the first piece before any worker can fault:
  // the grid's first block always runs, as a GPU starts it first.
  share(job);
  const unsigned long long first = takePiece(job, 0);
  if (participants == 1 || job.blocks <= job.piece) {
    job.ran = runPieces(job, 0, first);
  } else if (joinsOpenMpTeam()) {
    runOnOpenMpTeam(job, first);
  } else {
    const bool missed = runOnWorkers(job, first);
    if (openMp_.parallel != nullptr && onInitialThread()) noteWorkers(missed);
  }
}

// Grids run on the pool's own workers, which join a grid faster than a
// team's region opens, until every grid for a while finds most of them
// without their cores: longer than a team spins after one region, so that
// only an application whose team keeps spinning on them moves the grids.
// Then on the team, as long as it comes on time, but for two grids on the
// workers now and then: the first wakes them, the second tells whether they
// have their cores again.
bool WorkerPool::joinsOpenMpTeam() const {
  const auto now = std::chrono::steady_clock::now();
  const bool preferred = openMpUse_ == OpenMpUse::kTeam || (teamPreferred_ && workersBackoff_.holdsOff(now));
  return openMp_.parallel != nullptr && onInitialThread() && preferred && !teamBackoff_.holdsOff(now);
}

void WorkerPool::noteWorkers(bool missed) {
  const auto now = std::chrono::steady_clock::now();
  if (!missed) missingSince_.reset();
  else if (!missingSince_) missingSince_ = now;
  if (teamPreferred_ && !workersAwake_) {
    workersAwake_ = true;
  } else if (missed && (teamPreferred_ || now - *missingSince_ >= kTeamSpin)) {
    workersAwake_ = false;
    teamPreferred_ = true;
    workersBackoff_.failed(now);
  } else if (!missed && teamPreferred_) {
    teamPreferred_ = false;
    workersBackoff_.worked();
  }
}

// The team's threads take the participants' shares by their number in it;
// a team smaller than asked (a nested region, a thread limit) leaves the
// shares of the missing to be taken over like those of a held-up worker.
// The region returns only once every thread of the team has come to it, so
// where one came late (the machine's cores busy, or the team asleep) the
// grids keep off the team for a while, on the pool's own workers, which
// wait for no thread that has not joined.
void WorkerPool::runOnOpenMpTeam(GridJob& job, unsigned long long first) {
  struct Region {
    WorkerPool& pool;
    GridJob& job;
    unsigned long long first;
    std::chrono::steady_clock::time_point opened;
    std::atomic<bool> late{false};
  } region{*this, job, first, std::chrono::steady_clock::now()};
  for (Share& share : shares_) share.ran = 0;
  openMp_.parallel(
      [](void* data) {
        Region& r = *static_cast<Region*>(data);
        const auto p = static_cast<unsigned int>(r.pool.openMp_.threadNum());
        if (p != 0 && std::chrono::steady_clock::now() - r.opened >= kPreempted)
          r.late.store(true, std::memory_order_relaxed);
        r.pool.shares_[p].ran = r.pool.runPieces(r.job, p, p == 0 ? r.first : r.pool.takePiece(r.job, p));
      },
      &region, static_cast<unsigned int>(shares_.size()), 0);
  if (region.late.load(std::memory_order_relaxed)) teamBackoff_.failed(std::chrono::steady_clock::now());
  else teamBackoff_.worked();
  job.ran = 0;
  for (const Share& share : shares_) job.ran += share.ran;
}

bool WorkerPool::runOnWorkers(GridJob& job, unsigned long long first) {
  startWorkers();
  const auto woken = std::chrono::steady_clock::now();
  job_.store(&job, std::memory_order_relaxed);
  unsigned long long generation;
  {
    // Under the lock, so that a worker about to sleep cannot miss the grid.
    std::lock_guard<std::mutex> guard(lock_);
    generation = generation_.fetch_add(1, std::memory_order_release) + 1;
  }
  wake_.notify_all();
  job.ran = runPieces(job, 0, first);
  unsigned int onTime = 0;
  job.ran += awaitWorkers(generation, woken, onTime);
  job_.store(nullptr, std::memory_order_relaxed);
  return 2 * (onTime + 1) <= shares_.size() && std::chrono::steady_clock::now() - woken >= kPreempted;
}

unsigned long long WorkerPool::awaitGrid(unsigned long long seen, CoreBackoff& backoff) {
  const auto now = std::chrono::steady_clock::now();
  if (backoff.coreTakenSinceLastLook()) backoff.failed(now);
  const WaitPhase *phase = nullptr, *end = nullptr;
  if (policy_ == WaitPolicy::kActive) {
    phase = std::begin(kActivePhases), end = std::end(kActivePhases);
  } else if (policy_ == WaitPolicy::kDefault && !oversubscribed_ && !backoff.holdsOff(now)) {
    phase = std::begin(kDefaultPhases), end = std::end(kDefaultPhases);
  }
  Poll poll = Poll::kElapsed;
  for (; phase != end && poll == Poll::kElapsed; ++phase) poll = pollForGrid(generation_, stopping_, seen, *phase);
  if (poll == Poll::kArrived) backoff.worked();
  if (poll == Poll::kPreempted) backoff.failed(std::chrono::steady_clock::now());
  if (poll != Poll::kArrived) {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [&] { return stopping_.load() || generation_.load() != seen; });
  }
  // A sleep is no loss of the core.
  backoff.coreTakenSinceLastLook();
  return stopping_.load() ? seen : generation_.load(std::memory_order_acquire);
}

void WorkerPool::workerLoop(unsigned int participant, unsigned long long seen) {
  CoreBackoff backoff;
  for (;;) {
    const unsigned long long current = awaitGrid(seen, backoff);
    if (current == seen) return;
    seen = current;
    Share& own = shares_[participant];
    own.joinedAt = std::chrono::steady_clock::now();
    own.joined.store(current, std::memory_order_seq_cst);
    // Closed: the calling thread ran out of pieces and may have returned
    // without this one. It may also have seen it join, so it is told that
    // this one has finished all the same.
    if (closed_.load(std::memory_order_seq_cst) >= current) {
      own.ran = 0;
    } else {
      GridJob& job = *job_.load(std::memory_order_relaxed);
      own.ran = runPieces(job, participant, takePiece(job, participant));
    }
    own.finished.store(current, std::memory_order_release);
  }
}

}  // namespace cpurt
