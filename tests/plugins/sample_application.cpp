// A small application plug-in for the tests of plug-in loading: it supports the stored
// product versions "03.00.00" to "03.99.99" of its product "SA" and declines any other,
// as a product's plug-in does. It makes its own action requests and sets, so a test can
// see that the configuration asked it first. Its resource types 2 and 3 are managed
// systems of the agent layer and their queues, whose real side its agents report.

#include <algorithm>
#include <array>
#include <cstddef>
#include <atomic>
#include <cstring>
#include <string>

#include "agents/managed_system.h"
#include "agents/rc_update_set.h"
#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/result_object.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace {

constexpr const char* kProductCode = "SA";
constexpr int kApplicationId = 5;
constexpr const char* kLowestVersion = "03.00.00";
constexpr const char* kHighestVersion = "03.99.99";
constexpr const char* kAffinity = "80";
// The one resource type whose groups, systems and resources the application makes; the
// framework's makers build those of every other type.
constexpr int kItemResourceType = kApplicationId * 4096 + 1;
// Managed systems of the agent layer and the queues below them, whose real side its
// agents report (resource types 2 and 3).
constexpr int kManagedSystemType = kApplicationId * 4096 + 2;
constexpr int kQueueType = kApplicationId * 4096 + 3;

// The application's managed-system groups, managed systems and resources of its resource
// type 1: plain items named by attribute 8, so that a host run keeps what an import of
// them stores; a resource is a leaf. Each class may hold its name and 29 attributes of
// the application's own; a resource's real system reports its name and nothing else,
// and the groups and systems have no real object to read.
class SampleItem : public CMConfigItem {
 public:
  SampleItem(const CMObjectType& type, const CMResourceType& resourceType, const CMConfigHandle& handle,
             CMConfigItem* parent, const CMConfigItem* basedOn, const char* text, CMConfigurationPorts* configuration,
             int modelInherited)
      : CMConfigItem(type, handle, parent, basedOn, text, configuration, modelInherited), resourceType_(resourceType) {}
  CMResourceType getResourceType() const override { return resourceType_; }
  int getApplicationId() const override { return resourceType_.getApplId(); }
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  int isLeaf() const override { return getType().getType() == CMObjectType::kResource ? 1 : 0; }
  int getNumPossibleAttributes() const override { return static_cast<int>(kPossible.size()); }
  void getPossibleAttibutes(int* keys) const override { std::copy(kPossible.begin(), kPossible.end(), keys); }
  unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                              CMSubstitutionText* text) override {
    if (getType().getType() != CMObjectType::kResource) {
      return CMConfigItem::getActualAttribute(attribute, key, sequence, text);
    }
    if (!(key == getNameAttributeKey())) return CMReturnCode(cmrc::kAttributeNotAvailable);
    attribute.setKey(key);
    attribute.setValue(getNameText(200).c_str());
    return 0;
  }

  // What the tables' tests ask of an item, by its attribute 37: "INVALID" fails its
  // validation once; "DIFF" answers an update with its attribute 38 differing from an
  // actual side without it; "TWO" answers any application function with two results
  // (codes 0 and 4). Items without it behave as the base does.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override {
    CMConfigItem::validate(errors, attributes, severity);
    if (scripted() != "INVALID") return;
    errors.insert(new CMDefError(getHandle(), static_cast<int>(cmrc::wide(cmrc::kValueNotValid)), 0, nullptr,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 1,
                                 (getNameText(49) + " is not valid").c_str()));
  }
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set, RCMStatus* status,
                  const unsigned* flags) override {
    if (scripted() != "DIFF") return CMConfigItem::update(errors, type, actual, set, status, flags);
    CMAttribute defined(CMAttributeKey(kScriptedValue, kApplicationId));
    CMAttributeSetHold hold(getAttributeSet(), kLockShared);
    if (const CMAttribute* own = getAttributeSet().findAttrKey(CMAttributeKey(kScriptedValue, kApplicationId))) {
      defined = *own;
    }
    CMAttributeErrorSet differences;
    differences.insert(new CMAttributeError(&defined, nullptr));
    errors.insert(new CMDefError(getHandle(), kDifferenceFound, 0, &differences, CMDefError::kSeverityDefault,
                                 CMResourceType(0), CMObjectType(0), 0));
    return 0;
  }
  unsigned executeApplicationSpecific(const CMAttributeSet& input, CMDefErrorSet& errors) override {
    if (scripted() != "TWO") return CMConfigItem::executeApplicationSpecific(input, errors);
    errors.insert(new CMApplFunctionResult(this, CMAttributeSet("<9;0;1;first;>", 1), CMReturnCode(0u), 1, "one"));
    errors.insert(new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(4u), 1, "two"));
    return 0;
  }

 private:
  // The name and 29 attributes of the application's own, 10 to 38.
  static constexpr std::array<int, 30> kPossible = [] {
    std::array<int, 30> keys{8};
    for (int i = 1; i < 30; ++i) keys[static_cast<std::size_t>(i)] = kApplicationId * 4096 + 9 + i;
    return keys;
  }();
  static constexpr short kScriptedBehaviour = 37;
  static constexpr short kScriptedValue = 38;
  static constexpr int kDifferenceFound = 7701;
  std::string scripted() const {
    CMAttributeSetHold hold(getAttributeSet(), kLockShared);
    const CMAttribute* found = getAttributeSet().findAttrKey(CMAttributeKey(kScriptedBehaviour, kApplicationId));
    std::string value;
    if (found != nullptr) found->getValue(value, 0);
    return value;
  }

  CMResourceType resourceType_;
};

