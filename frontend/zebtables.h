#pragma once
// zebtables: the base of the client tables' classes. A table object is made anew for
// every locator call over the query's work area and is the row image: its row (a
// standard-layout struct whose first member is ZebRowHeader) is copied whole into the
// work area's row copy and handed to the host, and the emitter addresses the output
// columns by their offset into it. Every table shares the first three output columns
// (PRB_ACT, USER_HNDL, the row status) and the first two index columns (PRB_ACT,
// USER_HNDL).
//
// The locator frame (frontend/locator.h) drives a table only through the virtual slots
// below: zeb_First once per query, one row operation per row, zeb_Last at the end; the
// slots beyond the common five are the row operations of the loops that choose among
// several (update, insert, the select-all of a table without a key, the current entry of
// a result list, a mode's own operation). The base versions do what a table without
// that operation needs. Used by the request's thread only.
//
// ZebTableBinding: what the work area needs of a table: its index columns (name, type,
// longest value, and the row member the value starts) and output columns (offset and
// length in the row, type) and its row size, made from the table's column list
// (frontend/table_columns.h) by zeb_BindingOf; the constructor puts it into the work area at every call, by copying the
// binding's image made once with it unless the work area holds that binding already. A
// binding lives as long as the library (the work area remembers it by its address).
//
// ZebTable<Row>: the base a table class derives from, holding the row.
//
// What a table's first call and row operations answer the locator frame: ZebRowAnswer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "foundation/memory_manager.h"
#include "frontend/table_columns.h"
#include "frontend/work_area.h"

class CMConfigItem;

// The columns every row begins with.
struct ZebRowHeader {
  std::int32_t PRB_ACT = 0;
  char USER_HNDL[17] = {};  // the session handle: 16 hexadecimal characters and a NUL
  std::int32_t status = 0;  // the row status
};

struct ZebIndexColumn {
  const char* name = nullptr;  // at most 12 characters
  std::uint16_t sqlType = 0;   // 460 text, 496 4-byte integer (see host/sqlfront/table_probe.h)
  // The longest value: characters of a text column (without its NUL), 4 for an integer.
  std::uint32_t length = 0;
  // The row member the value is copied into at every row (rowSize 0: none, or the table
  // copies it itself). A text is cut to rowSize - 1 characters; an integer not given is 0.
  std::uint32_t rowOffset = 0;
  std::uint32_t rowSize = 0;
};

struct ZebOutputColumn {
  std::uint32_t offset = 0;  // in the row
  std::uint32_t length = 0;  // bytes; a text column's includes room for its NUL
  std::uint16_t sqlType = 0;
};

struct ZebTableBinding {
  std::vector<ZebIndexColumn> index;    // PRB_ACT and USER_HNDL first
  std::vector<ZebOutputColumn> output;  // PRB_ACT, USER_HNDL and the status first
  std::size_t rowSize = sizeof(ZebRowHeader);
  // PRB_ACT 0 takes the action of the statement kind (zeb_ActionFromStatementKind).
  bool actionFromStatementKind = false;
  // The binding as written into a work area, made by withCommonColumns; a binding made
  // otherwise has none and is written column by column.
  std::shared_ptr<const ZebWorkArea> image;
  std::size_t imageWorkAreaSize = 0;  // workAreaSize(), worked out with the image

  // Writes the binding into the work area (the index count and the binding block of
  // ZebWorkArea; the received flags are left alone).
  void writeTo(ZebWorkArea& wa) const;
  // The bytes of a work area for this table: the fixed part, the row copy and one value
  // slot per index column.
  std::size_t workAreaSize() const;
  // The slot bytes of an index column: kZebIndexSlotSize, or more for a longer text.
  static std::uint32_t slotCapacity(const ZebIndexColumn& column);
  // The binding of a table with only the common columns (a bare row).
  static const ZebTableBinding& common();
  // The common columns followed by `index` and `output` of the table's own.
  static ZebTableBinding withCommonColumns(std::vector<ZebIndexColumn> index, std::vector<ZebOutputColumn> output,
                                           std::size_t rowSize);
  // The common columns followed by the table's own column list, for a row of `rowSize`.
  static ZebTableBinding ofColumns(std::span<const ZebColumn> columns, std::size_t rowSize);
};

// The binding of a table class, made once from its column list; a class whose
// kActionFromStatementKind is true takes the action of the statement kind for PRB_ACT 0.
template <typename Table>
const ZebTableBinding& zeb_BindingOf() {
  static const ZebTableBinding binding = [] {
    ZebTableBinding made = ZebTableBinding::ofColumns(Table::kColumns, sizeof(typename Table::Row));
    if constexpr (requires { Table::kActionFromStatementKind; }) {
      made.actionFromStatementKind = Table::kActionFromStatementKind;
    }
    return made;
  }();
  return binding;
}

// What zeb_First and the row operations answer the locator frame (any answer but kZebRows
// ends a row loop).
enum ZebRowAnswer : int {
  kZebRows = 0,        // zeb_First: rows follow; a row operation: its row
  kZebNoMoreRows = 1,  // a row operation past the last row
  kZebNotReady = 1,    // the background-error table's zeb_First: no error yet; it waits
  kZebStatusRow = 4,   // no rows: the request status goes into one status row
};

