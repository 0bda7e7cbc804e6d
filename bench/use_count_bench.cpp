// Use-count questions on a prototype in a configuration of many items: answered from
// the prototype's own attributes 17 and 84 (kept up to date as users come and go),
// against rebuilding the referencing signatures of every prototype from a scan of the
// whole configuration on each question.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "objectmodel/config_item.h"
#include "objectmodel/model_root.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_configuration.h"

namespace {

CMConfigHandle handleOf(int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); }

// `items` items: managed systems of 100 resources each, every 100th resource based on
// the prototype.
struct Configuration {
  explicit Configuration(int items) {
    configuration.setItemFactory(zebtest::prototypeItemFactory);
    configuration.addRoot(&resourceRoot);
    prototype = new zebtest::TestPrototype(12, handleOf(12, 1), &resourceRoot, "<2;0;1;P;><17;0;1;0;><84;0;0;>");
    configuration.registerItem(prototype);
    unsigned long id = 1;
    for (int s = 0; s < items / 100; ++s) {
      systems.push_back(std::make_unique<zebtest::PrototypeTestItem>(2, handleOf(2, id++), nullptr, nullptr, "<2;0;1;S;>"));
      configuration.addRoot(systems.back().get());
      for (int r = 0; r < 99; ++r) {
        auto* resource = new zebtest::PrototypeTestItem(4, handleOf(4, id++), systems.back().get(), nullptr, "<2;0;1;X;>");
        configuration.registerItem(resource);
        if (r == 0) resource->setBasedOn(prototype);
      }
    }
  }
  zebtest::TestConfiguration configuration;
  zebtest::TestModelRoot resourceRoot{28, handleOf(28, 1), &configuration};
  std::vector<std::unique_ptr<zebtest::PrototypeTestItem>> systems;
  zebtest::TestPrototype* prototype = nullptr;
};

void BM_UseCountFromAttributes(benchmark::State& state) {
  Configuration world(static_cast<int>(state.range(0)));
  CMAttribute count(17, 0);
  for (auto _ : state) benchmark::DoNotOptimize(world.prototype->createUseCountAttribute(count));
  state.counters["users"] = world.prototype->createUseCountAttribute(count);
}

void BM_UseCountByRebuild(benchmark::State& state) {
  Configuration world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CMConfigItem::buildReferencingSignatureAttribute(nullptr, nullptr);
    benchmark::DoNotOptimize(world.prototype->numberOf(17));
  }
  state.counters["users"] = static_cast<double>(world.prototype->numberOf(17));
}

BENCHMARK(BM_UseCountFromAttributes)->Arg(1000)->Arg(10000);
BENCHMARK(BM_UseCountByRebuild)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return RatioReporter::runAll(argc, argv, "BM_UseCountFromAttributes", "BM_UseCountByRebuild");
}