// The maker of the systems discovery asks for, set by a test that scripts them
// (zeb_sample_set_discovered_system_maker, found with dlsym); null: the sample's own.
using DiscoveredSystemMaker = CMConfigItem* (*)(const CMItemSpec&);
std::atomic<DiscoveredSystemMaker> discoveredSystemMaker{nullptr};

// A managed system whose agent reports its queues; of resource type 2, or of the bare
// application type when discovery made it.
class SampleSystem : public CMManagedSystem {
 public:
  SampleSystem(const CMResourceType& resourceType, const CMConfigHandle& handle, CMConfigItem* parent,
               const CMConfigItem* basedOn, const char* text, CMConfigurationPorts* configuration, int modelInherited)
      : CMManagedSystem(handle, parent, basedOn, text, CMObjectType(CMObjectType::kManagedSystem), configuration,
                        kApplicationId, modelInherited),
        resourceType_(resourceType) {}
  CMResourceType getResourceType() const override { return resourceType_; }
  int getNumResourceTypes() const override { return 1; }
  void getResourceTypes(int* types, int count) const override {
    if (count > 0) types[0] = kQueueType;
  }
  // Guarded by the security profile "SYSTEM." and its name.
  void getSecurityName(std::string& name) const override { name = "SYSTEM." + getNameText(100); }
  // Its agents answer RC 8 with REASON 1 for a resource they do not have.
  int isResourceMissing(int agentRc, int agentReason) override { return agentRc == 8 && agentReason == 1 ? 1 : 0; }

 private:
  CMResourceType resourceType_;
};

// A queue of such a system, named by attribute 8.
class SampleQueue : public CMConfigResource {
 public:
  SampleQueue(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn, const char* text,
              CMConfigurationPorts* configuration, int modelInherited)
      : CMConfigResource(CMObjectType(CMObjectType::kResource), handle, parent, basedOn, text, configuration,
                         kApplicationId, 0, modelInherited) {}
  CMResourceType getResourceType() const override { return CMResourceType(kQueueType); }
};

// The application's own action set: ready even while empty, which the framework's is not.
class SampleActionSet : public CMRCActionSet {
 public:
  using CMRCActionSet::CMRCActionSet;
  int isReadyToExecute() const override { return 1; }
};

class SampleApplication : public CMApplication {
 public:
  // Only sessions with the first bit of the affinity may create its items.
  SampleApplication() : CMApplication(kApplicationId, kProductCode) { setAffinity(CMAffinity(kAffinity)); }

