#pragma once
// CMConfigResource: the configuration item that stands for a real resource on a managed
// system (a queue, a channel, the managed system itself). Its defined attributes live in
// the configuration; its actual attributes are read on demand through the managed
// system's agent, compared attribute by attribute with the definition, and differences
// are applied in either direction: to the definition through the calling thread's work
// unit, to the real resource as requests queued in a remote-configuration update set.
//
// Ownership: as every item (the configuration owns it); it owns the actual twin held
// between the calls of one getActualAttribute sequence.
// Locking: no lock of its own; okToUse/doneWith take the parent's (the managed system's).
// Reading the actual twin holds it shared, reading actual attributes exclusive, updates
// of the definition exclusive; the managed system's brackets serialise agent access and
// actual changes. Safe from several threads for different items.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/time.h"
#include "objectmodel/config_item.h"

class CMAuditLogRecord;
class CMRCActionSet;

class CMConfigResource : public CMConfigItem {
 public:
  // Update and comparison types.
  enum : int {
    kUpdateDefinedFromActual = 1,
    kUpdateActualFromDefined = 2,
    kReportDiscrepancies = 3,
    kDeleteActualType = 6,
    kDiscover = 8,
    kUpdateDefinedFromActualScheduled = 9,
    kUpdateActualFromDefinedScheduled = 10,
    kCompareDefinedDefined = 21,
    kCompareActualDefined = 22,
    kCompareDefinedActual = 23,
    kCompareActualActual = 24,
  };

  CMConfigResource(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                   const CMConfigItem* basedOn, const char* attributeText,
                   CMConfigurationPorts* configuration, int applicationId, int actual,
                   int modelInherited);
  // Copies the item part, the actual flag, the validation result and the application
  // id; both times become now; a cached actual twin is never copied.
  CMConfigResource(const CMConfigResource& other);

  // ---- Slots of the item interface that a resource overrides, in slot order ----
  ~CMConfigResource() override;

 protected:
  int lockRequired() const override;
  CMAttributeKey getNameAttributeKey() const override;
  CMAttributeKey getAuthAttributeKey() const override;
  void setUpdateTime() override;
  void validateComplete(int ok) override;
  CMConfigHandle getV100MigrationHandle() const override;
  unsigned deleteActual(CMRCUpdateSet& set) override;

