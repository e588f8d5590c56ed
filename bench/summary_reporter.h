// Console output of Google Benchmark, followed by one table of every case
// against its peer case and against the memory-bandwidth limit.
#ifndef PLIMVARD_BENCH_SUMMARY_REPORTER_H
#define PLIMVARD_BENCH_SUMMARY_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace plimvard::bench {

struct CaseInfo {
  std::string name;
  std::string peer;       // the case the ratio is taken to; empty for none
  std::string bandwidth;  // the bandwidth case whose rate gives the limit; empty for none
  double bytes = 0;       // bytes read and written per iteration
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // With `mediansFile`, Finalize writes each case's time there, a line
  // "SECONDS NAME" each, for the run that started this one, instead of the table.
  explicit SummaryReporter(std::vector<CaseInfo> cases, std::string mediansFile = "")
      : cases_(std::move(cases)), mediansFile_(std::move(mediansFile)) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  // Times of cases run elsewhere, by name.
  void addMedians(const std::map<std::string, double>& medians) { medians_.insert(medians.begin(), medians.end()); }

 private:
  double timeOf(const std::string& name) const;
  std::vector<CaseInfo> cases_;
  std::string mediansFile_;
  std::map<std::string, double> seconds_;  // per iteration, by case name: the last run
  std::map<std::string, double> medians_;  // the median of its repetitions
};

}  // namespace plimvard::bench

#endif  // PLIMVARD_BENCH_SUMMARY_REPORTER_H
