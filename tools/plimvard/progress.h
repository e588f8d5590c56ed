// Frames done so far, on standard error, only when that is a terminal.
#ifndef PLIMVARD_TOOLS_PROGRESS_H
#define PLIMVARD_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace plimvard::cli {

// "plimvard: converted frame 7 of 30", without the total when it is unknown.
std::string progressLine(const std::string& verb, int64_t done, std::optional<int64_t> total);

class Progress {
 public:
  Progress(std::string verb, std::optional<int64_t> total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // clears the line

  void update(int64_t done);

 private:
  std::string verb_;
  std::optional<int64_t> total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_PROGRESS_H
