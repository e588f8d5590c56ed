#include "bench/summary_reporter.h"

#include <cstdio>
#include <fstream>

namespace plimvard::bench {

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // With repetitions the median stands for the case, else its one run.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[run.run_name.function_name] = seconds;
    if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = seconds;
  }
}

// Ratio: time of the case over time of its peer. Fraction of the limit: the
// time the case's bytes take at the rate of its bandwidth case, over its time.
double SummaryReporter::timeOf(const std::string& name) const {
  const auto median = medians_.find(name);
  if (median != medians_.end()) return median->second;
  const auto found = seconds_.find(name);
  return found == seconds_.end() ? 0.0 : found->second;
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  if (!mediansFile_.empty()) {
    std::ofstream out(mediansFile_);
    out.precision(17);
    for (const CaseInfo& c : cases_)
      if (timeOf(c.name) > 0) out << timeOf(c.name) << ' ' << c.name << '\n';
    return;
  }
  std::printf("\n| Case | ms | ratio to peer | of bandwidth limit | peer |\n|---|---:|---:|---:|---|\n");
  for (const CaseInfo& c : cases_) {
    const double seconds = timeOf(c.name);
    if (seconds <= 0) continue;
    std::printf("| %s | %.3f |", c.name.c_str(), seconds * 1e3);
    const double peer = c.peer.empty() ? 0.0 : timeOf(c.peer);
    if (peer > 0) std::printf(" %.2f |", seconds / peer);
    else std::printf(" |");
    const double reference = c.bandwidth.empty() ? 0.0 : timeOf(c.bandwidth);
    const CaseInfo* bandwidthCase = nullptr;
    for (const CaseInfo& b : cases_)
      if (b.name == c.bandwidth) bandwidthCase = &b;
    if (reference > 0 && bandwidthCase != nullptr && c.bytes > 0) {
      const double limitSeconds = c.bytes / (bandwidthCase->bytes / reference);
      std::printf(" %.2f |", limitSeconds / seconds);
    } else {
      std::printf(" |");
    }
    std::printf(" %s |\n", c.peer.c_str());
  }
  std::fflush(stdout);
}

}  // namespace plimvard::bench