 public:
  using CMConfigItem::deleteActual;
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  CMResourceType getResourceType() const override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  const CMConfigItem* getActual(RCMStatus& status, int forUpdate, CMSubstitutionText* text,
                                int* alternate) const override;
  unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key,
                              _CallSequence sequence, CMSubstitutionText* text) override;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  unsigned resetExistsAll(CMConfigItem* item) override;
  int isValidateNecessary(int ignored) const override;
  int isLeaf() const override;
  int isActual() const override;
  int createActual(CMRCUpdateSet& set, int ignored) override;
  int contract(int permit) override;
  const CMTime* getTimeLastUpdated() const override;
  int isUpdatable() const override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  int couldRequireReexpansion() const override;
  int freeAttributeStorage(const CMTime& now, int idleSeconds) override;

  // ---- Slots a resource adds, in order ----
  virtual int updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set,
                           CMAuditLogRecord* audit);
  // Called after an update was applied; applications act on it. 1 here.
  virtual int postUpdate(int type, CMAttributeSet& changes, CMDefErrorSet& errors);
  virtual unsigned updateResource(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                                  CMRCUpdateSet* set, RCMStatus* status, int* alternate);
  virtual unsigned compareResource(CMDefErrorSet& errors, int type, const CMConfigItem* other,
                                   RCMStatus* status);
  virtual int isResourceMissing(int, int);
  virtual int okToUpdateActual(_LockRequestType kind, _WaitRequestType wait);
  virtual void doneUpdatingActual(_LockRequestType kind);
  virtual unsigned okToAccessAgent(CMSubstitutionText* text);
  virtual void doneAccessingAgent();
  virtual int canBeSetInActual(int key) const;
  virtual int canBeQSGDISP() const;
  virtual unsigned performActionOnActual(CMDefErrorSet& errors, int action,
                                         const CMAttributeSet& input, CMAttributeSet& output,
                                         CMRCActionSet* set);

  // The update with an alternate-object flag for a second actual object of one name.
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version, int* alternate);
  // A new set, owned by the caller, with a copy of each attribute of `from` whose key
  // occurs in `changes`: the old values of the changed attributes.
  static CMAttributeSet* getOrigAttributes(const CMAttributeSet& changes,
                                           const CMAttributeSet& from);

  int isValidatedOK() const { return std::atomic_ref<const int>(validatedOK_).load(); }
  const CMTime& getTimeValidated() const { return timeValidated_; }

 protected:
  // Posts a background error for this item with the code (and the agent's codes), of
  // background operation 5.
  void postResourceError(const CMReturnCode& code, const RCMStatus* status);
  // Whether an action on this item is audited now: the item asks for it and the
  // configuration's audit log is open.
  int isAuditActive() const;

 public:
  // The three cases of the pairing of a defined with an actual working set.
  struct PairingVisitor {
    virtual ~PairingVisitor() = default;
    virtual void changed(CMAttribute& defined, const CMAttribute& actual) = 0;
    virtual void definedOnly(CMAttribute& defined) = 0;
    virtual void actualOnly(const CMAttribute& actual) = 0;
  };

 protected:
  // Pairs every attribute of the defined working set with the actual one of its key,
  // judged by this item's predicates for the comparison or update type; consumes the
  // paired attributes of `actual`.
  void walkPairs(CMAttributeSet& defined, CMAttributeSet& actual, int type,
                 PairingVisitor& visitor);
  // The attribute errors of that walk whose keys can be set in actual.
  void collectDiscrepancies(CMAttributeSet& defined, CMAttributeSet& actual, int type,
                            CMAttributeErrorSet& errors);
  // Makes the item due for validation again (isValidateNecessary answers 1). The flag is
  // read and written atomically: an application's system clears it from its online check
  // while another thread validates.
  void markNotValidated() { std::atomic_ref<int>(validatedOK_).store(0); }
  // Inserts a definition error about this item: the code widened as its type, reason 0,
  // severity 1, and the attribute differences when given.
  void reportError(CMDefErrorSet& errors, unsigned code,
                   const CMAttributeErrorSet* differences = nullptr) const;
  // Adds to the actual twin held for a series of getActualAttribute calls each attribute
  // of `values` it does not carry already; false when no twin is held.
  bool addToActualTwin(CMAttributeSet& values);
  // One definition error 6102 carrying the differences, when there are any.
  void reportDiscrepancies(CMDefErrorSet& errors, const CMAttributeErrorSet& differences) const;

  int actual_ = 0;
  int validatedOK_ = 0;
  mutable std::unique_ptr<const CMConfigItem> cachedActual_;
  int applicationId_ = 0;
  CMTime timeLastUpdated_{0};
  CMTime timeValidated_{0};

 private:
  unsigned runUpdate(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                     CMRCUpdateSet* set, RCMStatus* status, const unsigned* version, int* alternate,
                     CMSessionItem*& owner);
  unsigned runUpdateResource(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                             CMRCUpdateSet* set, RCMStatus* status, int* alternate,
                             CMItemWorkUnit* unit);
  unsigned applyToDefinition(CMDefErrorSet& errors, int type, const CMConfigItem& twin,
                             CMAttributeSet& definedSet, CMAttributeSet& changes,
                             CMItemWorkUnit* unit);
  unsigned applyToActual(CMDefErrorSet& errors, int type, const CMConfigItem& twin,
                         CMAttributeSet& changes, CMRCUpdateSet& set);
  // Takes the attribute out of the item's own set, for an update of the definition.
  void removeDefinedAttribute(const CMAttributeKey& key);
  unsigned handleMissingTwin(CMDefErrorSet& errors, int type, const RCMStatus& status,
                             CMRCUpdateSet* set);
};
