#pragma once
// ZebXmlImport: the reader of an XML document that a client sends line by line through
// the export and import table (RUN_TYPE 0, the lines in the named parameter XML_LINE).
// One object per import in progress: the table makes it at the first request of a
// (session, START_HNDL) pair, keeps it in the server's own map of that session's
// exchanges (ZebSessionBindings::keepExchange, never an address in a text), hands it the
// lines of every request of the pair, and forgets it after the request with LAST_LINE,
// after a request it refuses, or when the session goes. The requests of one import come
// one after the other; the object is never used by two threads at once.
//
// zeb_MakeXmlImport makes the reader the table uses unless told otherwise: a streaming
// XML parser fed one document line at a time, which turns each item element into a
// pending block of attributes and hands the pending items to the import service
// (manager/import_service.h), each at the depth its element nests, when the next item
// element starts and at the last line.

#include <memory>

#include "foundation/substitution_text.h"
#include "frontend/work_area.h"
#include "manager/import_service.h"
#include "objectmodel/config_handle.h"

class ZebXmlImport : public ZebRequestState {
 public:
  // Reads the lines of one request: `lines` holds one or more lines, each ended by a
  // line feed (text after the last line feed is not read); `lastLine` marks the request
  // that carries the document's last line, where the elements still open end with the
  // text and a tag or comment cut short refuses the document. The session is bound and
  // the work area holds the configuration. 0, or the code that becomes the row's status
  // and ends the import, with its inserts in `inserts`.
  virtual unsigned readLines(const char* lines, bool lastLine, ZebWorkArea& wa, CMSubstitutionText& inserts) = 0;
};

// Makes the import of a document whose top-level items go under `start` (the null
// handle: at the top of the configuration), the start item having been found and its
// modify access checked.
using ZebXmlImportFactory = std::unique_ptr<ZebXmlImport> (*)(const CMConfigHandle& start);

std::unique_ptr<ZebXmlImport> zeb_MakeXmlImport(const CMConfigHandle& start);

// Codes of the import's refusals (bare message numbers).
namespace zebimport {
inline constexpr unsigned kParentRefuses = CMImportService::kParentRefuses;
inline constexpr unsigned kNoLevel = 6729;  // an item block outside every item level
inline constexpr unsigned kNotAtTop = CMImportService::kNotAtTop;
inline constexpr unsigned kNotCreated = CMImportService::kNotCreated;
inline constexpr unsigned kDocumentRefused = 6777;   // not well-formed, or past a bound
inline constexpr unsigned kAttributeRefused = 6778;  // an XML attribute where none is taken
inline constexpr unsigned kBlockUnknown = 6779;      // an element that is neither item nor variable
inline constexpr unsigned kBlockMisplaced = 6780;    // a field element outside its element
inline constexpr unsigned kTagUnknown = 6781;        // a tag that names nothing
// The reader's bounds: a line as sent, a line joined from its continuations, open
// elements, and the value of one attribute.
inline constexpr std::size_t kMostLine = 64 * 1024;
inline constexpr std::size_t kMostJoinedLine = 256 * 1024;
inline constexpr int kMostDepth = 64;
inline constexpr std::size_t kMostValue = 7999;
// A line this long that does not end with ">" goes on in the next line.
inline constexpr std::size_t kContinuedLine = 3990;
}  // namespace zebimport
