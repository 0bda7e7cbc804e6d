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

struct ZebExchangeRow {
  ZebRowHeader header;
  char START_HNDL[17];
  std::int32_t RUN_TYPE;
  std::int32_t LINE_TYPE;
  std::int32_t LAST_LINE;  // export: 1 on the row that ends the document
  std::int32_t NULL_PARMS;
  char XML_BLOCK[4000];    // export: this row's text, NUL-terminated when shorter
  char SUBST_TEXT[257];    // the inserts of a failure
  std::int32_t XML_SIZE;
};

class zebexim : public ZebTable<ZebExchangeRow> {
 public:
  static constexpr const char* kName = "ZEBCVTZL";
  static constexpr ZebColumn kColumns[] = {
      {"START_HNDL", ZEB_MEMBER(Row, START_HNDL), ZebColumnUse::kIndex},
      {"RUN_TYPE", ZEB_MEMBER(Row, RUN_TYPE), ZebColumnUse::kIndex},
      {"LINE_TYPE", ZEB_MEMBER(Row, LINE_TYPE), ZebColumnUse::kIndex},
      {"LAST_LINE", ZEB_MEMBER(Row, LAST_LINE), ZebColumnUse::kIndex},
      {"NULL_PARMS", ZEB_MEMBER(Row, NULL_PARMS), ZebColumnUse::kIndex},
      // A full block has no NUL: all 4000 characters are text.
      {"XML_BLOCK", ZEB_MEMBER(Row, XML_BLOCK), ZebColumnUse::kFullText},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
      {"XML_SIZE", ZEB_MEMBER(Row, XML_SIZE), ZebColumnUse::kIndex},
  };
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
