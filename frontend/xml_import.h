#pragma once
// ZebXmlImport: the reader of an XML document that a client sends line by line through
// the export and import table (RUN_TYPE 0, the lines in the named parameter XML_LINE).
// One object per import in progress: the table makes it at the first request of a
// (session, START_HNDL) pair, keeps it in the server's own map of that session's
// exchanges (ZebSessionBindings::keepExchange, never an address in a text), hands it the
// lines of every request of the pair, and forgets it after the request with LAST_LINE,
// after a request it refuses, or when the session goes. The requests of one import come
// one after the other; the object is never used by two threads at once.

#include <memory>

#include "frontend/work_area.h"
#include "objectmodel/config_handle.h"

class ZebXmlImport : public ZebRequestState {
 public:
  // Reads the lines of one request: `lines` holds one or more lines, each ended by a
  // line feed (text after the last line feed is not read); `lastLine` marks the request
  // that carries the document's last line. The session is bound and the work area holds
  // the configuration. 0, or the code that becomes the row's status and ends the import.
  virtual unsigned readLines(const char* lines, bool lastLine, ZebWorkArea& wa) = 0;
};

// Makes the import of a document whose top-level items go under `start` (the null
// handle: at the top of the configuration), the start item having been found and its
// modify access checked.
using ZebXmlImportFactory = std::unique_ptr<ZebXmlImport> (*)(const CMConfigHandle& start);
