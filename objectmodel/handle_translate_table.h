#pragma once
// CMHandleTranslateTable: the handles an import assigned in place of the exported ones,
// so that handles and signatures held in attributes can be rewritten to the new items.
// Filled by the import before it translates; read-only afterwards. One thread at a time
// while it is filled; concurrent readers need no lock once it is complete.

#include <cstddef>
#include <unordered_map>

#include "foundation/memory_manager.h"
#include "objectmodel/config_handle.h"

class CMHandleTranslateTable : public CMMemoryManager {
 public:
  CMHandleTranslateTable() = default;

  // Records that `exported` now stands for `assigned`; a later entry for the same
  // exported handle replaces the earlier one.
  void defineTranslation(const CMConfigHandle& exported, const CMConfigHandle& assigned) {
    table_[exported] = assigned;
  }
  // The handle assigned in place of `handle`; a handle not in the table comes back
  // unchanged.
  CMConfigHandle translate(const CMConfigHandle& handle) const;
  // The handle a prototype-inherited handle of the file becomes: the same kind of handle
  // made of the translations of the handles packed into it. Any other handle comes back
  // unchanged.
  CMConfigHandle assignModelInheritedHandle(const CMConfigHandle& handle) const;
  std::size_t entries() const { return table_.size(); }
  // Room for `entries` translations: an import knows how many records it reads.
  void reserve(std::size_t entries) { table_.reserve(entries); }

 private:
  // Looked up once or twice for every record of a file; never walked, so no order.
  std::unordered_map<CMConfigHandle, CMConfigHandle> table_;
};
