/*
 * Redraws one status line in place on stderr, at a limited rate, and erases it on destruction;
 * where stderr is no terminal, nothing is written.
 */
#include "progress.h"

#include <cstdio>

#include "platform.h"

namespace plimvard::cli {

std::string progressLine(const std::string& verb, int64_t done, std::optional<int64_t> total) {
  std::string line = "plimvard: " + verb + " frame " + std::to_string(done);
  if (total) line += " of " + std::to_string(*total);
  return line;
}

Progress::Progress(std::string verb, std::optional<int64_t> total)
    : verb_(std::move(verb)), total_(total), shown_(platform::terminalWithEscapes(stderr)) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::update(int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // Calls less than 100 ms after the last draw are dropped: after one at 0 ms, 60 is skipped and
  // 100 draws.
  if (!shown_ || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  std::fprintf(stderr, "\r%s", progressLine(verb_, done, total_).c_str());
  std::fflush(stderr);
}

}  // namespace plimvard::cli
