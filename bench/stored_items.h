#pragma once
// A stored configuration for the benchmarks of export and import, written straight into
// the keyed store of the current data directory: one system group, `systems` systems
// below it and 99 resources below each, every record with an attribute text of a length
// drawn from `length` below, so short and long records mix as in a real store. The
// lengths come from a generator that starts alike in every run, so every run stores the
// same records.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "foundation/message_log.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/deferred_update.h"
#include "tests/support/test_environment.h"

namespace zebbench {

constexpr int kResourcesPerSystem = 99;

inline std::size_t storedItemCount(int systems) {
  return 1 + static_cast<std::size_t>(systems) * (1 + kResourcesPerSystem);
}

inline std::string attributesOf(const std::string& name, std::size_t length, char fill) {
  CMAttributeSet set;
  auto* named = new CMAttribute(8, 0);
  named->setValue(name);
  set.insert(named);
  auto* value = new CMAttribute(20, 0);
  value->setValue(std::string(length, fill));
  set.insert(value);
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

// Writes the items, one unit per system; call before the configuration starts.
inline void storeItems(int systems) {
  zebtest::TestEnvironment environment;
  CM_Log log;
  CMDataBase database("RZEBAPL", &log);
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> length(100, 1500);
  unsigned long next = 1;
  const CMConfigHandle group = CMConfigHandle::createPermanentHandle(1, next++);
  std::vector<CMDeferredUpdate> writes;
  const std::string groupText = attributesOf("GROUP", length(random), 'g');
  writes.emplace_back(CMDeferredUpdate::kInsert,
                      CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), group),
                                           CMRecordData(1, CMConfigHandle(), 0, groupText.c_str(), 0, "group")));
  for (int s = 0; s < systems; ++s) {
    const CMConfigHandle system = CMConfigHandle::createPermanentHandle(2, next++);
    const std::string systemText = attributesOf("SYS" + std::to_string(s), length(random), 's');
    writes.emplace_back(CMDeferredUpdate::kInsert,
                        CMReturnedDataRecord(CMDataBaseKey(group, system),
                                             CMRecordData(2, CMConfigHandle(), 0, systemText.c_str(), 0, "system")));
    for (int r = 0; r < kResourcesPerSystem; ++r) {
      const std::string text = attributesOf("RES" + std::to_string(r), length(random), static_cast<char>('a' + r % 26));
      writes.emplace_back(CMDeferredUpdate::kInsert,
                          CMReturnedDataRecord(CMDataBaseKey(system, CMConfigHandle::createPermanentHandle(4, next++)),
                                               CMRecordData(4, CMConfigHandle(), 0, text.c_str(), 0, "resource")));
    }
    database.applyWrites(writes, {});
    writes.clear();
  }
  database.waitForQueuedWrites();
  database.quiesce();
}

}  // namespace zebbench
