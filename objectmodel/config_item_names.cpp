// Item names: reading the name (with its cache), renaming, unique names among
// siblings, finding resources by name, and the item's entry in the name service.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/name_port.h"
#include "objectmodel/session_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCN";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr int kCompareNameSize = 200;
constexpr int kSearchNameSize = 150;
constexpr int kInsertNameSize = 100;

bool resourceTypeListed(const CMResourceType& resourceType, const CMResourceType* types, int count) {
  if (types == nullptr || count <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if (types[i].getType() == resourceType.getType()) return true;
  }
  return false;
}

// The shared hold on the item's attribute set that reading the name takes, without the
// automatic reload (getName reloads itself only when it must read the attributes).
class AttributeSetReadHold {
 public:
  explicit AttributeSetReadHold(CMConfigItemAttributeSet& set) : set_(set) {
    set_.okToUse(kLockShared, kLockWait, 0);
  }
  ~AttributeSetReadHold() { release(); }
  AttributeSetReadHold(const AttributeSetReadHold&) = delete;
  AttributeSetReadHold& operator=(const AttributeSetReadHold&) = delete;
  void release() {
    if (held_) set_.doneWith(kLockShared);
    held_ = false;
  }

 private:
  CMConfigItemAttributeSet& set_;
  bool held_ = true;
};

// The search contexts of the walks.
struct NameSearch {
  const char* name;
  CMConfigItem* found;
};

int nameSearchCallback(CMConfigItem* item, void* context) {
  auto* search = static_cast<NameSearch*>(context);
  if (item->getNameText(kSearchNameSize) != search->name) return 0;
  search->found = item;
  return 1;
}

int resourceNameSearchCallback(CMConfigItem* item, void* context) {
  auto* search = static_cast<NameSearch*>(context);
  if (item->getResourceNameText(kSearchNameSize) != search->name) return 0;
  search->found = item;
  return 1;
}

struct UniqueNameSearch {
  const std::string* name;
  CMObjectType type;
  CMResourceType resourceType;
  const CMConfigItem* exclude;
  const CMConfigItem* found;
};

int uniqueNameCallback(CMConfigItem* item, void* context) {
  auto* search = static_cast<UniqueNameSearch*>(context);
  if (item == search->exclude) return 0;
  search->found = item->returnObjectMatching(*search->name, search->type, search->resourceType, search->exclude);
  return search->found != nullptr ? 1 : 0;
}

// An item without alternate host name (or with an empty one) matches any host.
bool hostNameMatches(const CMConfigItem& item, const char* hostName) {
  const CMAttributeKey key(cmattr::kAltHostName, 0);
  CMAttribute alternate(key);
  if (!item.getResolvedAttribute(alternate, key)) return true;
  char value[kInsertNameSize];
  alternate.getValue(value, sizeof value, 0);
  if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "Found Attribute '%s'", value);
  if (value[0] == '\0') return true;
  return hostName != nullptr && std::strcmp(value, hostName) == 0;
}

// An attribute's first value where the attribute holds it, valid while the attribute is
// held: a name read into the caller's buffer is copied once, not through a string.
std::string_view firstValue(const CMAttribute& attribute) {
  CMAttributeIterator it(attribute);
  it.set(0);
  return it.getIndex() == 0 ? it.value() : std::string_view();
}

CMNameRegistry* nameServiceOf(const CMConfigItem& item) {
  CMConfigurationPorts* configuration = item.getConfiguration();
  return configuration ? configuration->names().getNameService() : nullptr;
}

}  // namespace

// ---- Reading the name ----

void CMConfigItem::getName(char* buffer, int size) const {
  CMCopyText(buffer, size, "");
  const CMAttributeKey key = getNameAttributeKey();
  // Key 0 names no attribute: the item has no name.
  if (key.getFullAttrKey() == 0) return;
  // The name cache is filled by readers; an item is never a constant object.
  auto* self = const_cast<CMConfigItem*>(this);
  AttributeSetReadHold hold(self->attributes_);
  // The item's own name attribute when it names the item as it stands (no symbolic
  // reference), searched under the hold above, not under one more of its own.
  const auto plainOwn = [&]() -> const CMAttribute* {
    const CMAttribute* own = attributes_.CMAttributeSet::findAttrKey(key);
    return own != nullptr && !own->containsSymbolicReferences() ? own : nullptr;
  };
  if (savedNameState_ == 0) {
    // The item's own value: read once, both to test and to copy (every store of an item
    // reads its name, and its registration its system's).
    if (const CMAttribute* own = plainOwn()) {
      const std::string_view name = firstValue(*own);
      if (!name.empty()) {
        CMCopyText(buffer, size, name);
        return;
      }
    }
  } else if (self->isSavedNameOK()) {
    CMCopyText(buffer, size, savedName());
    return;
  }
  if (attributes_.isRestoreRequired()) self->attributes_.restoreFromDataBase();
  std::string name;
  if (const CMAttribute* own = plainOwn()) {
    own->getValue(name, 0);
    self->savedNameState_ = 0;
  } else {
    CMAttribute resolved(key);
    if (!getResolvedAttribute(resolved, key)) return;
    resolved.getValue(name, 0);
    self->savedNameState_ = 1;
  }
  CMCopyText(buffer, size, name);
  if (savedNameState_ == 1) self->keepResolvedName(name);
  // Registration reads other items' names (the managed system's, as the qualifier),
  // so the attribute set is released first.
  hold.release();
  if (!isActual()) registerWithNameServer(name.c_str());
}

