#pragma once
// CMNextHandleTable: the configuration's allocator of item handle ids. One row per
// object type that gets handles (26 rows, fixed order: the order of the saved values),
// each with a permanent and a temporary counter holding the id the next handle of that
// kind receives; -1 means the row's ids are used up. The permanent counters of the rows
// that count (flag 1) are kept in the root record as attribute 9, so permanent ids are
// never handed out twice over the life of the database; the temporary counters and the
// permanent ones of the rows reset at start (65, 32, 35, 66) live for one run only.
//
// Owned by the configuration, which passes its handle-id lock (configuration lock 3),
// its store (records read by the repair), its shutdown state and message log. The
// handle-id lock guards the counters, the row flags and the changed flags; it is never
// held across the database, so allocation never waits for storage. It is the database's
// source of the counters: the save that lists a committing unit stores them with it, so
// a unit needs no save of its own ahead of its commit. Safe from any thread.

#include <array>
#include <atomic>
#include <memory>

#include "database/handle_counter_source.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"

class CM_Log;
class CMAttribute;
class CMAttributeSet;
class CMConfigMgrLock;
class CMShutdownGate;
class CMStorePort;

class CMNextHandleTable : public CMHandleCounterSource {
 public:
  static constexpr int kRows = 26;
  // A row whose ids are used up.
  static constexpr int kUsedUp = -1;
  // Console messages.
  static constexpr int kUsedUpMessage = 28;
  static constexpr int kRepairFailedMessage = 72;
  static constexpr int kRepairedMessage = 73;

  struct Row {
    int objectType;
    int countsTowardSaved;  // a permanent handle of the row marks the global attributes changed
  };
  // The rows in the order of the saved counter values.
  static const std::array<Row, kRows> kTable;

  CMNextHandleTable(CMConfigMgrLock& handleIdLock, CMStorePort& store, CMShutdownGate& shutdown, const CM_Log& log);
  CMNextHandleTable(const CMNextHandleTable&) = delete;
  CMNextHandleTable& operator=(const CMNextHandleTable&) = delete;

  // A new permanent (temporary 0) or temporary handle of the type; the null handle
  // during shutdown, for a type without a row, or when the row is used up (message 28).
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary);
  // Restarts the type's permanent ids at 1 for this run; they no longer mark the global
  // attributes changed. A type without a row changes nothing.
  void resetNewHandleId(CMObjectType type);
  // Raises every permanent counter above the highest id stored below `parent` (the
  // null handle for the whole database), walking the stored tree depth first. 0, or
  // cmrc::kRepairReadRefused (widened) when a level cannot be read.
  unsigned rebuildNextHandleTable(CMConfigHandle parent);

  // Start-up: the permanent counters from attribute 9 of the stored global attributes,
  // or rebuilt from the stored records when the setting "ZEB_REPAIR" is "YES" (any
  // case); then the per-run rows reset and the temporary counters at 0. 1 when start-up
  // goes on; 0 when the repair failed: message 72 and the configuration ended.
  int loadCounters(const CMAttributeSet& storedGlobals);

  // For saving: attribute 9 with the permanent counters, taking both changed flags with
  // it; null when nothing changed and force is 0. A save that could not be written
  // gives the flags back with markGlobalAttributesChanged.
  std::unique_ptr<CMAttribute> takeCountersForSave(int force);
  void markGlobalAttributesChanged() { changed_.store(1); }
  // The global attributes changed: a counter moved or a global variable changed.
  int isGlobalAttributesChanged() const { return changed_.load() != 0 || countersChanged_.load() != 0 ? 1 : 0; }

  // The database's take of the counters (CMHandleCounterSource): the counters changed
  // flag only, so that a change of the global variables still waits for its own save.
  std::unique_ptr<CMAttribute> takeCounters() override;
  void giveBackCounters() override { countersChanged_.store(1); }

  // Snapshots of the counters in row order (diagnostics and tests).
  std::array<int, kRows> getPermanentCounters() const;
  std::array<int, kRows> getTemporaryCounters() const;
  // The row of the type; -1 when it has none.
  static int findRow(int objectType);

 private:
  CMConfigMgrLock& lock_;
  CMStorePort& store_;
  CMShutdownGate& shutdown_;
  const CM_Log& log_;
  std::array<int, kRows> counts_;      // row flags; reset clears one
  std::array<int, kRows> permanent_;
  std::array<int, kRows> temporary_;
  // Attribute 9 with the permanent counters; under the lock.
  std::unique_ptr<CMAttribute> counterAttribute() const;

  // Set by the global variables' changes and by a failed save; taken (and cleared) by a
  // save under the lock held shared.
  std::atomic<int> changed_{0};
  // Set by an allocation under the lock held exclusive; taken by any save that stores
  // the counters, under the lock held shared.
  std::atomic<int> countersChanged_{0};
};
