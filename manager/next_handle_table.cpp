#include "manager/next_handle_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/message_log.h"
#include "foundation/return_code.h"
#include "foundation/text_utils.h"
#include "host/settings.h"
#include "host/trace.h"
#include "manager/global_attribute_ports.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/store_port.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMNH");

// Object types whose permanent ids restart every run: remote-configuration request
// sets, selection groups, user sessions and background transactions are never kept
// across a restart under their ids.
constexpr int kPerRunTypes[] = {65, 32, 35, 66};

// The id the counter hands out next, one further; the id 0xFFFFFFFF is never handed out
// because the counter then reads kUsedUp.
int nextCounter(int counter) { return static_cast<int>(static_cast<std::uint32_t>(counter) + 1u); }

}  // namespace

const std::array<CMNextHandleTable::Row, CMNextHandleTable::kRows> CMNextHandleTable::kTable = {{
    {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {65, 0}, {12, 1}, {11, 1}, {10, 1}, {28, 1}, {27, 1}, {26, 1},
    {32, 0}, {34, 1}, {33, 1}, {35, 0}, {36, 1}, {37, 1}, {38, 1}, {39, 1}, {64, 1}, {7, 1},  {15, 1}, {66, 0}, {40, 1},
}};

CMNextHandleTable::CMNextHandleTable(CMConfigMgrLock& handleIdLock, CMStorePort& store, CMShutdownGate& shutdown,
                                     const CM_Log& log)
    : lock_(handleIdLock), store_(store), shutdown_(shutdown), log_(log) {
  for (int row = 0; row < kRows; ++row) counts_[row] = kTable[row].countsTowardSaved;
  permanent_.fill(1);
  temporary_.fill(0);
}

int CMNextHandleTable::findRow(int objectType) {
  for (int row = 0; row < kRows; ++row) {
    if (kTable[row].objectType == objectType) return row;
  }
  return -1;
}

CMConfigHandle CMNextHandleTable::assignNewHandleId(const CMObjectType& type, int temporary) {
  CMTraceScope trace(kTrace, "CMNextHandleTable::assignNewHandleId", kTraceLevelPublic);
  return runRecoveryScope(
      kTrace.name(), "CMNextHandleTable::assignNewHandleId",
      [&]() -> CMConfigHandle {
        CMConfigHandle handle;
        {
          CMLockGuard hold(lock_, kLockExclusive);
          if (shutdown_.isShutdownRequested()) return handle;
          const int row = findRow(type.getType());
          if (row < 0) return handle;
          int& counter = temporary != 0 ? temporary_[row] : permanent_[row];
          if (counter == kUsedUp) {
            log_.LogMessage(kUsedUpMessage, type.getType());
            return handle;
          }
          const auto id = static_cast<unsigned long>(static_cast<std::uint32_t>(counter));
          handle = temporary != 0 ? CMConfigHandle::createTemporaryHandle(type, id)
                                  : CMConfigHandle::createPermanentHandle(type, id);
          counter = nextCounter(counter);
          if (temporary == 0 && counts_[row] == 1) countersChanged_.store(1);
        }
        if (kTrace.on(zebhost::kTraceDetail)) {
          char text[CMConfigHandle::kExternCharSize];
          zebhost::tracePrintf(kTrace.name(), "Allocated new handle %s", handle.getExternChar(text, sizeof text));
        }
        return handle;
      },
      [](const CMException&) { return CMConfigHandle(); });
}

void CMNextHandleTable::resetNewHandleId(CMObjectType type) {
  CMTraceScope trace(kTrace, "CMNextHandleTable::resetNewHandleId", kTraceLevelPublic);
  CMLockGuard hold(lock_, kLockExclusive);
  const int row = findRow(type.getType());
  if (row < 0) return;
  counts_[row] = 0;
  permanent_[row] = 1;
}

unsigned CMNextHandleTable::rebuildNextHandleTable(CMConfigHandle parent) {
  CMTraceScope trace(kTrace, "CMNextHandleTable::rebuildNextHandleTable", kTraceLevelPublic);
  // Depth first with a stack of its own instead of recursion, and every parent walked
  // once: a damaged store whose records name one another as parents cannot loop.
  std::vector<CMConfigHandle> pending{parent};
  std::set<CMConfigHandle> walked;
  while (!pending.empty()) {
    const CMConfigHandle level = pending.back();
    pending.pop_back();
    if (!walked.insert(level).second) continue;
    CMReturnedRecordSet records;
    if (CMDataBaseKey(level, CMConfigHandle()).Get(store_.getDataBase(), records, 0) == 0) {
      return CMReturnCode(cmrc::kRepairReadRefused);
    }
    std::vector<CMConfigHandle> children;
    while (std::unique_ptr<CMReturnedDataRecord> record{records.get()}) {
      const CMConfigHandle handle = record->getKey().getHandle();
      const int row = findRow(handle.getType().getType());
      if (row >= 0) {
        CMLockGuard hold(lock_, kLockExclusive);
        const auto id = static_cast<int>(handle.getId());
        if (id >= permanent_[row]) permanent_[row] = nextCounter(id);
      }
      children.push_back(handle);
    }
    // Reversed onto the stack, so the children are walked in the order they were read.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return 0;
}

int CMNextHandleTable::loadCounters(const CMAttributeSet& storedGlobals) {
  CMTraceScope trace(kTrace, "CMNextHandleTable::loadCounters", kTraceLevelPublic);
  {
    CMLockGuard hold(lock_, kLockExclusive);
    permanent_.fill(1);
  }
  if (!CMSameIgnoringCase(zebhost::getSetting("ZEB_REPAIR", "NO"), "YES")) {
    if (const CMAttribute* stored = storedGlobals.findAttrKey(cmattr::kNextHandleId, 0)) {
      CMLockGuard hold(lock_, kLockExclusive);
      const int count = std::min(stored->getCount(), kRows);
      for (int row = 0; row < count; ++row) {
        int ok = 0;
        const long value = stored->getValue(ok, row);
        if (ok) permanent_[row] = static_cast<int>(value);
      }
    }
  } else {
    {
      CMLockGuard hold(lock_, kLockExclusive);
      permanent_.fill(0);
    }
    const unsigned rc = rebuildNextHandleTable(CMConfigHandle());
    if (rc != 0) {
      log_.LogMessage(kRepairFailedMessage, rc);
      shutdown_.completeQuiesce();
      return 0;
    }
    log_.LogMessage(kRepairedMessage);
  }
  for (int type : kPerRunTypes) resetNewHandleId(type);
  CMLockGuard hold(lock_, kLockExclusive);
  temporary_.fill(0);
  return 1;
}

std::unique_ptr<CMAttribute> CMNextHandleTable::takeCountersForSave(int force) {
  CMLockGuard hold(lock_, kLockShared);
  // Taken while allocation is held off, so an allocation after the copy marks the
  // attributes changed again and the next save writes its counter.
  const int globals = changed_.exchange(0);
  const int counters = countersChanged_.exchange(0);
  if (globals == 0 && counters == 0 && force == 0) return nullptr;
  return counterAttribute();
}

std::unique_ptr<CMAttribute> CMNextHandleTable::takeCounters() {
  CMLockGuard hold(lock_, kLockShared);
  countersChanged_.store(0);
  return counterAttribute();
}

std::unique_ptr<CMAttribute> CMNextHandleTable::counterAttribute() const {
  // Written as the attribute's text and read in one pass: every listing of a unit takes
  // the counters, and adding the 26 values one at a time cost about as much as the rest
  // of the listing's rebuilding of the root record.
  std::array<char, 16 + kRows * 12> text;
  char* at = text.data();
  char* const end = text.data() + text.size();
  auto put = [&](long n) {
    at = std::to_chars(at, end, n).ptr;
    *at++ = ';';
  };
  put(cmattr::kNextHandleId);
  put(0);
  put(kRows);
  for (int counter : permanent_) put(counter);
  return std::make_unique<CMAttribute>(std::string_view(text.data(), static_cast<std::size_t>(at - text.data())), 0);
}

std::array<int, CMNextHandleTable::kRows> CMNextHandleTable::getPermanentCounters() const {
  CMLockGuard hold(lock_, kLockShared);
  return permanent_;
}

std::array<int, CMNextHandleTable::kRows> CMNextHandleTable::getTemporaryCounters() const {
  CMLockGuard hold(lock_, kLockShared);
  return temporary_;
}