int CMConfigItem::getNameLength() const {
  const CMAttributeKey key = getNameAttributeKey();
  if (key.getFullAttrKey() == 0) return 0;
  CMAttribute resolved(key);
  if (!getResolvedAttribute(resolved, key)) return 0;
  return resolved.getValueLength(0) - 1;
}

std::string CMConfigItem::savedName() const {
  std::string name;
  if (savedNameState_ == 0) {
    const CMAttribute* own = attributes_.findAttrKey(getNameAttributeKey());
    if (own != nullptr && !own->containsSymbolicReferences()) own->getValue(name, 0);
  } else if (savedNameState_ == 1) {
    name = resolvedName();
  }
  return name;
}

void CMConfigItem::forgetSavedName() {
  savedNameState_ = 2;
  if (seldom() != nullptr) keepResolvedName(std::string());
}

std::string CMConfigItem::resolvedName() const {
  const Seldom* part = seldom();
  if (part == nullptr) return std::string();
  std::lock_guard<std::mutex> guard(part->resolvedNameMutex);
  return part->resolvedName;
}

void CMConfigItem::keepResolvedName(std::string name) {
  Seldom& part = seldomMade();
  std::lock_guard<std::mutex> guard(part.resolvedNameMutex);
  part.resolvedName = std::move(name);
}

int CMConfigItem::isSavedNameOK() {
  if (savedNameState_ == 0) return savedName().empty() ? 0 : 1;
  if (savedNameState_ != 1 || resolvedName().empty()) return 0;
  AttributeSetReadHold hold(attributes_);
  const CMConfigItem* prototype = getBasedOnPrototype(1);
  CMConfigurationPorts* configuration = getConfiguration();
  const bool current =
      prototype != nullptr && configuration != nullptr &&
      prototype->isVersionNumberOK(getBasedOnVersionAtResolve(), VersionNumber::kAttributes) &&
      configuration->globals().getGlobalParmVersionCount() == (seldom() != nullptr ? seldom()->symbolVersionAtResolve : 0);
  if (current) return 1;
  keepResolvedName(std::string());
  return 0;
}

std::string CMConfigItem::getNameAsQualifier() const { return getNameText(kCompareNameSize); }

std::string CMConfigItem::getNameServerQualifierName() const {
  const CMConfigItem* system = findManagedSystemItem();
  return system ? system->getNameAsQualifier() : std::string();
}

// ---- Changing the name ----

int CMConfigItem::rename(const char* name) {
  CMTraceScope trace(kTrace, "CMConfigItem::rename", kTraceLevelPublic);
  removeFromNameServer();
  CMAttribute attribute(getNameAttributeKey());
  attribute.setValue(name);
  (void)changeAttribute(attribute, {.last = true});
  registerWithNameServer(nullptr);
  return 1;
}

unsigned CMConfigItem::okToRename(const std::string& name, CMSubstitutionText* text) {
  CMTraceScope trace(kTrace, "CMConfigItem::okToRename", kTraceLevelPublic);
  unsigned rc = CMReturnCode(isAuthorizedToAccess(CMAuthorizationRequest::kAccessFull, 0, nullptr,
                                                  CMAuthorizationRequest::kGranularityItem, 1, text));
  if (rc == 0) {
    CMConfigurationPorts* configuration = getConfiguration();
    if (configuration == nullptr) return 0;
    rc = CMReturnCode(configuration->sessions().isAuthorizedToCreate(name.c_str(), objectType_,
                                                                     getResourceType(), parent_));
  }
  if (rc == cmrc::wide(cmrc::kAccessRefused) || rc == cmrc::wide(cmrc::kCreateRefused)) {
    if (text != nullptr) {
      const std::string current = getNameText(kInsertNameSize);
      *text = CMSubstitutionText(2, current.c_str(), name.c_str());
    }
    return cmrc::wide(cmrc::kRenameNotAuthorized);
  }
  return rc;
}

