// What the request pools cost and save: 32 threads each borrow a request of one statement
// from the pools (five requests shared by all), set its markers, open it, fetch its reply
// to the end and give it back, against the same calls on a request made from the text and
// released for each use. Both run over the real SQL engine and a scripted agent that
// answers three rows. The argument is "ZEB_SINGLE_THREAD_SQL": 0 NO, 1 YES (every open
// of the process serialised). Prints the pooled / unpooled ratio per setting.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "agents/sql_engine_request.h"
#include "agents/sql_resource_manager.h"
#include "agents/sql_statements.h"
#include "bench/ratio_reporter.h"
#include "tests/support/sql_test_path.h"

namespace {

constexpr int kThreads = 32;
constexpr int kType = CMSQLStatements::kUpdateReplies;

// One path per setting, made by the first thread of a run and shared by all of its
// threads; Google Benchmark runs the threads of one run together.
class SharedPath {
 public:
  zebtest::SqlTestPath& forSetting(int singleThread) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paths_[singleThread]) {
      paths_[singleThread] = std::make_unique<zebtest::SqlTestPath>(singleThread ? "YES" : "NO");
      zebhost::AgentReply reply;
      for (int i = 0; i < 3; ++i) {
        zebhost::AgentRow row;
        row.values = {"0", "done", std::to_string(i)};
        reply.rows.push_back(row);
      }
      paths_[singleThread]->agent().setReply(reply);
    }
    return *paths_[singleThread];
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<zebtest::SqlTestPath> paths_[2];
};

SharedPath& shared() {
  static SharedPath* paths = new SharedPath();  // lives to the end of the process
  return *paths;
}

const std::string& statementText() {
  static const std::string text = zebtest::SqlTestPath::agentText(kType);
  return text;
}

// Markers, open, every row, as a caller of either kind does it.
void runStatement(CM_SQL_EngineRequest& request, benchmark::State& state) {
  request.setParmMarker(0, "SRV1");
  request.setParmMarker(2, 14L);
  if (request.Open() != 0) state.SkipWithError("open failed");
  int rows = 0;
  while (request.fetch() == 0) ++rows;
  benchmark::DoNotOptimize(rows);
}

void BM_Pooled(benchmark::State& state) {
  CM_SQL_ResourceManager& manager = shared().forSetting(static_cast<int>(state.range(0))).manager();
  for (auto _ : state) {
    CM_SQL_EngineRequest* request =
        manager.getEngineRequest(kType, statementText().c_str(), zebtest::SqlTestPath::kAgentNode);
    if (request == nullptr) {
      state.SkipWithError("no request");
      break;
    }
    runStatement(*request, state);
    manager.doneWith(request);
  }
}

void BM_Unpooled(benchmark::State& state) {
  CM_SQL_ResourceManager& manager = shared().forSetting(static_cast<int>(state.range(0))).manager();
  // The text as the pool's set would have it, with the thru node in place.
  const CM_SQL_ThruNodePool pool(nullptr, zebtest::SqlTestPath::kAgentNode);
  const CM_SQL_Request_Set set(kType, statementText().c_str(),
                               const_cast<CM_SQL_ThruNodePool*>(&pool), 1);
  for (auto _ : state) {
    std::unique_ptr<CM_SQL_EngineRequest> request(CM_SQL_EngineRequest::createSQLRequest(
        kType, set.getText().c_str(), manager.getEngineHandle(), &manager, manager.getLog(),
        nullptr));
    if (request->create(manager.getEngineHandle()) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    request->clearParmMarkerValues();
    runStatement(*request, state);
    request->Close();
  }
}

BENCHMARK(BM_Pooled)->Arg(0)->Arg(1)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_Unpooled)->Arg(0)->Arg(1)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RatioReporter::runAll(argc, argv, "BM_Pooled", "BM_Unpooled");
}
