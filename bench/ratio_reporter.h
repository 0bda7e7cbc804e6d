#pragma once
// A console reporter that keeps every run's time per iteration and, after all runs,
// prints the ratio of each of our benchmarks to its baseline. Pairs are found by name:
// "<ours><rest>" against "<baseline><rest>", so the thread and real-time suffixes pair up.
// With repetitions each side is the median of its repetitions, so one disturbed
// repetition on a busy machine does not decide the figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string ours, std::string baseline)
      : ours_(std::move(ours)), baseline_(std::move(baseline)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Runs that asked for real time (threaded ones) are compared in real time; others in
      // CPU time, which other load on the machine disturbs less.
      // Kept in nanoseconds whatever unit the benchmark reports in, so the printed medians
      // say what they are.
      const double inUnit = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      const double time = inUnit * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        times_[run.benchmark_name()].push_back(time);
      } else if (run.aggregate_name == "median") {
        // Only the aggregates are reported when the repetitions themselves are not.
        reportedMedians_[run.run_name.str()] = time;
      }
    }
  }

  // The median time per iteration of a benchmark, or 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) {
      auto reported = reportedMedians_.find(name);
      return reported == reportedMedians_.end() ? 0 : reported->second;
    }
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

  void printRatios() const {
    for (const std::string& name : names()) {
      if (name.rfind(ours_, 0) != 0) continue;
      const std::string rest = withoutIterations(name.substr(ours_.size()));
      // A fixed iteration count says how long a side runs, not what it measures: the
      // sides pair whether or not either fixes one.
      std::string baseline = baseline_ + rest;
      for (const std::string& other : names()) {
        if (other.rfind(baseline_, 0) == 0 && withoutIterations(other.substr(baseline_.size())) == rest) baseline = other;
      }
      printRatio(name, baseline);
    }
  }

  // The ratio line of any two benchmarks that ran, such as a second baseline of ours.
  void printRatio(const std::string& name, const std::string& baseline) const {
    const double ourTime = median(name);
    const double baseTime = median(baseline);
    if (ourTime <= 0 || baseTime <= 0) return;
    const Spread spread = ratioSpread(name, baseline);
    std::printf("ratio %s / %s = %.2f (medians %.1f / %.1f ns; spread %.2f-%.2f over %zu repetitions)\n",
                name.c_str(), baseline.c_str(), ourTime / baseTime, ourTime, baseTime, spread.low, spread.high,
                spread.count);
  }

  struct Spread {
    double low = 0;
    double high = 0;
    std::size_t count = 0;
  };

  // The lowest and highest ratio of the i-th repetition of ours to the i-th of the
  // baseline, over all i: how far one repetition's figure may stray from the median.
  // Without repetitions the one ratio.
  Spread ratioSpread(const std::string& name, const std::string& baseline) const {
    auto ours = times_.find(name);
    auto base = times_.find(baseline);
    Spread spread;
    if (ours == times_.end() || base == times_.end()) {
      spread.low = spread.high = median(name) / median(baseline);
      spread.count = 1;
      return spread;
    }
    const std::size_t n = std::min(ours->second.size(), base->second.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (base->second[i] <= 0) continue;
      const double ratio = ours->second[i] / base->second[i];
      spread.low = spread.count == 0 ? ratio : std::min(spread.low, ratio);
      spread.high = spread.count == 0 ? ratio : std::max(spread.high, ratio);
      ++spread.count;
    }
    return spread;
  }

  // Runs every benchmark with this reporter and prints the ratios.
  static int runAll(int argc, char** argv, const char* ours, const char* baseline) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(ours, baseline);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
  }

 private:
  static std::string withoutIterations(std::string name) {
    const std::size_t at = name.find("/iterations:");
    if (at == std::string::npos) return name;
    const std::size_t end = name.find('/', at + 1);
    return name.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : times_) all.push_back(entry.first);
    for (const auto& entry : reportedMedians_) {
      if (times_.count(entry.first) == 0) all.push_back(entry.first);
    }
    return all;
  }

  std::string ours_;
  std::string baseline_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> reportedMedians_;
};
