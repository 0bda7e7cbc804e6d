#pragma once
// CMHandleTranslateTable: the handles an import assigned in place of the exported ones,
// so that handles and signatures held in attributes can be rewritten to the new items.
// Filled by the import before it translates; read-only afterwards. One thread at a time
// while it is filled; concurrent readers need no lock once it is complete.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/memory_manager.h"
#include "objectmodel/config_handle.h"

class CMHandleTranslateTable : public CMMemoryManager {
 public:
  CMHandleTranslateTable() = default;

  // Records that `exported` now stands for `assigned`; a later entry for the same
  // exported handle replaces the earlier one.
  void defineTranslation(const CMConfigHandle& exported, const CMConfigHandle& assigned);
  // The handle assigned in place of `handle`; a handle not in the table comes back
  // unchanged.
  CMConfigHandle translate(const CMConfigHandle& handle) const;
  // The handle a prototype-inherited handle of the file becomes: the same kind of handle
  // made of the translations of the handles packed into it. Any other handle comes back
  // unchanged.
  CMConfigHandle assignModelInheritedHandle(const CMConfigHandle& handle) const;
  std::size_t entries() const { return used_ + (hasNull_ ? 1 : 0); }
  // Room for `entries` translations: an import knows how many records it reads.
  void reserve(std::size_t entries);

 private:
  // Looked up once or twice for every record of a file and never walked: open
  // addressing over the handles' eight bytes, no allocation per entry and one array to
  // free when the import ends. The null handle (all bytes 0) marks an empty slot, so
  // its translation is kept beside the table.
  struct Slot {
    std::uint64_t exported = 0;
    std::uint64_t assigned = 0;
  };
  std::size_t slotOf(std::uint64_t exported) const;
  void resize(std::size_t length);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  bool hasNull_ = false;
  std::uint64_t nullAssigned_ = 0;
};
