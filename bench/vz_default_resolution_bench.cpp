// Defaults of objects below a queue manager: every possible attribute of 5,000 local
// queues of one queue manager resolved or defaulted inside one default-object hold per
// queue (as the front end's property scan reads them), against the same scan without
// defaults, that is without a hold (target: at most 2x). A third run reads only the
// queues' own resolved values (no default asked for at all), for comparison. A threaded
// run scans the same queues from 8 threads at once and reports how many default-object
// lookups each hold made (target: never more than one per hold).

#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/vz_local_queues.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_default_resolution_bench {

constexpr int kQueues = 5000;

// Counts the lookups of default objects the queues' holds make.
class CountingQueueManager : public CMQueueManager {
 public:
  using CMQueueManager::CMQueueManager;
  CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                             _LockRequestType kind, _WaitRequestType wait) override {
    lookups.fetch_add(1, std::memory_order_relaxed);
    return CMQueueManager::findResource(name, type, types, count, kind, wait);
  }
  std::atomic<long> lookups{0};
};

// The attribute text of one attribute of the application with one value.
std::string text(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

// The roles, application and directory of the queue-manager item tests.
struct World : zebtest::VZItemRoles {
  std::unique_ptr<CountingQueueManager> system;
  std::vector<CMConfigItem*> queues;
  std::vector<int> keys;

  World() {
    system = std::make_unique<CountingQueueManager>(zebtest::handleOf(2, nextId()), nullptr, nullptr,
                                                    (text(2015, "QM.BENCH") + text(2814, "4095")).c_str(), &ports, 1,
                                                    0);
    system->setVZPlatformType(CMVZAttributes::kWindowsNT);
    directory.registerItem(system.get());
    // The default local queue carries every attribute of a full local queue.
    std::string defaults = text(2016, "SYSTEM.DEFAULT.LOCAL.QUEUE");
    for (const auto& [number, value] : zebbench::vzFullLocalQueue()) {
      if (number != 2016) defaults += text(number, value);
    }
    make(defaults);
    // Each queue sets its name, description and depth; the rest are defaults.
    for (int q = 0; q < kQueues; ++q) {
      queues.push_back(&make(text(2016, "APP.Q" + std::to_string(q)) + text(2013, "queue " + std::to_string(q)) +
                             text(15, std::to_string(1000 + q))));
    }
    const int count = queues.front()->getNumPossibleAttributes();
    keys.assign(static_cast<std::size_t>(count), 0);
    queues.front()->getPossibleAttibutes(keys.data());
  }

  CMConfigItem& make(const std::string& attributes) {
    CMConfigItem* queue = application.createNewItem(&ports, system.get(), CMObjectType(CMObjectType::kResource),
                                                    CMResourceType(4096 + 5), zebtest::handleOf(4, nextId()),
                                                    attributes.c_str(), nullptr, 0, 0);
    directory.registerItem(queue);
    return *queue;
  }
};

World& world() {
  static World* made = new World;
  return *made;
}

enum class Scan { kWithDefaults, kWithoutDefaults, kOwnOnly };

// Every possible key of every queue, as a scan reads them: the values found.
long scan(World& w, Scan how, long& holds) {
  long found = 0;
  for (CMConfigItem* queue : w.queues) {
    std::optional<CMDefaultAttributesHold> hold;
    if (how == Scan::kWithDefaults) {
      hold.emplace(*queue);
      holds += hold->held() ? 1 : 0;
    }
    for (const int key : w.keys) {
      CMAttribute attribute{CMAttributeKey(key)};
      found += how == Scan::kOwnOnly ? queue->getResolvedAttribute(attribute, CMAttributeKey(key))
                                     : queue->getResolvedAttributeOrDefault(attribute, CMAttributeKey(key));
    }
  }
  return found;
}

void run(benchmark::State& state, Scan how) {
  World& w = world();
  long found = 0;
  long holds = 0;
  for (auto _ : state) found += scan(w, how, holds);
  benchmark::DoNotOptimize(found);
  state.counters["values/queue"] =
      static_cast<double>(found) / static_cast<double>(state.iterations()) / static_cast<double>(kQueues);
  if (how == Scan::kWithDefaults) state.counters["holds"] = static_cast<double>(holds);
}

void BM_Ours_Resolve(benchmark::State& state) { run(state, Scan::kWithDefaults); }
void BM_Base_Resolve(benchmark::State& state) { run(state, Scan::kWithoutDefaults); }
void BM_OwnValuesOnly(benchmark::State& state) { run(state, Scan::kOwnOnly); }

// 8 threads scan the same queues at once: a hold that overlaps another's joins it.
void BM_Threads_Scan(benchmark::State& state) {
  World& w = world();
  static std::atomic<long> holds{0};
  if (state.thread_index() == 0) {
    w.system->lookups.store(0);
    holds.store(0);
  }
  long found = 0;
  for (auto _ : state) {
    long mine = 0;
    found += scan(w, Scan::kWithDefaults, mine);
    holds.fetch_add(mine);
  }
  benchmark::DoNotOptimize(found);
  if (state.thread_index() == 0) {
    // Read by the first thread after its own loop; the others may still be scanning, so
    // the figure is what the holds so far made.
    state.counters["lookups/hold"] =
        static_cast<double>(w.system->lookups.load()) / static_cast<double>(std::max(1L, holds.load()));
  }
}

BENCHMARK(BM_Ours_Resolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base_Resolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnValuesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threads_Scan)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace vz_default_resolution_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Ours_", "BM_Base_");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
