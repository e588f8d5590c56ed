#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace plimvard::cli {

Progress::Progress(std::string verb, std::optional<int64_t> total)
    : verb_(std::move(verb)), total_(total), shown_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::update(int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  if (total_)
    std::fprintf(stderr, "\rplimvard: %s %lld of %lld frames", verb_.c_str(), static_cast<long long>(done),
                 static_cast<long long>(*total_));
  else
    std::fprintf(stderr, "\rplimvard: %s %lld frames", verb_.c_str(), static_cast<long long>(done));
  std::fflush(stderr);
}

}  // namespace plimvard::cli
