#pragma once
// What the prototype, expansion and use-count operations need of classes that live with
// other parts of the item family: item signatures (their text and attribute forms and
// the lookup of the item a signature names), usage records (a referencing item, the
// handle it refers to and whether directly), the calling thread's work unit (deferred
// record deletes, audit records) and session ownership. Every use goes through these
// functions so that the prototype code reads the same whichever class stands behind.
//
// Signatures are handled in their text form: 16-digit handle texts joined by ",".
// Usage records are collectables owned by the collection they are put into.
// Free functions without state; thread-safe as far as the items they touch are.

#include <string>

#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"

class CMConfigItemSignature;
class CMConfigWorkUnit;
class CMReturnedDataRecord;
class CMUserSession;

namespace cmproto {

// ---- Signatures ----
// The signature of the item: its handle, or for a model-inherited item its parent's
// signature, ",", and the handle of the prototype it was expanded from.
std::string signatureOf(const CMConfigItem& item);
// The signature a child of `parent` expanded from `prototype` has.
std::string inheritedSignatureOf(const CMConfigItem& parent, const CMConfigItem& prototype);
// The text form of a signature object handed in by a caller.
std::string textOf(const CMConfigItemSignature& signature);
// Attribute form: each element in the handle's export form, joined by "$"; the parse
// takes "$" and "," as separators and plain 16-digit texts as well as export forms.
std::string toAttributeValue(const std::string& signature);
std::string fromAttributeValue(const std::string& value);
CMConfigHandle firstHandleOf(const std::string& signature);
CMConfigHandle lastHandleOf(const std::string& signature);
// 1 with two or more elements (and for the empty signature), 0 for one element.
int isPrototypeInherited(const std::string& signature);
// The item the signature names, loading and expanding along its path when needed; null
// when the path cannot be followed.
CMConfigItem* findItem(const std::string& signature);

// ---- Usage records ----
struct Usage {
  std::string signature;
  CMConfigHandle handle;
  CMObjectType type;
  CMConfigHandle referencedHandle;
  int direct = 0;
};
// Inserts a new record about `item` referring to `referenced` (may be null).
void insertUsage(CMCollection& out, CMConfigItem& item, const CMConfigItem* referenced, int direct);
Usage readUsage(const CMCollectable& record);
CMCollectable* copyUsage(const CMCollectable& record);
// Orders records by referenced handle, as their compareTo does.
int compareUsage(const CMCollectable& a, const CMCollectable& b);
// Deletes every collectable of the collection and empties it.
void destroyAll(CMCollection& collection);

// ---- Work unit, audit records and ownership ----
// Queues the delete of a stored record in the work unit.
void queueRecordDelete(CMConfigWorkUnit& unit, const CMReturnedDataRecord& record);
// Saves an audit record of the log type about `item` (with `source` for the copy types
// 6 and 7) through the work unit.
void saveAuditRecord(CMConfigWorkUnit& unit, int logType, const CMConfigItem& item, const CMConfigItem* source);
// Exclusive ownership for access Context; 0 or the session's code.
unsigned acquireExclusiveOwnership(CMUserSession& session, CMConfigItem& item);
void releaseExclusiveOwnership(CMUserSession& session, CMConfigItem& item);

}  // namespace cmproto
