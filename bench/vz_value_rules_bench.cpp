// The rule book of attribute values: validate_phase1 over every attribute of 1,000 queue
// managers and of 10,000 local queues (ten in each), against reading the same values (the
// number and the first value's text into a buffer) from the same attributes (target: at
// most 3x). The program counts every allocation through its own global operator new and
// reports those made while the rules run; values under 256 characters must make none.
// A third run validates 300-character values, which are read into storage of their own.

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_value_rules_bench {

std::atomic<long> allocations{0};

}  // namespace vz_value_rules_bench

// Counts every allocation of this program; the counter is read around the measured loops.
void* operator new(std::size_t size) {
  vz_value_rules_bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vz_value_rules_bench {

constexpr int kQueueManagers = 1000;
constexpr int kQueuesEach = 10;

// A value of the kind the attribute takes, mostly one that passes.
std::string valueFor(int number, bool longText) {
  if (longText) return std::string(300, 'L');
  switch (number) {
    case 3826:  // PROTOGRP: none, so no prototype is looked for
      return "";
    case 2813:
      return "admin,U,32";
    case 2786:
      return "SYSTEM.,TEST.";
    default:
      break;
  }
  if (number >= 2000 && number < 2100) return "APP.NAME";
  if (number >= 3500 && number < 3600) return "VALUE";
  return "1";
}

// The attribute text of one attribute of the application with one value.
std::string text(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

struct Item {
  CMConfigItem* item;
  std::vector<CMAttribute> attributes;
};

// The roles, application and directory of the queue-manager item tests.
struct World : zebtest::VZItemRoles {
  std::vector<std::unique_ptr<CMConfigItem>> systems;
  std::vector<Item> items;
  std::vector<Item> longItems;

  World() {
    for (int q = 0; q < kQueueManagers; ++q) {
      CMConfigItem* made = application.createNewItem(&ports, nullptr, CMObjectType(CMObjectType::kManagedSystem),
                                                     CMResourceType(4096), zebtest::handleOf(2, nextId()),
                                                     text(2015, "QM" + std::to_string(q)).c_str(), nullptr, 0, 0);
      auto& system = dynamic_cast<CMQueueManager&>(*made);
      system.setVZPlatformType(CMVZAttributes::kWindowsNT);
      systems.emplace_back(made);
      directory.registerItem(made);
      add(items, system, CMVZAttributes::getNumQueueManagerAttributes(), CMVZAttributes::getQueueManagerAttributes(),
          false);
      if (q == 0) {
        add(longItems, system, CMVZAttributes::getNumQueueManagerAttributes(),
            CMVZAttributes::getQueueManagerAttributes(), true);
      }
      for (int l = 0; l < kQueuesEach; ++l) {
        CMConfigItem* queue = application.createNewItem(&ports, made, CMObjectType(CMObjectType::kResource),
                                                        CMResourceType(4096 + 5), zebtest::handleOf(4, nextId()),
                                                        text(2016, "APP.Q" + std::to_string(l)).c_str(),
                                                        nullptr, 0, 0);
        directory.registerItem(queue);
        add(items, *queue, CMVZAttributes::getNumQueueAttributes(), CMVZAttributes::getQueueAttributes(), false);
      }
    }
  }
  ~World() { systems.clear(); }

  static void add(std::vector<Item>& to, CMConfigItem& item, int count, const std::int16_t* numbers, bool longText) {
    Item entry{&item, {}};
    for (int i = 0; i < count; ++i) {
      CMAttribute attribute(numbers[i], 1);
      attribute.setValue(valueFor(numbers[i], longText));
      entry.attributes.push_back(attribute);
    }
    to.push_back(std::move(entry));
  }
};

World& world() {
  static World* made = new World;
  return *made;
}

std::size_t attributeCount(const std::vector<Item>& items) {
  std::size_t n = 0;
  for (const Item& item : items) n += item.attributes.size();
  return n;
}

void BM_Ours_Validate(benchmark::State& state) {
  World& w = world();
  CMVZAttributes rules;
  long before = allocations.load();
  unsigned failures = 0;
  for (auto _ : state) {
    for (const Item& item : w.items) {
      for (const CMAttribute& attribute : item.attributes) failures += rules.validate_phase1(attribute, *item.item) != 0;
    }
  }
  const long made = allocations.load() - before;
  benchmark::DoNotOptimize(failures);
  const double checks = static_cast<double>(state.iterations()) * static_cast<double>(attributeCount(w.items));
  state.counters["checks"] = static_cast<double>(attributeCount(w.items));
  state.counters["allocations/check"] = static_cast<double>(made) / checks;
  state.counters["failing/check"] = static_cast<double>(failures) / checks;
}

void BM_Base_Validate(benchmark::State& state) {
  World& w = world();
  long total = 0;
  for (auto _ : state) {
    for (const Item& item : w.items) {
      for (const CMAttribute& attribute : item.attributes) {
        char text[256];
        attribute.getValue(text, sizeof text, 0);
        int ok = 0;
        total += attribute.getValue(ok, 0) + ok + text[0];
      }
    }
  }
  benchmark::DoNotOptimize(total);
}

void BM_LongValues(benchmark::State& state) {
  World& w = world();
  CMVZAttributes rules;
  long before = allocations.load();
  unsigned failures = 0;
  for (auto _ : state) {
    for (const Item& item : w.longItems) {
      for (const CMAttribute& attribute : item.attributes) failures += rules.validate_phase1(attribute, *item.item) != 0;
    }
  }
  const double checks = static_cast<double>(state.iterations()) * static_cast<double>(attributeCount(w.longItems));
  state.counters["allocations/check"] = static_cast<double>(allocations.load() - before) / checks;
  benchmark::DoNotOptimize(failures);
}

BENCHMARK(BM_Ours_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongValues);

}  // namespace vz_value_rules_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_Ours_", "BM_Base_");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
