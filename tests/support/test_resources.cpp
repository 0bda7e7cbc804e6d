/*
 * Supplies resources, a managed system and an agent whose answers come from fields the test sets.
 * TestResource keeps real attributes and ownership in its base class but records calls and returns
 * scripted results for the rest. ScriptedAgent looks up each requested name and fills the request
 * with newly made TestResource items, a status and insert text. The counters and lists left behind
 * let a test check which calls were made and in what order.
 */
#include "tests/support/test_resources.h"

#include <algorithm>
#include <cstring>

#include "foundation/text_utils.h"
#include "objectmodel/get_actual_resource_request.h"

namespace zebtest {

// Records in the set that are not definition errors are skipped, so the result can be shorter than
// the set.
std::vector<unsigned> errorTypes(const CMDefErrorSet& errors) {
  std::vector<unsigned> types;
  for (const CMResultObject* record : errors) {
    if (const auto* error = dynamic_cast<const CMDefError*>(record))
      types.push_back(error->getErrorType());
  }
  return types;
}

namespace {

bool contains(const std::vector<int>& keys, int key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// The reported size includes a closing byte, which is cut off again: a size of 13 gives a string
// of 12 characters. The size must therefore be at least 1.
std::string textOf(const CMAttributeSet& set) {
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

TestResource::TestResource(const CMConfigHandle& handle, CMConfigItem* parent,
                           const char* attributeText, std::string itemName, int actual,
                           int applicationId, const CMConfigItem* basedOn)
    : CMConfigResource(CMObjectType(CMObjectType::kResource), handle, parent, basedOn,
                       attributeText, nullptr, applicationId, actual, 0),
      name(std::move(itemName)) {}

void TestResource::getSavedResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, name);
}

// With an empty name the base class is not consulted, which agrees with getNameLength answering 0.
void TestResource::getResourceName(char* buffer, int size) const {
  if (name.empty()) {
    CMCopyText(buffer, size, name);
  } else {
    CMConfigResource::getResourceName(buffer, size);
  }
}

// Nothing is resolved: the symbol set and key are ignored, and the item's own attributes are
// copied out under a shared hold.
void TestResource::getResolvedAttributes(CMAttributeSet& out, CMSymParmSet*, CMAttributeKey) const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  out = static_cast<const CMAttributeSet&>(attributes_);
}

int TestResource::getUnresolvedAttribute(CMUnresolvedAttribute& attribute,
                                         const CMAttributeKey& key) const {
  // The hold lasts until the attribute is copied, because found points into the set and a
  // concurrent replacement would destroy it.
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* found = attributes_.findAttrKey(key);
  if (found == nullptr) return 0;
  attribute = CMUnresolvedAttribute(*found);
  return 1;
}

// With the default list, key 8 gives 0 and key 5 gives 1.
int TestResource::canExistInActual(int key) const {
  return contains(definedOnlyKeys, key) ? 0 : 1;
}

int TestResource::existsInActualOnly(const CMAttributeKey& key) const {
  return contains(actualOnlyKeys, key.getFullAttrKey()) ? 1 : 0;
}

int TestResource::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute*,
                                               const CMAttribute*, int) {
  return contains(ignoredKeys, key.getFullAttrKey()) ? 0 : 1;
}

int TestResource::isDefault(const CMAttribute& attribute) const {
  return contains(defaultKeys, attribute.getAttrKey().getFullAttrKey()) ? 1 : 0;
}

// Each call allocates a new error. A status missing from statusErrors still yields one, of the
// fallback type.
CMDefError* TestResource::getRCMDefError(const RCMStatus& status) const {
  auto it = statusErrors.find(status.getStatus());
  const std::uint32_t type = it == statusErrors.end() ? 0x4217DF : it->second;
  return new CMDefError(getHandle(), static_cast<int>(type), 0, nullptr,
                        CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0);
}

// The access kind is noted before the answer, so refused requests appear in accessAsked too.
unsigned TestResource::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access,
                                            int, CMCollection*,
                                            CMAuthorizationRequest::_Granularity, int,
                                            CMSubstitutionText*) {
  accessAsked.push_back(static_cast<int>(access));
  return authorizationRefusal;
}

// Only the reason is recorded; the item stays in place whatever deleteResult says.
unsigned TestResource::deleteFromConfig(int, const unsigned*, int reason, CMSubstitutionText*) {
  deleteReasons.push_back(reason);
  return deleteResult;
}

// With validationErrors at 2, one call inserts two errors of the same type and raises validations
// by 1.
void TestResource::validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity) {
  ++validations;
  for (int i = 0; i < validationErrors; ++i) {
    errors.insert(new CMDefError(getHandle(), 0x4217E1, 0, nullptr, CMDefError::kSeverityDefault,
                                 CMResourceType(0), CMObjectType(0), 0));
  }
}

// Failed writes are counted too. onStore runs while attributesChanged_ is still set, and the flag
// is cleared only after it returns; a failed write leaves the flag alone.
int TestResource::updateDataBase(int) {
  ++dataBaseWrites;
  if (dataBaseWriteOK && onStore) onStore();
  if (dataBaseWriteOK) attributesChanged_ = 0;
  return dataBaseWriteOK ? 1 : 0;
}

