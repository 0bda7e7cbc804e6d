// A traced public no-op (recovery scope and trace bracket) against a plain call, with
// the internal trace off and with entry/exit recording on, in the same run.
// The printed medians give the cost of the traced no-op in nanoseconds.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"

namespace {

const zebhost::TraceUnit kUnit("ZEBBENCH");

class BenchEnvironment : public CMConfigEnvironment {
 public:
  explicit BenchEnvironment(int flags) {
    // Through the setter: traced calls read the flags the environment publishes.
    setTraceFlags(flags);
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

void run(benchmark::State& state, int flags, bool traced) {
  BenchEnvironment env(flags);
  // An outer frame keeps the thread's object, as inside any framework operation.
  CMRecoveryFrame keep("ZEBBENCH", "keep");
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(traced ? tracedNoOp(++x) : plainNoOp(++x));
}

void BM_PlainCall(benchmark::State& s, int flags) { run(s, flags, false); }
void BM_TracedNoOp(benchmark::State& s, int flags) { run(s, flags, true); }

// Trace flags 0: nothing recorded; 0x1E00: entry and exit recorded at every level.
BENCHMARK_CAPTURE(BM_PlainCall, flags0, 0);
BENCHMARK_CAPTURE(BM_TracedNoOp, flags0, 0);
BENCHMARK_CAPTURE(BM_PlainCall, recording, 0x1E00);
BENCHMARK_CAPTURE(BM_TracedNoOp, recording, 0x1E00);

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_TracedNoOp", "BM_PlainCall"); }
