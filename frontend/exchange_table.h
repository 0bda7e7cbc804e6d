#pragma once
// zebexim: the export and import table ZEBCVTZL. With PRB_ACT 3 it exports: RUN_TYPE 1
// the whole configuration, 2 a subtree with resolved values, 3 a subtree with the items'
// own values and their handles (the subtree of START_HNDL's item, or of each item the
// named parameter DEFINE_GROUP lists); the rows carry the XML document in consecutive
// blocks of at most 4000 characters, which the client joins in row order, and the row
// that ends the document has LAST_LINE 1; RUN_TYPE 4 writes the subtrees' command script
// instead (frontend/script_export.h), whose rows never set LAST_LINE. With PRB_ACT 2 and
// RUN_TYPE 0 it hands the lines of XML_LINE to the import of the (session, START_HNDL)
// pair and answers one row. The export's walk and its state live in the work area for
// the one request (frontend/xml_export.h); an import's reader lives with the session
// (xml_import.h).
// Made anew for every locator call; used by the request's thread only.

#include <cstdint>
#include <ctime>

#include "frontend/xml_import.h"
#include "frontend/zebtables.h"

// ZebExchangeRow's columns, in the order clients see them.
// clang-format off
#define ZEB_EXCHANGE_COLUMNS(COLUMN)                                                                                                 \
  COLUMN(START_HNDL, ZebText<17>, "START_HNDL", ZebColumnUse::kIndex)                                                                \
  COLUMN(RUN_TYPE, ZebInteger, "RUN_TYPE", ZebColumnUse::kIndex)                                                                     \
  COLUMN(LINE_TYPE, ZebInteger, "LINE_TYPE", ZebColumnUse::kIndex)                                                                   \
  COLUMN(LAST_LINE, ZebInteger, "LAST_LINE", ZebColumnUse::kIndex)        /* export: 1 on the row that ends the document */          \
  COLUMN(NULL_PARMS, ZebInteger, "NULL_PARMS", ZebColumnUse::kIndex)                                                                 \
  /* A full block has no NUL: all 4000 characters are text. */                                                                       \
  COLUMN(XML_BLOCK, ZebText<4000>, "XML_BLOCK", ZebColumnUse::kFullText)  /* export: this row's text, NUL-terminated when shorter */ \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")                          /* the inserts of a failure */                             \
  COLUMN(XML_SIZE, ZebInteger, "XML_SIZE", ZebColumnUse::kIndex)
// clang-format on

struct ZebExchangeRow {
  ZebRowHeader header;
  ZEB_EXCHANGE_COLUMNS(ZEB_ROW_MEMBER)
};

class zebexim : public ZebTable<ZebExchangeRow> {
 public:
  static constexpr const char* kName = "ZEBCVTZL";
  static constexpr ZebColumn kColumns[] = {ZEB_EXCHANGE_COLUMNS(ZEB_COLUMN_ENTRY)};
  enum RunType { kImport = 0, kFull = 1, kPartial = 2, kExtended = 3, kScript = 4 };

  zebexim(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebexim>()) {}

  // Export: finds the start items, checks them and writes the head; import: finds or
  // makes the pair's import. 4 with one status row when refused.
  int zeb_First(ZebWorkArea* wa) override;
  // Export: the next block; import: the request's lines.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

  // What makes imports (zeb_MakeXmlImport unless told otherwise; none: an import request
  // answers 6047).
  static void setImportFactory(ZebXmlImportFactory factory);
  // The clock of the head's Date and Time (null: the system clock).
  using Clock = std::time_t (*)();
  static void setClock(Clock clock);

 private:
  int firstExport(ZebWorkArea* wa);
  int firstImport(ZebWorkArea* wa);
  // The status of a refusal, with its inserts in SUBST_TEXT; answers 4.
  int refuse(ZebWorkArea* wa, unsigned code, const char* inserts);
};