class zebtables : public CMMemoryManager {
 public:
  // Virtual operations in slot order.
  ~zebtables() override;
  // Row status = code; request status = 0 for 0, else 0x420000 + code; answers the
  // request status.
  virtual std::uint32_t setStatus(std::uint32_t code, ZebWorkArea* wa);
  // Row status = request status.
  virtual void takeStatus(ZebWorkArea* wa);
  // Row status = value, as it is.
  virtual void putStatus(std::int32_t value);
  // Copies the index values into the columns (PRB_ACT, USER_HNDL and the index columns of
  // the binding that name a row member), sets the work area's action, binds the session
  // (zeb_setActiveSession) and then, when the binding says so, takes the action of the
  // statement kind for PRB_ACT 0. A table that does more calls the base first.
  virtual void setIndexValues(ZebWorkArea* wa);
  // The query's first call: setIndexValues; 4 when the request status is not 0,
  // otherwise row counter and total 0 and 0.
  virtual int zeb_First(ZebWorkArea* wa);
  // Row operations: the base sets the index values and answers 0.
  virtual int zeb_Select(ZebWorkArea* wa);
  virtual int zeb_Delete(ZebWorkArea* wa);
  virtual int zeb_SelectName(ZebWorkArea* wa);
  virtual int zeb_SelectNew(ZebWorkArea* wa);
  // ---- the slots of the loops that choose among row operations ----
  virtual int zeb_Update(ZebWorkArea* wa);
  virtual int zeb_Insert(ZebWorkArea* wa);
  // The row of a table asked without its key column.
  virtual int zeb_SelectAll(ZebWorkArea* wa);
  // A mode's own row operation (the scheduling table's modes other than select).
  virtual int zeb_ModeOperation(ZebWorkArea* wa, std::int32_t mode);
  // Makes entry `index` (0-based) of the table's result list the current one.
  virtual void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index);
  // Item `index` (0-based) of the table's item list, or null past its end or without one.
  virtual CMConfigItem* zeb_ListItem(ZebWorkArea* wa, std::int32_t index);
  // Whether the table's handle list has given its last row.
  virtual bool zeb_ListDone(ZebWorkArea* wa);
  // Releases what zeb_First built for the request.
  virtual void zeb_Last(ZebWorkArea* wa);

  // Copies the row into the work area's row copy.
  void copyToRow(ZebWorkArea* wa) const;
  ZebRowHeader& header() { return *header_; }
  const ZebRowHeader& header() const { return *header_; }

 protected:
  // Touches nothing of the row (the derived class owns it; ZebTable value-initialises
  // it); with `bind` not 0 puts the binding into the work area (written only when the
  // work area holds another or none) and clears the continue flag and the request
  // status; always records itself as the work area's table object.
  // A table sets its own work-area words in its constructor; the locator frame sets the
  // background-allowed word from its description after constructing the table.
  zebtables(ZebWorkArea* wa, int bind, const ZebTableBinding& binding, ZebRowHeader* row);
  zebtables(const zebtables&) = delete;
  zebtables& operator=(const zebtables&) = delete;

  const ZebTableBinding& binding() const { return binding_; }
  // Copies the values of the binding's index columns that name a row member.
  void copyIndexColumns(const ZebWorkArea& wa);

 private:
  const ZebTableBinding& binding_;
  ZebRowHeader* header_;
};

// The base of a table class with its row: `Row` is standard layout and begins with a
// ZebRowHeader named `header`.
template <typename RowType>
class ZebTable : public zebtables {
 public:
  using Row = RowType;

 protected:
  ZebTable(ZebWorkArea* wa, int bind, const ZebTableBinding& binding) : zebtables(wa, bind, binding, &row_.header) {}

  Row row_{};
};

// The room of one locator call for its table object: the object is made in place there,
// on the caller's stack, so a row costs no allocation. A class larger than the room is
// made on the heap. The room takes a row with a block of 4000 characters (the export and
// import table, made twice in each request of an import sent a line a request).
class ZebTableSlot {
 public:
  static constexpr std::size_t kRoom = 8192;

  ZebTableSlot() = default;
  ~ZebTableSlot() {
    if (object_ == nullptr) return;
    if (onHeap_) {
      delete object_;
    } else {
      object_->~zebtables();
    }
  }
  ZebTableSlot(const ZebTableSlot&) = delete;
  ZebTableSlot& operator=(const ZebTableSlot&) = delete;

  template <typename Table>
  Table* make(ZebWorkArea* wa, int bind) {
    Table* made = nullptr;
    if constexpr (sizeof(Table) <= kRoom && alignof(Table) <= alignof(std::max_align_t)) {
      made = ::new (static_cast<void*>(bytes_)) Table(wa, bind);
    } else {
      made = new Table(wa, bind);
      onHeap_ = true;
    }
    object_ = made;
    return made;
  }
  zebtables* get() const { return object_; }

 private:
  alignas(std::max_align_t) unsigned char bytes_[kRoom];
  zebtables* object_ = nullptr;
  bool onHeap_ = false;
};

// A table made as the locator frame makes it (work area, bind 1) in the call's slot; see
// frontend/table_list.h.
using ZebTableFactory = zebtables* (*)(ZebTableSlot& slot, ZebWorkArea* wa, int bind);
template <typename Table>
zebtables* zeb_MakeTable(ZebTableSlot& slot, ZebWorkArea* wa, int bind) {
  return slot.make<Table>(wa, bind);
}
