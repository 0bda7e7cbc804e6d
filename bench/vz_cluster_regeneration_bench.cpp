// Regeneration of the cluster-generated items of a queue manager that belongs to 20
// clusters, with 100, 500 and 2,500 cluster queues spread over them, all residing on it.
// One iteration is a whole run once the items exist: both object lists built, matched
// and every item updated. Reported per object (the cluster queues); the time per object
// must stay flat as the queues grow (linear growth), which the complexity fit shows.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/resource_group.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_cluster_regeneration_bench {

constexpr int kClusters = 20;

std::string text(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

// One queue manager in 20 clusters and `queues` cluster queues residing on it.
struct World : zebtest::VZItemRoles {
  CMQueueManager* system = nullptr;

  explicit World(int queues) {
    zebtest::FakeItemFactory& items = ports.buildItems();
    items.setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() == CMObjectType::kResourceGroup) {
        return new CMResourceGroup(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, &ports,
                                   spec.modelInherited);
      }
      return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType, spec.handle,
                                        spec.attributeText, spec.basedOn, 0, spec.modelInherited);
    });
    system = &queueManager(text(2015, "QM.BENCH") + text(3829, "bench.example") + text(3828, "1414"));
    agentsRole.addSystem(system->getNameText(200), 1, system);
    std::vector<CMManagedCluster*> clusters;
    for (int c = 0; c < kClusters; ++c) {
      auto& made = dynamic_cast<CMManagedCluster&>(
          make(CMObjectType::kVirtualObject, 4113, text(2029, "CLUSTER" + std::to_string(c))));
      directory.addRoot(&made);
      CMReturnCode rc;
      made.copyAsChild(*system, CMConfigItem::CopyAsChildOptions{.rc = &rc});
      clusters.push_back(&made);
    }
    for (int q = 0; q < queues; ++q) {
      CMManagedCluster& owner = *clusters[static_cast<std::size_t>(q % kClusters)];
      auto& queue = make(CMObjectType::kVirtualObject, 4114,
                         text(2016, "APP.Q" + std::to_string(q)) + text(15, std::to_string(1000 + q)), &owner);
      CMAttribute residence(3263, 1);
      residence.setValue("QM.BENCH");
      (void)queue.changeAttribute(residence, {.last = true});
    }
    background.joinThreads();
    (void)system->regenerateClusterObjects();
  }
  zebtest::FakeBackground& background = ports.buildBackground();
};

void BM_Regenerate(benchmark::State& state) {
  const int queues = static_cast<int>(state.range(0));
  World world(queues);
  unsigned failures = 0;
  for (auto _ : state) failures += world.system->regenerateClusterObjects() != 0 ? 1 : 0;
  state.SetComplexityN(queues);
  state.counters["failures"] = failures;
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(queues),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

BENCHMARK(BM_Regenerate)->Arg(100)->Arg(500)->Arg(2500)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace vz_cluster_regeneration_bench

BENCHMARK_MAIN();
