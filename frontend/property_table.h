#pragma once
// zebprop: the property table ZEBCVTBL, where a client reads and changes the attributes
// of one item. A select gives one row per attribute the item's class can hold, in the
// class's order, with its actual, resolved or unresolved value as DATA_SRC asks; a value
// longer than 64 characters comes in rows of 64-character pieces with the same key, the
// row counter kept until the last piece (the work area's third counter holds the
// characters still to come). PROP_LOCK 2 makes the session the item's exclusive owner
// first. An update (PRB_ACT 4, or an UPDATE statement with PRB_ACT 0) sets one attribute
// in one row; a value sent in pieces (PROPAPPEND not 0) is collected in the session's own
// per-item texts until its last piece, so the pieces go with the session. PROP_NAME 0
// with PROP_LAST ends a series of updates. Every update row, pieces included, first
// checks that the session may modify the item and that no other session owns it or its
// kind of configuration. A row's change (and the end of a series) runs under the item's
// lock, so sessions changing one item at once each store and audit their own values; an
// item deleted meanwhile answers not found.
// Made anew for every locator call; what a query keeps lives in the work area. Used by
// the request's thread only.

#include <cstdint>
#include <string>

#include "frontend/zebtables.h"

class CMSubstitutionText;

// ZebPropertyRow's columns, in the order clients see them.
// clang-format off
#define ZEB_PROPERTY_COLUMNS(COLUMN)                                                                                                                      \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                                                                                             \
  COLUMN(DATA_SRC, ZebInteger, "DATA_SRC", ZebColumnUse::kIndex)                                                                                          \
  COLUMN(PROP_NAME, ZebInteger, "PROP_NAME", ZebColumnUse::kIndex)    /* select: this row's attribute key; update: as received */                         \
  COLUMN(valueKind, ZebInteger, "VALUE_KIND")                         /* select: 1 actual, 3 resolved; unresolved 1 own, 2 prototype's, 4 default only */ \
  COLUMN(PROP_LAST, ZebInteger, "PROP_LAST", ZebColumnUse::kIndex)    /* select: 1 in the item's last row once its value is complete */                   \
  COLUMN(PROPAPPEND, ZebInteger, "PROPAPPEND", ZebColumnUse::kIndex)  /* select: 1 when more pieces of this value follow */                               \
  COLUMN(defaultValue, ZebText<65>, "DEFAULT_VAL")                    /* unresolved rows: the attribute's default value */                                \
  COLUMN(PROP_VAL, ZebText<65>, "PROP_VAL", ZebColumnUse::kIndex)     /* the value, or its current 64-character piece */                                  \
  COLUMN(PROP_LOCK, ZebInteger, "PROP_LOCK", ZebColumnUse::kIndex)                                                                                        \
  COLUMN(substitution, ZebText<257>, "SUBST_TEXT")                    /* the inserts of a refusal or failure */
// clang-format on

struct ZebPropertyRow {
  ZebRowHeader header;
  ZEB_PROPERTY_COLUMNS(ZEB_ROW_MEMBER)
};

class zebprop : public ZebTable<ZebPropertyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTBL";
  static constexpr ZebColumn kColumns[] = {ZEB_PROPERTY_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;
  static constexpr std::int32_t kUpdate = kZebActionUpdate;
  // DATA_SRC values.
  enum DataSource { kUnresolved = 1, kActual = 2, kUnresolvedToo = 3, kResolved = 4 };
  // Column 7 values.
  enum ValueKind { kActualValue = 1, kOwnValue = 1, kPrototypeValue = 2, kResolvedValue = 3, kDefaultOnly = 4 };
  // PROP_LOCK asking for exclusive ownership.
  static constexpr std::int32_t kLockItem = 2;
  // Characters in one row's value.
  static constexpr int kPiece = 64;

  zebprop(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebprop>()) {}

  // An update: one row. A select: finds the item, checks Read access (or takes ownership
  // with PROP_LOCK 2) and lists its possible attributes, one row each.
  int zeb_First(ZebWorkArea* wa) override;
  // The next piece of a long value, or the value of the attribute at the row counter;
  // attributes without a value are passed over. 8 for a DATA_SRC it does not know.
  int zeb_Select(ZebWorkArea* wa) override;
  // Collects a piece, sets the attribute, or ends the series of updates.
  int zeb_Update(ZebWorkArea* wa) override;
  // The global-variable and property tables answer this slot with their update.
  int zeb_SelectNew(ZebWorkArea* wa) override { return zeb_Update(wa); }
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  // Offers the keys from the row counter on to `tryKey` until it answers true (it put
  // the row's value or failure), raising the counter past each key it passes over; the
  // item's defaults are built first when `defaults` asks for them and the query has not
  // built them yet.
  template <typename TryKey>
  void walkKeys(ZebWorkArea* wa, bool defaults, TryKey tryKey);
  void selectActual(ZebWorkArea* wa);
  void selectResolved(ZebWorkArea* wa);
  void selectUnresolved(ZebWorkArea* wa);
  // Puts the value into PROP_VAL, or starts it as a long value and puts its first piece.
  void putValue(ZebWorkArea* wa, std::int32_t key, std::int32_t kind, const std::string& value);
  void nextPiece(ZebWorkArea* wa);
  void putSubstitution(const char* text);
  // 0 when the session may change the item: Modify access, no other session owns the
  // item's kind of configuration, and the item is owned by no session but this one; else
  // the refusal, its inserts in `text`.
  unsigned mayChange(ZebWorkArea* wa, CMConfigItem& item, CMSubstitutionText& text) const;
};
