#pragma once
// zebtplgy: the topology table ZEBCVTAL, the client's view of the configuration tree and
// the place where items are made and deleted. zeb_First chooses the request's mode from
// the index values and named parameters (first that holds): FROM_HNDLS, a list of
// handles, one row each; DEFINE_GROUP, a selection deleted (PRB_ACT 5 the actual
// objects, 6 both, otherwise the definitions; BACKGRND 1 schedules it instead);
// PRB_ACT 1, the item TO_HNDL deleted; PRB_ACT 7, a resource TO_NAME sought in the
// managed systems MGSYS_NAME on the host ALT_HOST (the part before any ":"), one row
// per system holding it; ACTION "DEFINE_NEW", a new item of TO_TYPE / RES_TYPE below
// FROM_HNDL, renamed to NEWNAME when one is given; FROM_HNDL, its children; TO_HNDL, that
// item; GRAPH_ID not 0, the prototype roots; otherwise the system groups. Every mode
// checks the session's affinity and access to what it shows or changes, and creation
// the right to create, whatever the name. The lists a mode walks (handles) live in the
// work area from the first call to the last. Made anew for every locator call; used by
// the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

class CMConfigItem;

// ZebTopologyRow's columns, in the order clients see them.
// clang-format off
#define ZEB_TOPOLOGY_COLUMNS(COLUMN)                                                                                                          \
  COLUMN(FROM_HNDL, ZebText<17>, "FROM_HNDL", ZebColumnUse::kIndex)                                                                           \
  COLUMN(TO_HNDL, ZebText<17>, "TO_HNDL", ZebColumnUse::kIndex)     /* the described item's handle */                                         \
  COLUMN(GRAPH_ID, ZebInteger, "GRAPH_ID", ZebColumnUse::kIndex)                                                                              \
  COLUMN(CONN_TYPE, ZebInteger, "CONN_TYPE", ZebColumnUse::kIndex)  /* 1 in the row of a new item */                                          \
  COLUMN(TO_NAME, ZebText<49>, "TO_NAME", ZebColumnUse::kIndex)     /* the item's name */                                                     \
  /* ---- the item columns ---- */                                                                                                            \
  COLUMN(TO_TYPE, ZebInteger, "TO_TYPE", ZebColumnUse::kIndex)      /* object type */                                                         \
  COLUMN(NUM_CHILD, ZebInteger, "NUM_CHILD")                                                                                                  \
  COLUMN(IS_LEAF, ZebInteger, "IS_LEAF")                                                                                                      \
  COLUMN(EXPANDABLE, ZebInteger, "EXPANDABLE")                                                                                                \
  COLUMN(RES_TYPE, ZebInteger, "RES_TYPE", ZebColumnUse::kIndex)                                                                              \
  COLUMN(OK_TO_EDIT, ZebInteger, "OK_TO_EDIT")                                                                                                \
  COLUMN(OK_TO_UPDT, ZebInteger, "OK_TO_UPDT")                                                                                                \
  COLUMN(USES_PROTO, ZebInteger, "USES_PROTO")                                                                                                \
  COLUMN(USE_COUNT, ZebInteger, "USE_COUNT")                                                                                                  \
  COLUMN(VERSION, ZebInteger, "VERSION")                                                                                                      \
  COLUMN(RESERVED, ZebInteger, "RESERVED")                                                                                                    \
  COLUMN(LAST_USER, ZebText<49>, "LAST_USER")                                                                                                 \
  COLUMN(LAST_TIME, ZebText<17>, "LAST_TIME")                       /* host timestamp; empty when the item has no time */                     \
  COLUMN(RES_NAME, ZebText<49>, "RES_NAME")                         /* emptied when it equals the name; resource search: the parent's name */ \
  COLUMN(ACCESS, ZebInteger, "ACCESS")                                                                                                        \
  /* ---- */                                                                                                                                  \
  COLUMN(BACKGRND, ZebInteger, "BACKGRND", ZebColumnUse::kIndex)                                                                              \
  COLUMN(SUB_TEXT, ZebText<257>, "SUB_TEXT")                        /* inserts of a create or delete, or the background update's name */      \
  COLUMN(MGSYS_NAME, ZebText<49>, "MGSYS_NAME", ZebColumnUse::kIndex)                                                                         \
  COLUMN(ALT_HOST, ZebText<49>, "ALT_HOST", ZebColumnUse::kIndex)                                                                             \
  COLUMN(FOUND_NAME, ZebText<49>, "FOUND_NAME")                     /* resource search: the found resource's name */                          \
  COLUMN(FOUND_TYPE, ZebInteger, "FOUND_TYPE")                                                                                                \
  COLUMN(APP_RESTYPE, ZebInteger, "APP_RESTYPE")
// clang-format on

struct ZebTopologyRow {
  ZebRowHeader header;
  ZEB_TOPOLOGY_COLUMNS(ZEB_ROW_MEMBER)
};

class zebtplgy : public ZebTable<ZebTopologyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTAL";
  static constexpr ZebColumn kColumns[] = {ZEB_TOPOLOGY_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;
  // The request's modes (the work area's mode; the locator walks by them).
  static constexpr std::int32_t kModeCreate = 2;
  static constexpr std::int32_t kModeDeleteSelection = 3;
  static constexpr std::int32_t kModeDeleteOne = 4;
  static constexpr std::int32_t kModeList = 5;
  static constexpr std::int32_t kModeGroups = 6;
  static constexpr std::int32_t kModeRoots = 7;
  static constexpr std::int32_t kModeDescribe = 8;
  static constexpr std::int32_t kModeHandles = 9;
  static constexpr std::int32_t kModeDeleteActual = 11;
  static constexpr std::int32_t kModeDeleteBoth = 12;

  zebtplgy(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebtplgy>()) {}

  int zeb_First(ZebWorkArea* wa) override;
  // Describes the found item (lists, type walks, resource search) or the next handle.
  int zeb_Select(ZebWorkArea* wa) override;
  // The selection or the one item deleted.
  int zeb_Delete(ZebWorkArea* wa) override;
  // TO_HNDL described.
  int zeb_SelectName(ZebWorkArea* wa) override;
  // The new item made and described.
  int zeb_SelectNew(ZebWorkArea* wa) override;
  CMConfigItem* zeb_ListItem(ZebWorkArea* wa, std::int32_t index) override;
  bool zeb_ListDone(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  // The item columns, and column 22 emptied when it equals `compareName`.
  void putItemColumns(const CMConfigItem& item, const char* compareName);
  // Affinity, then read access: 0 when the session may see the item.
  static unsigned visibleTo(const CMConfigItem& item);
  void describe(ZebWorkArea* wa, CMConfigItem* item);
  void describeFound(ZebWorkArea* wa, CMConfigItem* resource);
};
