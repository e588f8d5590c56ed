// The conversion's choice of stores: a frame passes the cache unless the
// thread wrote it lately and it, with all written since, fits in the caches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/frame_history.h"

namespace {

using plimvard::cpu::Frame;
using plimvard::cpu::FrameHistory;

constexpr long long kCached = 100;

// One question: the launch's ordinal, which of the frames (by index) it
// writes and its bytes, and whether the rows should stream it.
struct Ask {
  unsigned long long ordinal;
  int frame;
  long long bytes;
  bool streams;
};
struct HistoryCase {
  std::string name;
  std::vector<Ask> asks;
};

std::vector<Ask> ringOf(int frames, int laps) {
  std::vector<Ask> asks;
  for (int k = 0; k < frames * laps; ++k) asks.push_back({k + 1ull, k % frames, 10, true});
  return asks;
}

const HistoryCase kCases[] = {
    {"FirstSightStreamsThenTheSameFrameStaysCached", {{1, 0, 40, true}, {2, 0, 40, false}, {3, 0, 40, false}}},
    {"AFrameLargerThanTheCachesAlwaysStreams", {{1, 0, 101, true}, {2, 0, 101, true}}},
    {"AFrameThatFillsTheCachesExactlyStaysCached", {{1, 0, 100, true}, {2, 0, 100, false}}},
    {"TwoFramesThatFitTogetherStayCached", {{1, 0, 40, true}, {2, 1, 40, true}, {3, 0, 40, false}, {4, 1, 40, false}}},
    {"TwoFramesThatDoNotFitTogetherStream", {{1, 0, 40, true}, {2, 1, 70, true}, {3, 0, 40, true}, {4, 1, 70, true}}},
    {"ALargeFrameBetweenPushesTheOtherOut", {{1, 0, 30, true}, {2, 0, 30, false}, {3, 1, 80, true}, {4, 0, 30, true}}},
    {"RowsOfOneLaunchKeepItsChoice", {{1, 0, 40, true}, {1, 0, 40, true}, {2, 0, 40, false}, {2, 1, 200, false}}},
    {"ARingLongerThanTheHistoryStreams", ringOf(FrameHistory::kFrames + 1, 3)},
};

class FrameHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(FrameHistoryTest, DecidesEachLaunchOnce) {
  // Frames by index: distinct addresses, never null.
  static const char frames[FrameHistory::kFrames + 1] = {};
  FrameHistory history;
  const auto& asks = GetParam().asks;
  for (size_t k = 0; k < asks.size(); ++k) {
    const Ask& a = asks[k];
    EXPECT_EQ(history.streams(a.ordinal, Frame{&frames[a.frame], a.bytes}, kCached), a.streams) << "question " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameHistoryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
