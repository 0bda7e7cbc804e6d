// A traced public no-op (recovery scope and trace bracket) against a plain call, with
// the internal trace off and with entry/exit recording on, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"

namespace {

const zebhost::TraceUnit kUnit("ZEBBENCH");

class BenchEnvironment : public CMConfigEnvironment {
 public:
  explicit BenchEnvironment(int flags) {
    traceFlags_ = flags;
    traceSize_ = 500;
    recoveryEnabled_ = 1;
  }
};

__attribute__((noinline)) int plainNoOp(int x) {
  benchmark::DoNotOptimize(x);
  return x;
}

__attribute__((noinline)) int tracedNoOp(int x) {
  return runRecoveryScope(
      "ZEBBENCH", "CMBench::noOp",
      [x] {
        CMTraceScope trace(kUnit, "CMBench::noOp", kTraceLevelPublic);
        benchmark::DoNotOptimize(x);
        trace.setResult(x);
        return x;
      },
      [](const CMException&) { return -1; });
}

std::map<std::string, double>& timings() {
  static std::map<std::string, double> t;
  return t;
}

void run(benchmark::State& state, int flags, bool traced, const char* name) {
  BenchEnvironment env(flags);
  // An outer frame keeps the thread's object, as inside any framework operation.
  CMRecoveryFrame keep("ZEBBENCH", "keep");
  int x = 0;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(traced ? tracedNoOp(++x) : plainNoOp(++x));
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - begin;
  if (state.iterations() > 0) timings()[name] = spent.count() / static_cast<double>(state.iterations());
}

void BM_PlainCall(benchmark::State& s) { run(s, 0, false, "plain"); }
void BM_TracedNoOpFlags0(benchmark::State& s) { run(s, 0, true, "flags0"); }
void BM_TracedNoOpRecording(benchmark::State& s) { run(s, 0x1E00, true, "recording"); }

BENCHMARK(BM_PlainCall);
BENCHMARK(BM_TracedNoOpFlags0);
BENCHMARK(BM_TracedNoOpRecording);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = timings();
  if (t.count("plain") && t["plain"] > 0) {
    if (t.count("flags0")) std::printf("traced no-op, trace flags 0 / plain call: %.1fx\n", t["flags0"] / t["plain"]);
    if (t.count("recording")) {
      std::printf("traced no-op, entry/exit recorded / plain call: %.1fx\n", t["recording"] / t["plain"]);
    }
  }
  return 0;
}
