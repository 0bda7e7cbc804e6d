// The prototype code's access to signatures, usage records, work units, audit records
// and session ownership.
//

#include "objectmodel/prototype_collaborators.h"

#include <algorithm>
#include <cstring>

#include "database/audit_log_record.h"
#include "manager/config_work_unit.h"
#include "manager/configuration_services.h"
#include "manager/user_session.h"
#include "objectmodel/config_item_signature.h"

namespace cmproto {

namespace {

std::string handleText(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

// Accepts both element forms, so signature text and attribute text share one parser. Text that is
// not in export form is cut to its first 16 characters, so anything after the handle digits is
// ignored.
CMConfigHandle handleFromText(const std::string& element) {
  CMConfigHandle handle;
  if (CMConfigHandle::isExportedFormat(element.c_str())) {
    handle.importChr(element.c_str());
  } else {
    handle.setFromExternChar(element.substr(0, 16).c_str());
  }
  return handle;
}

// Calls `visit` for each non-empty piece, splitting at any single character of `separators`;
// "a,,b" gives "a" and "b". The visitor cannot stop the walk early, so one that is finished has to
// ignore the remaining pieces itself.
template <typename Visit>
void forEachElement(const std::string& text, const char* separators, Visit&& visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) visit(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// A usage record: the referencing item's handle, type and signature, the handle it
// refers to and whether directly. Ordered by the referenced handle.
class UsageRecord : public CMCollectable {
 public:
  explicit UsageRecord(Usage usage) : usage_(std::move(usage)) {}
  const Usage& usage() const { return usage_; }

  CMCollectable* newSpecies() const override { return new UsageRecord(Usage{}); }
  CMCollectable* copy() const override { return new UsageRecord(usage_); }
  ClassID isA() const override { return CMConfigHandle::kClassId; }
  unsigned hash() const override { return usage_.handle.hash(); }
  // Ordering looks at the referenced handle alone, while isEqual also needs the same signature:
  // two items that refer to one base compare as 0 yet are not equal. The cast is unchecked, so
  // usage records may be compared only with each other.
  int compareTo(const CMCollectable* other) const override {
    return usage_.referencedHandle.compareTo(&static_cast<const UsageRecord*>(other)->usage_.referencedHandle);
  }
  bool isEqual(const CMCollectable* other) const override {
    const auto* record = static_cast<const UsageRecord*>(other);
    return usage_.signature == record->usage_.signature && usage_.referencedHandle == record->usage_.referencedHandle;
  }

 private:
  Usage usage_;
};

}  // namespace

// Recurses up the parents until it reaches an item that is not model-inherited, whose own handle
// starts the text. If such an item A has an inherited child expanded from P, which has an
// inherited child expanded from Q, the last one's signature is "A,P,Q". An inherited item's own
// handle never appears; a missing prototype contributes the null handle's text.
std::string signatureOf(const CMConfigItem& item) {
  if (!item.isModelInherited()) return handleText(item.getHandle());
  const CMConfigItem* prototype = item.getBasedOn(1);
  const CMConfigHandle prototypeHandle = prototype ? prototype->getHandle() : CMConfigHandle();
  const CMConfigItem* parent = item.getParent();
  if (parent == nullptr) return handleText(prototypeHandle);
  std::string signature = signatureOf(*parent);
  if (!signature.empty()) signature.push_back(',');
  return signature + handleText(prototypeHandle);
}

// Must build the same text as signatureOf does for an inherited child, but needs no child to exist
// yet.
std::string inheritedSignatureOf(const CMConfigItem& parent, const CMConfigItem& prototype) {
  std::string signature = signatureOf(parent);
  if (!signature.empty()) signature.push_back(',');
  return signature + handleText(prototype.getHandle());
}

std::string textOf(const CMConfigItemSignature& signature) { return static_cast<const std::string&>(signature); }

std::string toAttributeValue(const std::string& signature) {
  std::string value;
  forEachElement(signature, ",", [&](const std::string& element) {
    char exported[48];
    handleFromText(element).exportChr(exported, sizeof exported);
    if (!value.empty()) value.push_back('$');
    value += exported;
  });
  return value;
}

// Each element passes through a handle, so both accepted forms end up as the same plain text and
// the results can be compared as strings.
std::string fromAttributeValue(const std::string& value) {
  std::string signature;
  forEachElement(value, "$,", [&](const std::string& element) {
    if (!signature.empty()) signature.push_back(',');
    signature += handleText(handleFromText(element));
  });
  return signature;
}

CMConfigHandle firstHandleOf(const std::string& signature) {
  // Without a comma, find answers npos and substr takes the whole text.
  return handleFromText(signature.substr(0, signature.find(',')));
}

// For an inherited item this is the handle of its prototype, not of the item: "A,P,Q" gives Q.
CMConfigHandle lastHandleOf(const std::string& signature) {
  if (signature.empty()) return CMConfigHandle();
  const std::size_t comma = signature.rfind(',');
  return handleFromText(comma == std::string::npos ? signature : signature.substr(comma + 1));
}

int isPrototypeInherited(const std::string& signature) {
  return signature.empty() || signature.find(',') != std::string::npos ? 1 : 0;
}

CMConfigItem* findItem(const std::string& signature) {
  CMConfigurationServices* configuration = CMConfigurationServices::current();
  if (configuration == nullptr || signature.empty()) return nullptr;
  // A single element is the item's own handle, so no path needs following.
  if (!isPrototypeInherited(signature)) return configuration->find(firstHandleOf(signature), 1, 1);
  const CMConfigHandle remembered = configuration->getHandleFromSignature(CMConfigItemSignature(signature.c_str()));
  if (!remembered.isNull()) {
    // A remembered handle that no longer finds an item is not final; the walk below still gets its
    // chance.
    if (CMConfigItem* item = configuration->find(remembered, 1, 1)) return item;
  }
  // Walk the path, expanding only the branch that leads to the item.
  CMConfigItem* current = configuration->find(firstHandleOf(signature), 1, 1);
  std::string running = current ? signatureOf(*current) : std::string();
  bool first = true;
  forEachElement(signature, ",", [&](const std::string& element) {
    // The first element was already resolved above, and once a step has failed the remaining
    // elements are passed over.
    if (first || current == nullptr) {
      first = false;
      return;
    }
    // Extended before the expansion, so that the path handed to expandedChildItems already
    // includes the child being sought.
    running += "," + element;
    const CMConfigHandle wanted = handleFromText(element);
    CMConfigItem* next = nullptr;
    for (CMConfigItem* child : current->expandedChildItems(&running)) {
      // Children are matched by their prototype's handle, because that is what the signature
      // records; the first match wins.
      const CMConfigItem* prototype = child->getBasedOnPrototype(1);
      if (prototype != nullptr && prototype->getHandle() == wanted) {
        next = child;
        break;
      }
    }
    // Stays null when no child matched, which makes the whole lookup answer null.
    current = next;
  });
  return current;
}

void insertUsage(CMCollection& out, CMConfigItem& item, const CMConfigItem* referenced, int direct) {
  // The record is a snapshot: signature, handle and type are taken now and do not follow later
  // changes to the item.
  out.push_back(new UsageRecord(Usage{signatureOf(item), item.getHandle(), item.getType(),
                                      referenced ? referenced->getHandle() : CMConfigHandle(), direct}));
}

// Returns a copy, which stays valid after the record is destroyed. The cast is unchecked, so pass
// only records made by insertUsage or copyUsage.
Usage readUsage(const CMCollectable& record) { return static_cast<const UsageRecord&>(record).usage(); }

CMCollectable* copyUsage(const CMCollectable& record) { return record.copy(); }

int compareUsage(const CMCollectable& a, const CMCollectable& b) { return a.compareTo(&b); }

void destroyAll(CMCollection& collection) {
  // An element must not be in the collection twice, or be owned elsewhere, since each pointer is
  // deleted as it is met.
  for (CMCollectable* element : collection) delete element;
  collection.clear();
}

void queueRecordDelete(CMConfigWorkUnit& unit, const CMReturnedDataRecord& record) { unit.Delete(record); }

void saveAuditRecord(CMConfigWorkUnit& unit, int logType, const CMConfigItem& item, const CMConfigItem* source) {
  const auto type = static_cast<CMAuditLogRecord::_LogType>(logType);
  // A copy type without a source falls through to the plain record.
  if (source != nullptr && (logType == 6 || logType == 7)) {
    unit.saveAuditLogRecord(CMCopiedObjectAuditLogRecord(type, &item, source));
  } else {
    unit.saveAuditLogRecord(CMAuditLogRecord(type, &item));
  }
}

unsigned acquireExclusiveOwnership(CMUserSession& session, CMConfigItem& item) {
  return session.acquireOwnership(&item, CMConfigItem::kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessContext,
                                  nullptr);
}

void releaseExclusiveOwnership(CMUserSession& session, CMConfigItem& item) {
  // Names the same ownership kind as acquireExclusiveOwnership; call it only after that returned
  // 0.
  session.releaseOwnership(&item, CMConfigItem::kOwnExclusive);
}

}  // namespace cmproto
