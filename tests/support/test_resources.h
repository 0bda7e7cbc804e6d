#pragma once
// Resource items for tests of configured resources, managed systems and prototypes.
//
// TestResource: a configured resource whose operations of other layers (names,
// resolution, validation, persistence, authorization, actual state, deletion) are
// answered from plain fields the test sets, and whose ownership changes are recorded
// (the real ones are made too). Its resolved attributes are its own defined attributes;
// its name is the `name` given.
// TestSystem: a managed system whose descendants are its children (for the duplicate
// search).
// ScriptedAgent: the agent exchange stand-in: answers each asked resource name with the
// scripted actual items (new TestResource items, actual flag 1, owned by the request),
// status and insert text; counts agent use and can refuse it.
// One thread at a time, like the tests that use them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agents/agent_exchange.h"
#include "agents/managed_system.h"
#include "objectmodel/config_resource.h"

namespace zebtest {

// The error types of the definition errors in the set, in order.
std::vector<unsigned> errorTypes(const CMDefErrorSet& errors);

// The ownership kinds a session gave the resource and took back, in order.
struct ResourceLinks {
  std::vector<int> ownershipTaken;
  std::vector<int> ownershipReleased;
};

std::string textOf(const CMAttributeSet& set);

class TestResource : public CMConfigResource {
 public:
  TestResource(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
               std::string name, int actual = 0, int applicationId = 1,
               const CMConfigItem* basedOn = nullptr);
  using CMConfigResource::getV100MigrationHandle;
  using CMConfigResource::validateComplete;

  std::string name;
  ResourceLinks links;
  std::uint32_t authorizationRefusal = 0;
  std::vector<int> accessAsked;
  std::vector<int> actualExistsSet;
  std::uint32_t deleteResult = 0;
  std::vector<int> deleteReasons;
  int validationErrors = 0;
  int validations = 0;
  int invalidations = 0;
  int dataBaseWrites = 0;
  // Runs at each store that succeeds: a test queues the item's record there
  // (zebtest::queueRecordOf), so that the unit commits what it holds besides.
  std::function<void()> onStore;
  bool dataBaseWriteOK = true;
  bool alterable = true;
  std::uint32_t cannotExist = 0;
  bool dynamic = false;
  int resetExistsCalls = 0;
  int uses = 0;
  std::vector<std::string> renamedTo;
  std::vector<int> postUpdates;
  // Keys the item reports as defaults, as actual-only and as not discrepancies.
  std::vector<int> defaultKeys;
  std::vector<int> actualOnlyKeys;
  std::vector<int> ignoredKeys;
  // Keys that exist only in the definition.
  std::vector<int> definedOnlyKeys{8, 90, 91};
  // The error type getRCMDefError gives for a status code (else 0x4217DF).
  std::map<std::uint32_t, std::uint32_t> statusErrors;

  int getSavedResourceNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getSavedResourceName(char* buffer, int size) const override;
  // An unnamed test resource has no name at all (the item's own name is not asked).
  int getNameLength() const override {
    return name.empty() ? 0 : CMConfigResource::getNameLength();
  }
  void getResourceName(char* buffer, int size) const override;
  void getResolvedAttributes(CMAttributeSet& out, CMSymParmSet*, CMAttributeKey) const override;
  void getDefaultAttributes(CMAttributeSet&) const override {}
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute,
                             const CMAttributeKey& key) const override;
  int canExistInActual(int key) const override;
  int existsInActualOnly(const CMAttributeKey& key) const override;
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute*, const CMAttribute*,
                                   int) override;
  CMDefError* getRCMDefError(const RCMStatus& status) const override;
  void setActualObjectExists(int exists) override { actualExistsSet.push_back(exists); }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int,
                                CMCollection*, CMAuthorizationRequest::_Granularity, int,
                                CMSubstitutionText*) override;
  unsigned deleteFromConfig(int, const unsigned*, int reason, CMSubstitutionText*) override;
  void validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity) override;
  void invalidateAttributes() override { ++invalidations; }
  int updateDataBase(int) override;
  unsigned setAttributeDirect(const CMAttribute& attribute, int, int, CMSubstitutionText*) override;
  unsigned canActualObjectExist() const override { return cannotExist; }
  unsigned resetExists() override;
  int isDuplicateObject(const CMConfigItem& other, const char*) const override;
  int rename(const char* newName) override;
  int useCount() const override { return uses; }
  int postUpdate(int type, CMAttributeSet& changes, CMDefErrorSet& errors) override;
  // The managed system's bracket, refusable; counts what was granted and released.
  int updateActualRefusal = 0;
  int updateActualGranted = 0;
  int updateActualDone = 0;
  int okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) override;
  void doneUpdatingActual(_LockRequestType kind) override;

 protected:
  int canAlter(const CMAttributeSet&) const override { return alterable ? 1 : 0; }
  int isDefault(const CMAttribute& attribute) const override;
  int isDynamic() override { return dynamic ? 1 : 0; }

 public:
  void setOwner(CMSessionItem* session, _ObjectOwnershipType type) override;
  void noLongerOwns(CMSessionItem* session, _ObjectOwnershipType type) override;
};

class TestSystem : public CMManagedSystem {
 public:
  TestSystem(const CMConfigHandle& handle, const char* attributeText, std::string name);

  std::string name;

  int getSavedResourceNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getSavedResourceName(char* buffer, int size) const override;
  unsigned buildDescendantHandleSet(CMCollection& handles, CMObjectType, const CMResourceType*, int,
                                    int, _LockRequestType, _WaitRequestType) override;
  unsigned canActualObjectExist() const override { return 0; }
};

class ScriptedAgent : public CMAgentExchange {
 public:
  struct Actual {
    std::string name;
    std::string attributeText;
  };
  struct Answer {
    std::vector<Actual> items;
    RCMStatus status;
    std::string insertText;
  };

  // The answer for requests that name the resource.
  void script(const std::string& resourceName, Answer answer) {
    answers_[resourceName] = std::move(answer);
  }
  // The status of the exchange as a whole (0: it worked).
  void setExchangeStatus(RCMStatus status) { exchangeStatus_ = status; }
  void refuseAccess(unsigned code) { accessRefusal_ = code; }

  int requestCount() const { return requests_; }
  const std::vector<int>& forUpdateFlags() const { return forUpdate_; }
  int accessGranted() const { return granted_; }
  int accessEnded() const { return ended_; }

  void getAllResources(CMManagedSystem& system, CMGetActualResourceRequest& request,
                       RCMStatus& status, int forUpdate, CMSubstitutionText* text) override;
  unsigned okToAccessAgent(CMSubstitutionText* text) override;
  void doneAccessingAgent() override { ++ended_; }
  unsigned performActionOnActual(const CMConfigItem&, CMDefErrorSet&, int action,
                                 const CMAttributeSet&, CMAttributeSet&, CMRCActionSet*) override {
    return static_cast<unsigned>(action);
  }
  CMConfigAgent* findConfigAgent() const override { return nullptr; }

 private:
  std::map<std::string, Answer> answers_;
  RCMStatus exchangeStatus_;
  unsigned accessRefusal_ = 0;
  int requests_ = 0;
  std::vector<int> forUpdate_;
  int granted_ = 0;
  int ended_ = 0;
  unsigned long nextHandle_ = 1;
};

}  // namespace zebtest
