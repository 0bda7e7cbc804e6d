#pragma once
// CMConfigItemSet: the ordered set of configuration items that every level of the tree
// uses (the children of an item; the configuration's per-type root sets derive from
// it). It owns its items: destroying the set deletes each item it holds once, even an
// item held twice. It applies an operation to each item (walks, validation, update,
// contraction, connection gathering). Equality is identity.
// Locking: the set has no lock; the owning item's effective lock (or the root set's
// own lock) guards it, and the walks lock each visited item themselves.
//
// CMConfigItemSetIterator: walks a set in order; the set must not change meanwhile.

#include <cstddef>
#include <vector>

#include "foundation/lock_types.h"
#include "foundation/memory_manager.h"
#include "objectmodel/def_error.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigHandle;
class CMConfigItem;
class CMConnectionSet;
class CMRCUpdateSet;

class CMConfigItemSet : public CMMemoryManager {
 public:
  using Callback = int (*)(CMConfigItem* item, void* context);
  using const_iterator = std::vector<CMConfigItem*>::const_iterator;

  CMConfigItemSet() = default;
  CMConfigItemSet(const CMConfigItemSet&) = delete;
  CMConfigItemSet& operator=(const CMConfigItemSet&) = delete;
  ~CMConfigItemSet() override;

  int operator==(const CMConfigItemSet& other) const { return this == &other; }

  // Appends; the set owns the item from now on. Answers the item.
  CMConfigItem* insert(CMConfigItem* item);
  // Takes the first occurrence of the item out without deleting it; the caller owns it
  // again. Null when it is not in the set.
  CMConfigItem* remove(const CMConfigItem* item);
  // Deletes every item once and empties the set.
  void clearAndDestroy();
  std::size_t entries() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  CMConfigItem* at(std::size_t i) const { return items_.at(i); }
  int contains(const CMConfigItem* item) const;
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // Each item's forEach with the same arguments, first item first; the first non-zero
  // answer ends the walk and is answered; 0 otherwise.
  int forEach(Callback callback, void* context, CMObjectType kind, const CMResourceType* types, int typeCount,
              int descend, _LockRequestType lock, _WaitRequestType wait) const;
  // The first item met by the walk (shared, waiting) whose name is exactly `name`.
  CMConfigItem* findItem(const char* name, CMObjectType kind, const CMResourceType* types, int typeCount,
                         int descend) const;
  // The first item met by the walk (any kind, shared, waiting) with the handle.
  CMConfigItem* findItem(const CMConfigHandle& handle, int descend) const;
  // Each item, first to last, whose session affinity allows it: its validate.
  void validate(CMDefErrorSet& errors, CMDefError::_Severity severity) const;
  // Updates the items from the last to the first (see the .cpp); 0 or the code.
  unsigned update(CMDefErrorSet& errors, int mode, CMRCUpdateSet* requests) const;
  // Contracts the items from the last to the first, taking each contracted item out
  // of the set (the configuration has it now); 0 at the first refusal, 1 when all went.
  int contract(int level);
  // Each item, last to first, whose session affinity allows it: its getConnections.
  void getConnections(CMConnectionSet& connections, CMConfigItem* item) const;

 private:
  std::vector<CMConfigItem*> items_;
};

class CMConfigItemSetIterator : public CMMemoryManager {
 public:
  explicit CMConfigItemSetIterator(const CMConfigItemSet& set) : set_(set) {}
  // The next item; null after the last.
  CMConfigItem* next();
  void reset() { next_ = 0; }

 private:
  const CMConfigItemSet& set_;
  std::size_t next_ = 0;
};