// Replaces the attribute under an exclusive hold and marks the item changed, a mark that a
// successful updateDataBase clears.
unsigned TestResource::setAttributeDirect(const CMAttribute& attribute, int, int,
                                          CMSubstitutionText*) {
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  attributes_.removeAndDestroy(attribute.getAttrKey());
  attributes_.insert(new CMAttribute(attribute));
  attributesChanged_ = 1;
  return 0;
}

unsigned TestResource::resetExists() {
  ++resetExistsCalls;
  return 0;
}

// Names alone decide, and an item of another class is not a duplicate.
int TestResource::isDuplicateObject(const CMConfigItem& other, const char*) const {
  const auto* resource = dynamic_cast<const TestResource*>(&other);
  return resource != nullptr && resource->name == name ? 1 : 0;
}

// The request is only recorded, with null noted as empty text; name keeps its value.
int TestResource::rename(const char* newName) {
  renamedTo.emplace_back(newName ? newName : "");
  return 1;
}

int TestResource::postUpdate(int type, CMAttributeSet&, CMDefErrorSet&) {
  postUpdates.push_back(type);
  return 1;
}

// A scripted refusal returns before the base class is asked, so nothing is acquired and nothing is
// counted. Only a 0 from the base class raises updateActualGranted, which a test can compare with
// updateActualDone to see that the bracket was closed.
int TestResource::okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) {
  if (updateActualRefusal != 0) return updateActualRefusal;
  const int result = CMConfigResource::okToUpdateActual(kind, wait);
  if (result == 0) ++updateActualGranted;
  return result;
}

void TestResource::doneUpdatingActual(_LockRequestType kind) {
  ++updateActualDone;
  CMConfigResource::doneUpdatingActual(kind);
}

// The kind is recorded before the base class makes the real change, and noLongerOwns follows the
// same order.
void TestResource::setOwner(CMSessionItem* session, _ObjectOwnershipType type) {
  links.ownershipTaken.push_back(static_cast<int>(type));
  CMConfigResource::setOwner(session, type);
}

void TestResource::noLongerOwns(CMSessionItem* session, _ObjectOwnershipType type) {
  links.ownershipReleased.push_back(static_cast<int>(type));
  CMConfigResource::noLongerOwns(session, type);
}

TestSystem::TestSystem(const CMConfigHandle& handle, const char* attributeText,
                       std::string systemName)
    : CMManagedSystem(handle, nullptr, nullptr, attributeText, 1), name(std::move(systemName)) {}

void TestSystem::getSavedResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, name);
}

// Type, resource type and lock arguments are ignored: each direct child adds a new handle, and
// grandchildren are not visited.
unsigned TestSystem::buildDescendantHandleSet(CMCollection& handles, CMObjectType,
                                              const CMResourceType*, int, int, _LockRequestType,
                                              _WaitRequestType) {
  for (CMConfigItem* child : childItems())
    handles.push_back(new CMConfigHandle(child->getHandle()));
  return 0;
}

// The call is counted before the exchange status is checked. A nonzero status ends it there,
// leaving the request's elements untouched, as when a whole exchange fails.
void ScriptedAgent::getAllResources(CMManagedSystem&, CMGetActualResourceRequest& request,
                                    RCMStatus& status, int forUpdate, CMSubstitutionText*) {
  ++requests_;
  forUpdate_.push_back(forUpdate);
  status = exchangeStatus_;
  if (exchangeStatus_.getStatus() != 0) return;
  for (std::size_t i = 0; i < request.entries(); ++i) {
    CMGetActualResourceRequestElement& element = *request.at(i);
    auto it = answers_.find(element.getResourceName());
    if (it == answers_.end()) {
      // An unscripted name is answered as a missing resource, and the loop goes on to the
      // remaining elements.
      element.setStatus(RCMStatus(RCMStatus::kResourceDoesNotExist));
      continue;
    }
    for (const Actual& actual : it->second.items) {
      // nextHandle_ runs on across requests, so temporary handles from one agent do not repeat:
      // two items in the first request take 1 and 2, and the next item takes 3.
      auto* item = new TestResource(
          CMConfigHandle::createTemporaryHandle(CMObjectType::kResource, nextHandle_++), nullptr,
          actual.attributeText.c_str(), actual.name, 1);
      element.addActualItem(item);
    }
    // The scripted status is set even when items were added, so a test can combine found items
    // with a warning or an error.
    element.setStatus(it->second.status);
    CMSubstitutionText insert;
    insert = it->second.insertText.c_str();
    element.setInsertText(insert);
  }
}

// A refusal is not counted as granted, so accessGranted should match accessEnded when callers end
// only the access they were given.
unsigned ScriptedAgent::okToAccessAgent(CMSubstitutionText*) {
  if (accessRefusal_ != 0) return accessRefusal_;
  ++granted_;
  return 0;
}

}  // namespace zebtest