void CMConfigItem::ensureNameIsUnique() {
  if (uniqueNameNotRequired()) return;
  const std::string name = getNameText(kCompareNameSize);
  if (name.empty()) return;
  const std::string unique = generateUniqueName(name);
  if (unique != name) rename(unique.c_str());
}

// ---- Uniqueness ----

int CMConfigItem::uniqueNameNotRequired() const {
  if (parent_ != nullptr) return parent_->supportsDuplicateDescendantNames(objectType_, getResourceType());
  return CMNamePort::supportsDuplicateObjectNames(objectType_);
}

int CMConfigItem::isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                              const CMConfigItem* exclude) const {
  // Walking the children may build them; the set is a cache of the item's state.
  CMConfigItemSet* children = const_cast<CMConfigItem*>(this)->getChildren(1, nullptr);
  if (children == nullptr) return 0;
  UniqueNameSearch search{&name, type, resourceType, exclude, nullptr};
  children->forEach(uniqueNameCallback, &search, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait);
  return search.found != nullptr ? 1 : 0;
}

const CMConfigItem* CMConfigItem::returnObjectMatching(const std::string& name, const CMObjectType& type,
                                                       const CMResourceType& resourceType,
                                                       const CMConfigItem*) const {
  if (type.getType() != 0 && type.getType() != objectType_.getType()) return nullptr;
  if (resourceType.getType() != 0 && resourceType.getType() != getResourceType().getType()) return nullptr;
  return getNameText(kCompareNameSize) == name ? this : nullptr;
}

std::string CMConfigItem::generateUniqueName(const std::string& name) const {
  CMTraceScope trace(kTrace, "CMConfigItem::generateUniqueName", kTraceLevelPublic);
  std::string candidate = name;
  if (uniqueNameNotRequired()) return candidate;
  const int limit = maximumNameSize();
  const CMObjectType type = objectType_;
  const CMResourceType resourceType = getResourceType();
  CMConfigurationPorts* configuration = getConfiguration();
  auto inUse = [&](const std::string& text) {
    if (parent_ != nullptr) return parent_->isNameInUse(text, type, resourceType, this);
    return configuration ? configuration->names().isNameInUse(text, type, resourceType, this)
                         : 0;
  };
  for (int n = 1; inUse(candidate); ++n) {
    // From the second pass on the previous suffix goes before the next one is added.
    if (n > 1) {
      const std::size_t dot = candidate.rfind('.');
      if (dot != std::string::npos) candidate.erase(dot);
    }
    const std::string digits = std::to_string(n);
    const int room = std::max(limit - static_cast<int>(digits.size()) - 1, 0);
    if (static_cast<int>(candidate.size()) > room) candidate.resize(static_cast<std::size_t>(room));
    candidate += '.';
    candidate += digits;
  }
  return candidate;
}

// ---- Finding resources by name ----

namespace {

// The common road of both resource lookups: the name service first, then a walk of
// the subtree. `nameOfItem` reads the name compared, `walkCallback` searches by it, and
// `hostName` (when not null) must match the alternate host name of the answer.
CMConfigItem* findNamed(CMConfigItem& self, const char* name, const char* hostName, bool byHost, CMObjectType type,
                        const CMResourceType* types, int count, _LockRequestType kind, _WaitRequestType wait,
                        std::string (*nameOfItem)(const CMConfigItem&, int),
                        int (*walkCallback)(CMConfigItem*, void*)) {
  if (name == nullptr) return nullptr;
  // A count of 0 means no resource-type filter, in the service as in the walk.
  if (count <= 0) types = nullptr;
  const std::string qualifier = self.getNameAsQualifier();
  const bool detail = kTrace.on(zebhost::kTraceDetail);
  if (detail && byHost) {
    zebhost::tracePrintf(kUnit, "Looking for Name='%s', Host='%s', Qualifier='%s'", name, hostName ? hostName : "",
                         qualifier.c_str());
  } else if (detail) {
    zebhost::tracePrintf(kUnit, "Looking for Name='%s', Qualifier='%s'", name, qualifier.c_str());
  }
  std::vector<CMConfigItemSignature> signatures;
  CMNameRegistry* service = nameServiceOf(self);
  const unsigned rc = service ? static_cast<unsigned>(CMReturnCode(service->findSignatures(
                                    signatures, name, qualifier.c_str(), type, types, count)))
                              : cmrc::wide(cmrc::kNameServiceNotRunning);
  if (detail) zebhost::tracePrintf(kUnit, "Name Service returned %d names", static_cast<int>(signatures.size()));
  CMConfigurationPorts* configuration = self.getConfiguration();
  if (rc == 0 && configuration != nullptr) {
    for (const CMConfigItemSignature& signature : signatures) {
      CMConfigItem* item = configuration->directory().find(signature);
      if (item == nullptr || !item->isDescendedFrom(&self)) continue;
      if (item->getType().getType() != type.getType()) continue;
      if (!resourceTypeListed(item->getResourceType(), types, count)) continue;
      if (nameOfItem(*item, kCompareNameSize) != name) continue;
      if (byHost && !hostNameMatches(*item, hostName)) continue;
      return item;
    }
  }
  NameSearch search{name, nullptr};
  self.forEach(walkCallback, &search, type, types, count, 1, kind, wait);
  if (search.found != nullptr && byHost && !hostNameMatches(*search.found, hostName)) return nullptr;
  return search.found;
}

}  // namespace

