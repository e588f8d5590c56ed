// What a thread remembers of the frames it wrote, to tell whether the next
// one is still in the cache.
#ifndef PLIMVARD_CPU_FRAME_HISTORY_H
#define PLIMVARD_CPU_FRAME_HISTORY_H

namespace plimvard::cpu {

// What a launch's kernel touches: its destination argument, which names the
// frame it writes, and the bytes it reads and writes.
struct Frame {
  const void* dst;
  long long bytes;
};

// The frames of the last kFrames launches a thread ran rows of, newest
// last, and what it decided for the latest.
class FrameHistory {
 public:
  static constexpr int kFrames = 8;

  // Whether launch `ordinal` writes `frame` past the cache: decided at the
  // launch's first question, and then the same for all its rows. It need
  // not where the frame was written in one of the launches held and it,
  // with all they wrote since, comes to at most `cachedBytes`.
  bool streams(unsigned long long ordinal, const Frame& frame, long long cachedBytes) {
    if (ordinal != ordinal_) {
      ordinal_ = ordinal;
      streams_ = !heldWithin(frame, cachedBytes);
      newest_ = (newest_ + 1) % kFrames;
      frames_[newest_] = frame;
    }
    return streams_;
  }

 private:
  bool heldWithin(const Frame& frame, long long cachedBytes) const {
    long long since = frame.bytes;
    for (int k = 0; k < kFrames && since <= cachedBytes; ++k) {
      const Frame& held = frames_[(newest_ + kFrames - k) % kFrames];
      if (held.dst == frame.dst && held.dst != nullptr) return true;
      since += held.bytes;
    }
    return false;
  }

  Frame frames_[kFrames] = {};
  int newest_ = 0;
  unsigned long long ordinal_ = 0;
  bool streams_ = false;
};

}  // namespace plimvard::cpu

#endif  // PLIMVARD_CPU_FRAME_HISTORY_H