  // Its agents' nodes end with this, so it claims them before the framework would.
  const char* getAgentNameSuffix() const override { return "::SAAGT"; }
  const char* getVersionNumber() const override { return "03.10.00"; }
  // Lets a test see which application a lookup by resource type reached.
  int getResidForObjectType(const CMObjectType& type, const CMResourceType&) const override {
    return 7700 + static_cast<int>(type);
  }
  CMConfigItem* createNewItem(CMConfigurationPorts* configuration, CMConfigItem* parent, const CMObjectType& type,
                             const CMResourceType& resourceType, const CMConfigHandle& handle,
                             const char* attributeText,
                             const CMConfigItem* basedOn, int, int modelInherited) override {
    const int kind = type.getType();
    // Discovery asks for a system of the application's bare resource type; a test that
    // scripts its own systems makes those.
    if (resourceType.getType() == kApplicationId * 4096 && kind == CMObjectType::kManagedSystem) {
      if (const DiscoveredSystemMaker maker = discoveredSystemMaker.load())
        return maker(CMItemSpec{parent, type, resourceType, handle, attributeText, basedOn, modelInherited});
    }
    if ((resourceType.getType() == kManagedSystemType || resourceType.getType() == kApplicationId * 4096) &&
        kind == CMObjectType::kManagedSystem)
      return new SampleSystem(resourceType, handle, parent, basedOn, attributeText, configuration, modelInherited);
    if (resourceType.getType() == kQueueType && kind == CMObjectType::kResource)
      return new SampleQueue(handle, parent, basedOn, attributeText, configuration, modelInherited);
    if (resourceType.getType() != kItemResourceType ||
        (kind != CMObjectType::kManagedSystemGroup && kind != CMObjectType::kManagedSystem &&
         kind != CMObjectType::kResource)) {
      return nullptr;
    }
    return new SampleItem(type, resourceType, handle, parent, basedOn, attributeText, configuration, modelInherited);
  }
  // Its requests carry the qualifier behind "SA:".
  CMRCActionRequest* createActionRequest(CMConfigurationPorts*, int action, const CMConfigHandle& handle,
                                         const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                         const CMAttributeSet* attributes, const char* resourceName,
                                         const char* qualifier) override {
    const std::string own = std::string("SA:") + (qualifier != nullptr ? qualifier : "");
    return new CMRCActionRequest(action, handle, resourceType, parentHandle, attributes, resourceName, nullptr,
                                 own.c_str());
  }
  CMRCActionSet* createActionSet(CMManagedSystemItem* system, CMDefErrorSet* errors, CMConfigurationPorts*,
                                 const CMConfigHandle& handle) override {
    return new SampleActionSet(handle, system, errors);
  }
  void SendLogMessage(CM_Log*, int messageNumber, const char* const* inserts, int count) const override {
    std::string line = "SA message " + std::to_string(messageNumber);
    for (int i = 0; i < count; ++i) line += std::string(" ") + inserts[i];
    zebhost::traceText("ZEBSAMPL", line);
  }

 protected:
  // Table and schema names get the prefix; the agent statements' time-out is a number.
  std::string getSubstitutionValueForSQL(const std::string& tokenName) const override {
    if (tokenName == "TIMEOUT") return "600";
    if (tokenName == "TMOUTLN") return "3";
    return "SAMPLE_" + tokenName;
  }
};

// "NN.NN.NN": only that form compares correctly as text.
bool isVersionText(const char* text) {
  if (std::strlen(text) != 8) return false;
  for (int i = 0; i < 8; ++i) {
    bool dot = i == 2 || i == 5;
    if (dot ? text[i] != '.' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zeb_sample_set_discovered_system_maker(
    DiscoveredSystemMaker maker) {
  discoveredSystemMaker.store(maker);
}

extern "C" __attribute__((visibility("default"))) void DefineApplication(CMApplication** application,
                                                                         CMApplicationHost* configuration) {
  char version[20] = {};
  if (application == nullptr || configuration == nullptr ||
      !configuration->getProductVersion(kProductCode, version, sizeof version)) {
    zebhost::tracePrintf("ZEBSAMPL", "No stored version of product %s", kProductCode);
    return;
  }
  if (!isVersionText(version) || std::strcmp(version, kLowestVersion) < 0 ||
      std::strcmp(version, kHighestVersion) > 0) {
    zebhost::tracePrintf("ZEBSAMPL", "Stored version %s of product %s is not supported", version, kProductCode);
    return;
  }
  *application = new SampleApplication;
}