CMConfigItem* CMConfigItem::findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                                         _LockRequestType kind, _WaitRequestType wait) {
  CMTraceScope trace(kTrace, "CMConfigItem::findResource", kTraceLevelPublic);
  return findNamed(*this, name, nullptr, false, type, types, count, kind, wait,
                   [](const CMConfigItem& item, int size) { return item.getNameText(size); }, nameSearchCallback);
}

CMConfigItem* CMConfigItem::findResource(const char* name, const char* hostName, CMObjectType type,
                                         const CMResourceType* types, int count, _LockRequestType kind,
                                         _WaitRequestType wait) {
  CMTraceScope trace(kTrace, "CMConfigItem::findResource", kTraceLevelPublic);
  return findNamed(*this, name, hostName, true, type, types, count, kind, wait,
                   [](const CMConfigItem& item, int size) { return item.getResourceNameText(size); },
                   resourceNameSearchCallback);
}

// ---- The name service ----

unsigned CMConfigItem::registerWithNameServer(const char* name) const {
  CMNameRegistry* service = nameServiceOf(*this);
  if (service == nullptr) return cmrc::wide(cmrc::kNameServiceNotRunning);
  // A name given is registered as it is; only a missing one is read (and copied).
  std::string read;
  if (name == nullptr) {
    read = getNameText(kCompareNameSize);
    name = read.c_str();
  }
  const std::string qualifier = getNameServerQualifierName();
  // Most items are named by their own handle: its text is lent without a signature made.
  if (CMConfigItemSignature::isOwnHandle(*this)) {
    const CMConfigHandle::ExternText own = getHandle().externText();
    return CMReturnCode(
        service->registerName(name, qualifier.c_str(), objectType_, getResourceType(), own.c_str()));
  }
  return CMReturnCode(service->registerName(name, qualifier.c_str(), objectType_, getResourceType(),
                                            CMConfigItemSignature(*this)));
}

unsigned CMConfigItem::removeFromNameServer() const {
  CMNameRegistry* service = nameServiceOf(*this);
  if (service == nullptr) return cmrc::wide(cmrc::kNameServiceNotRunning);
  const std::string name = getNameText(kCompareNameSize);
  return CMReturnCode(service->unregisterName(name.c_str(), getNameServerQualifierName().c_str(), objectType_,
                                              getResourceType()));
}

namespace {

// What `read` writes into a zeroed buffer of `size` bytes (at least one), up to its first
// NUL. The common sizes are read on the stack: the name of every item made is read so.
template <class Read>
std::string textOfSize(int size, Read read) {
  constexpr std::size_t kOnStack = 256;
  const std::size_t length = static_cast<std::size_t>(size > 0 ? size : 1);
  char onStack[kOnStack];
  std::vector<char> onHeap;
  char* buffer = onStack;
  if (length > kOnStack) {
    onHeap.resize(length);
    buffer = onHeap.data();
  }
  std::memset(buffer, 0, length);
  read(buffer, static_cast<int>(length));
  buffer[length - 1] = '\0';
  return buffer;
}

}  // namespace

std::string CMConfigItem::getNameText(int size) const {
  return textOfSize(size, [this](char* buffer, int length) { getName(buffer, length); });
}

std::string CMConfigItem::getResourceNameText(int size) const {
  return textOfSize(size, [this](char* buffer, int length) { getResourceName(buffer, length); });
}
