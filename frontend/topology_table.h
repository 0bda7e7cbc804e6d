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

struct ZebTopologyRow {
  ZebRowHeader header;
  char FROM_HNDL[17];
  char TO_HNDL[17];     // the described item's handle
  std::int32_t GRAPH_ID;
  std::int32_t CONN_TYPE;  // 1 in the row of a new item
  char TO_NAME[49];     // the item's name
  // ---- the item columns ----
  std::int32_t TO_TYPE;  // object type
  std::int32_t NUM_CHILD;
  std::int32_t IS_LEAF;
  std::int32_t EXPANDABLE;
  std::int32_t RES_TYPE;
  std::int32_t OK_TO_EDIT;
  std::int32_t OK_TO_UPDT;
  std::int32_t USES_PROTO;
  std::int32_t USE_COUNT;
  std::int32_t VERSION;
  std::int32_t RESERVED;
  char LAST_USER[49];
  char LAST_TIME[17];   // host timestamp; empty when the item has no time
  char RES_NAME[49];    // emptied when it equals the name; resource search: the parent's name
  std::int32_t ACCESS;
  // ----
  std::int32_t BACKGRND;
  char SUB_TEXT[257];   // inserts of a create or delete, or the background update's name
  char MGSYS_NAME[49];
  char ALT_HOST[49];
  char FOUND_NAME[49];  // resource search: the found resource's name
  std::int32_t FOUND_TYPE;
  std::int32_t APP_RESTYPE;
};

class zebtplgy : public ZebTable<ZebTopologyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTAL";
  static constexpr ZebColumn kColumns[] = {
      {"FROM_HNDL", ZEB_MEMBER(Row, FROM_HNDL), ZebColumnUse::kIndex},
      {"TO_HNDL", ZEB_MEMBER(Row, TO_HNDL), ZebColumnUse::kIndex},
      {"GRAPH_ID", ZEB_MEMBER(Row, GRAPH_ID), ZebColumnUse::kIndex},
      {"CONN_TYPE", ZEB_MEMBER(Row, CONN_TYPE), ZebColumnUse::kIndex},
      {"TO_NAME", ZEB_MEMBER(Row, TO_NAME), ZebColumnUse::kIndex},
      {"TO_TYPE", ZEB_MEMBER(Row, TO_TYPE), ZebColumnUse::kIndex},
      {"NUM_CHILD", ZEB_MEMBER(Row, NUM_CHILD)},
      {"IS_LEAF", ZEB_MEMBER(Row, IS_LEAF)},
      {"EXPANDABLE", ZEB_MEMBER(Row, EXPANDABLE)},
      {"RES_TYPE", ZEB_MEMBER(Row, RES_TYPE), ZebColumnUse::kIndex},
      {"OK_TO_EDIT", ZEB_MEMBER(Row, OK_TO_EDIT)},
      {"OK_TO_UPDT", ZEB_MEMBER(Row, OK_TO_UPDT)},
      {"USES_PROTO", ZEB_MEMBER(Row, USES_PROTO)},
      {"USE_COUNT", ZEB_MEMBER(Row, USE_COUNT)},
      {"VERSION", ZEB_MEMBER(Row, VERSION)},
      {"RESERVED", ZEB_MEMBER(Row, RESERVED)},
      {"LAST_USER", ZEB_MEMBER(Row, LAST_USER)},
      {"LAST_TIME", ZEB_MEMBER(Row, LAST_TIME)},
      {"RES_NAME", ZEB_MEMBER(Row, RES_NAME)},
      {"ACCESS", ZEB_MEMBER(Row, ACCESS)},
      {"BACKGRND", ZEB_MEMBER(Row, BACKGRND), ZebColumnUse::kIndex},
      {"SUB_TEXT", ZEB_MEMBER(Row, SUB_TEXT)},
      {"MGSYS_NAME", ZEB_MEMBER(Row, MGSYS_NAME), ZebColumnUse::kIndex},
      {"ALT_HOST", ZEB_MEMBER(Row, ALT_HOST), ZebColumnUse::kIndex},
      {"FOUND_NAME", ZEB_MEMBER(Row, FOUND_NAME)},
      {"FOUND_TYPE", ZEB_MEMBER(Row, FOUND_TYPE)},
      {"APP_RESTYPE", ZEB_MEMBER(Row, APP_RESTYPE)},
  };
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
