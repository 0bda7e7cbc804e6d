#pragma once
// A console reporter that keeps every run's time per iteration and, after all runs,
// prints the ratio of each of our benchmarks to its baseline. Pairs are found by name:
// "<ours><rest>" against "<baseline><rest>", so the thread and real-time suffixes pair up.

#include <benchmark/benchmark.h>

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
      if (run.run_type != Run::RT_Iteration) continue;
      // Runs that asked for real time (threaded ones) are compared in real time; others in
      // CPU time, which other load on the machine disturbs less.
      times_[run.benchmark_name()] =
          run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    for (const auto& [name, ourTime] : times_) {
      if (name.rfind(ours_, 0) != 0) continue;
      std::string baseline = baseline_ + name.substr(ours_.size());
      auto it = times_.find(baseline);
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("ratio %s / %s = %.2f\n", name.c_str(), baseline.c_str(), ourTime / it->second);
    }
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
  std::string ours_;
  std::string baseline_;
  std::map<std::string, double> times_;
};
