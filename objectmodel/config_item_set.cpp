#include "objectmodel/config_item_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "foundation/config_environment.h"
#include "objectmodel/config_item.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIS";
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr int kSearchNameSize = 150;

struct NameSearch {
  const char* name;
  CMConfigItem* found;
};

struct HandleSearch {
  const CMConfigHandle* handle;
  CMConfigItem* found;
};

int findItemByName(CMConfigItem* item, void* context) {
  CMTraceScope trace(kTrace, "findItemByName", kTraceLevelMinor);
  auto* search = static_cast<NameSearch*>(context);
  char name[kSearchNameSize];
  item->getName(name, sizeof name);
  if (std::strcmp(name, search->name) != 0) return 0;
  search->found = item;
  return 1;
}

int findItemByHandle(CMConfigItem* item, void* context) {
  CMTraceScope trace(kTrace, "findItemByHandle", kTraceLevelMinor);
  auto* search = static_cast<HandleSearch*>(context);
  if (item->getHandle() != *search->handle) return 0;
  search->found = item;
  return 1;
}

// The active session may work on the item only when its affinity includes the item's.
bool sessionAffinityAllows(const CMConfigItem& item) { return item.isSessionAffinityOK(nullptr, nullptr) == 0; }

}  // namespace

CMConfigItemSet::~CMConfigItemSet() { clearAndDestroy(); }

CMConfigItem* CMConfigItemSet::insert(CMConfigItem* item) {
  items_.push_back(item);
  return item;
}

CMConfigItem* CMConfigItemSet::remove(const CMConfigItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return nullptr;
  CMConfigItem* removed = *it;
  items_.erase(it);
  return removed;
}

void CMConfigItemSet::clearAndDestroy() {
  // An item held twice is deleted once. The set is emptied first, so a child's
  // destructor that looks at its parent's set finds no freed pointers.
  std::vector<CMConfigItem*> items;
  items.swap(items_);
  std::unordered_set<CMConfigItem*> deleted;
  for (CMConfigItem* item : items) {
    if (item != nullptr && deleted.insert(item).second) delete item;
  }
}

int CMConfigItemSet::contains(const CMConfigItem* item) const {
  return std::find(items_.begin(), items_.end(), item) != items_.end() ? 1 : 0;
}

int CMConfigItemSet::forEach(Callback callback, void* context, CMObjectType kind, const CMResourceType* types,
                             int typeCount, int descend, _LockRequestType lock, _WaitRequestType wait) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::forEach", kTraceLevelPrivate);
  // By index: a callback may add to the set it is walking, which can move its storage.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const int rc = items_[i]->forEach(callback, context, kind, types, typeCount, descend, lock, wait);
    if (rc != 0) return rc;
  }
  return 0;
}

CMConfigItem* CMConfigItemSet::findItem(const char* name, CMObjectType kind, const CMResourceType* types,
                                        int typeCount, int descend) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::findItem", kTraceLevelPublic);
  NameSearch search{name ? name : "", nullptr};
  forEach(findItemByName, &search, kind, types, typeCount, descend, kLockShared, kLockWait);
  return search.found;
}

CMConfigItem* CMConfigItemSet::findItem(const CMConfigHandle& handle, int descend) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::findItem", kTraceLevelPublic);
  HandleSearch search{&handle, nullptr};
  forEach(findItemByHandle, &search, CMObjectType(0), nullptr, 0, descend, kLockShared, kLockWait);
  return search.found;
}

void CMConfigItemSet::validate(CMDefErrorSet& errors, CMDefError::_Severity severity) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::validate", kTraceLevelPublic);
  for (CMConfigItem* item : items_) {
    if (sessionAffinityAllows(*item)) item->validate(errors, nullptr, severity);
  }
}

unsigned CMConfigItemSet::update(CMDefErrorSet& errors, int mode, CMRCUpdateSet* requests) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::update", kTraceLevelPublic);
  // Mode 3 only reports discrepancies: every item is visited and the answer is that of
  // the last one visited (the first in the set); other modes stop at the first failure.
  unsigned rc = 0;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    CMConfigItem* item = *it;
    if (!sessionAffinityAllows(*item)) continue;
    rc = CMReturnCode(item->update(errors, mode, nullptr, requests, nullptr, nullptr));
    if (rc != 0 && mode != 3) return rc;
  }
  return rc;
}

int CMConfigItemSet::contract(int level) {
  CMTraceScope trace(kTrace, "CMConfigItemSet::contract", kTraceLevelPublic);
  while (!items_.empty()) {
    CMConfigItem* item = items_.back();
    if (item->contract(level) == 0) return 0;
    // Its contraction handed the item to the configuration, which releases it; the
    // contraction may already have taken it out.
    auto it = std::find(items_.rbegin(), items_.rend(), item);
    if (it != items_.rend()) items_.erase(std::next(it).base());
  }
  return 1;
}

void CMConfigItemSet::getConnections(CMConnectionSet& connections, CMConfigItem* item) const {
  CMTraceScope trace(kTrace, "CMConfigItemSet::getConnections", kTraceLevelPublic);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (sessionAffinityAllows(**it)) (*it)->getConnections(connections, item);
  }
}

CMConfigItem* CMConfigItemSetIterator::next() {
  if (next_ >= set_.entries()) return nullptr;
  return set_.at(next_++);
}
