#pragma once
// CMConfigItem: the node of the configuration tree and the base of every configuration
// object, in the core library and in the application plug-in alike. It holds the
// item's handle, object type, parent, prototype (`basedOn`), defined attributes and
// symbolic parameters, its optional lock, owners and version numbers, and declares the
// virtual interface, in slot order, that the framework calls and every item class
// overrides; the base behaviour of each operation is its definition here.
//
// Ownership: an item owns its children (deleting it deletes the subtree), its lock, its
// attribute caches and its shared-owner list; its parent and `basedOn` are not owned.
// The configuration owns every item and deletes it through the virtual destructor.
// Locking: the item's own lock, or without one the nearest ancestor's, guards the item
// and its children (okToUse/doneWith); the attribute set has its own lock (level 7).
// An item never keeps a pointer to the configuration: getConfiguration finds the one
// process-wide configuration, whose roles the object model declares as ports
// (objectmodel/configuration_ports.h). What an item is beyond the base (a managed
// system, a scheduled update, a session) it answers through a virtual slot (asSession,
// asManagedSystem, asScheduledUpdate), never through a cast into a higher layer.
//
// The base behaviour of the slots lives in one file per layer of the item family, each
// saying at its top which part of the item it implements: config_item.cpp (construction,
// identity, locking, services), _interface (the slots' plain base answers), _tree,
// _names, _version, _persistence, _resolution, _set_attribute, _actual, _actual_delete,
// _authorization, _ownership, _edit_checks, _expansion, _references, _copy and
// _move_delete.
//
// The collection kit's collections in the signatures are CMCollection: an ordered list
// of collectables whose ownership each operation states.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/lock_types.h"
#include "foundation/rcm_status.h"
#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "objectmodel/sym_parm.h"

class CMAffinity;
class CMBackgroundError;
class CMConfigItemSet;
class CMConfigItemSignature;
class CMConnectionSet;
class CMDiscoveredSystemTable;
class CMHandleTranslateTable;
class CMItemWorkUnit;
class CMConfigAgentItem;
class CMManagedSystemItem;
class CMRCUpdateSet;
class CMResolvedCache;
class CMReturnedDataRecord;
class CMSchedUpdateErrorSet;
class CMScheduledUpdateItem;
class CMSelectionGroupPort;
class CMSessionItem;
class CMSubstitutionText;
class CMUnresolvedAttribute;
class CMVirtualObject;
class CM_Log;
class CM_SQL_Request;

using CMCollection = std::vector<CMCollectable*>;

// The long form of a version number must hold two full 16-bit counters besides -1.
static_assert(sizeof(long) >= 8, "the long form of a version number needs a 64-bit long");

class CMConfigItem : public CMCollectable {
  // The prototype mix-in and the prototype references ask a prototype for its direct
  // users, a protected slot.
  friend class CMModel;
  friend class CMModelReference;
  // Contraction on request contracts an item's children, a protected slot.
  friend class CMHandleReferences;
  // The set tells its item when it has read the text it kept (takeAttributesRead).
  friend class CMConfigItemAttributeSet;

 public:
  static constexpr ClassID kClassId = 32765;
  static constexpr int kUseCountNotRead = -999;

  // An item's version: a valid flag and two 16-bit change counters, structure (kind 0,
  // the children) and attributes (kind 1). A value; the owner's locks guard it.
  // Long form: -1 when not valid, else structure << 16 | attributes, never negative (a
  // version whose counters are both 0xFFFF is 0xFFFFFFFF, not -1).
  class VersionNumber {
   public:
    enum _VersionNumberType { kStructure = 0, kAttributes = 1, kBoth = 2 };

    VersionNumber() = default;
    explicit VersionNumber(long value) { *this = value; }
    VersionNumber& operator=(long value);
    VersionNumber& operator=(unsigned long value) { return *this = static_cast<long>(value); }
    operator long() const;  // NOLINT: clients read the version as a number

    // Nothing when not valid; counters wrap at 65536.
    void increment(_VersionNumberType kind);
    // Asked of the current version: 1 when `remembered` is not behind it in the kind's
    // counter(s); 0 when either is not valid.
    int isOK(const VersionNumber& remembered, _VersionNumberType kind) const;

    VersionNumber(const VersionNumber& other) { *this = other; }
    VersionNumber& operator=(const VersionNumber& other);

    int isValid() const { return read(valid_); }
    std::uint16_t getStructureCount() const { return read(structure_); }
    std::uint16_t getAttributeCount() const { return read(attributes_); }

   private:
    // Items based on this one read its version without its locks, to check their
    // resolved caches: every field is read and written atomically, and a count raised
    // after a change is stored with release, so a reader that sees it sees the change.
    template <class T>
    static T read(const T& field) {
      return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
    }
    template <class T>
    static void write(T& field, T value) {
      std::atomic_ref<T>(field).store(value, std::memory_order_release);
    }

    std::int32_t valid_ = 0;
    std::uint16_t structure_ = 0;
    std::uint16_t attributes_ = 0;
  };

  enum _ObjectOwnershipType { kOwnShared = 0, kOwnExclusive = 1 };
  enum _CallSequence { kFirstCall = 0, kMiddleCall = 1, kLastCall = 2, kOnlyCall = 3 };
  enum _CopyAsChildType {
    kCopyNotAllowed = 0,
    kCopy = 1,
    kCopyBasedOnInstance = 2,
    kCopyMakePrototype = 3,
    kCopyPrototypeReference = 4,
    kCopyConnection = 5,
    kCopyApplicationSpecific = 6,
  };

  CMConfigItem();
  // The main constructor of every item class: see config_item.cpp. `configuration` is
  // accepted and not kept.
  CMConfigItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
               const char* attributeText, CMConfigurationPorts* configuration, int modelInherited);
  // Copies identity and bookkeeping, not the attributes, symbols, children, lock or
  // owners; the copy is in no children set.
  CMConfigItem(const CMConfigItem& other);
  // Never assigned: the owned pointers would be shared and freed twice.
  CMConfigItem& operator=(const CMConfigItem&) = delete;

  // Identity: an item with the null handle equals only itself; otherwise items with
  // the same 8 handle bytes are equal.
  int operator==(const CMConfigItem& other) const;

  // Plain accessors.
  CMConfigHandle getHandle() const { return CMConfigHandle(reinterpret_cast<const char*>(handle_.data())); }
  CMObjectType getType() const { return objectType_; }
  CMConfigItemAttributeSet& getAttributeSet() { return attributes_; }
  const CMConfigItemAttributeSet& getAttributeSet() const { return attributes_; }
  void setInDatabase(int flag) { inDatabase_ = flag != 0 ? 1 : 0; }
  int isInDatabase() const { return inDatabase_; }
  // A write of the item's record is due.
  int isAttributesChanged() const { return attributesChanged_; }
  void setAttributesChanged(int flag) { attributesChanged_ = flag != 0 ? 1 : 0; }
  // The permanent handle given to an item with a temporary one; null when none was.
  const CMConfigHandle& getPermanentHandleField() const;
  const CMSymParmSet& getSymParms() const;
  int isModelInherited() const { return modelInherited_; }
  int isChildrenExpanded() const { return childrenExpanded_; }
  int isChildrenEverExpanded() const { return childrenEverExpanded_; }
  int getCachedUseCount() const {
    const Seldom* part = seldom();
    return part != nullptr ? part->cachedUseCount : kUseCountNotRead;
  }
  int getSavedNameState() const { return savedNameState_; }
  int getActualExistsState() const { return actualExistsState_; }
  // The client-edit mark: set by the table front end before it applies a client's
  // change to the item, never cleared. An application checks a client's renames only
  // once the mark is set, so the items it makes itself keep their own names. A copy
  // starts unmarked.
  void markClientEdited() { occasionalMade().clientEdited.store(1, std::memory_order_relaxed); }
  int isClientEdited() const {
    const Occasional* part = occasional();
    return part != nullptr ? part->clientEdited.load(std::memory_order_relaxed) : 0;
  }
  const VersionNumber& getVersion() const { return versionNumber_; }
  // An item re-created after contraction takes up the version it had, so that clients
  // holding that version still match it.
  void restoreVersionNumber(long saved);
  const VersionNumber& getBasedOnVersionAtResolve() const;
  const VersionNumber& getBasedOnVersionAtExpand() const;
  // The time of the item's last change and the user who made it.
  const CMTime& getLastModifiedTime() const { return timeLastModified_; }
  // Empty until a change or getLastModifyingUser has told it. A copy: another thread may
  // tell it meanwhile.
  std::string getLastModifiedBy() const;
  const CMConfigMgrLock* getOwnLock() const { return ownLock(); }
  // The children in insertion order; empty when the set is not built.
  std::vector<CMConfigItem*> childItems() const;
  int isChildrenStale() const { return childrenStale_; }
  int isReExpanding() const { return reExpanding_; }

  // Prototype expansion beyond the virtual slots (config_item_expansion.cpp).
  // Throws the children away and builds them again; without keepVersion the structure
  // counter is raised. A nested call on the same item does nothing.
  void reExpandChildren(int keepVersion, const CMConfigItemSignature* only);
  // 1 when the item is based on a prototype (getBasedOnPrototype (1) answers one).
  int isUsingPrototype() const;

  // References and use counts beyond the virtual slots (config_item_references.cpp).
  int isReferencedWithin(const CMConfigItem& item, int expand) const;
  // Recomputes attributes 17 and 84 of every prototype from a scan of the whole
  // configuration; with both arguments the usage records of `prototype` are copied
  // into `out` (the caller's).
  static unsigned buildReferencingSignatureAttribute(CMCollection* out, const CMConfigItem* prototype);

  // The tree beyond the virtual slots.
  // 1 when `other` is this item or one of its ancestors.
  int isDescendedFrom(const CMConfigItem* other) const;
  // The first descendant (children expanded, shared locks) with the same 8 handle
  // bytes; the item itself is not compared. Null when none.
  CMConfigItem* findDescedantWithHandle(const CMConfigHandle& handle);
  // The managed system the item belongs to: itself when it is one, else the nearest
  // ancestor that is; null outside any managed system.
  CMManagedSystemItem* getManagedSystem() const;
  // The name and the resource name as getName and getResourceName read them into a
  // buffer of `size` characters (so cut to size - 1).
  std::string getNameText(int size) const;
  std::string getResourceNameText(int size) const;
  // The item that stands for this one's managed system: itself when it is one, else the
  // nearest ancestor that is; null outside any managed system.
  const CMConfigItem* findManagedSystemItem() const;
  // The permanent handle, assigned on first demand (and stored with `store`); a handle
  // that is not temporary is its own permanent handle.
  CMConfigHandle getPermanentHandle(int store);
  // Takes the handle as the permanent one and makes the item findable under it.
  void setPermanentHandle(const CMConfigHandle& handle);
  // The room left in a text of child handles, for childHandleListCallback.
  struct ChildHandleList {
    char* buffer;
    int room;
  };
  // Appends the child's handle text and "," to a ChildHandleList while 17 characters
  // of room are left (0, go on); 1, writing nothing, when they are not.
  static int childHandleListCallback(CMConfigItem* child, void* list);

  // Services of the configuration.
  CM_Log* getLog();
  const char* getApplicationName();
  CM_SQL_Request* getSQLRequest(int type, const char* text1, const char* text2, int applicationId);
  void doneWith(CM_SQL_Request* request);
  void postBackgroundError(const CMBackgroundError& error);

  // Version numbers beyond the virtual slots.
  unsigned incrementParentVersionNumbers(VersionNumber::_VersionNumberType kind);
  unsigned incrementChildVersionNumbers(VersionNumber::_VersionNumberType kind);
  unsigned incrementAllVersionNumbers(VersionNumber::_VersionNumberType kind);

  // The handle that names the item's own lock in dumps.
  std::string lockOwnerHandleText() const;

  // ---- The virtual interface, in slot order ----
  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Releases the own lock completely, frees the caches and the whole subtree.
  ~CMConfigItem() override;
  // (The kit's storage-size operation and compareTo: inherited unchanged.)
  unsigned hash() const override;
  bool isEqual(const CMCollectable* other) const override;
  // (The kit's four streaming hooks: not offered; nothing streams items.)

 protected:
  virtual int lockRequired() const;
  virtual CMAttributeKey getNameAttributeKey() const;
  virtual CMAttributeKey getAuthAttributeKey() const;
  virtual CMConfigItem* findItemWithinChildren(const CMConfigItem* item);
  virtual int isDefault(const CMAttribute& attribute) const;

 public:
  virtual void doneWith(_LockRequestType kind) const;

 protected:
  virtual int canAlter(const CMAttribute& attribute) const;
  virtual int canAlter(const CMAttributeSet& attributes) const;
  virtual void preUpdate(int flag, CMAttributeSet& attributes);
  virtual void setUpdateTime();
  virtual void validateComplete(int flag);
  virtual int attributesAreNull() const;
  virtual CMConfigItem* buildSelectionGroupFromChildren();
  virtual CMObjectType getChildReferenceObjectType(const CMObjectType& type, const CMResourceType& resourceType) const;
  virtual int attributeContainsHandles(const CMAttributeKey& key) const;
  virtual int attributeContainsSignatures(const CMAttributeKey& key) const;
  virtual unsigned copyPostProcessor(CMConfigItem* copied, CMCollection* results, void* context) const;
  virtual CMConfigHandle getV100MigrationHandle() const;
  virtual void saveOriginalAttributes();
  virtual int isInvisible(const CMAttributeKey& key) const;
  virtual int canBeSetInDefined(const CMAttributeKey& key) const;
  virtual unsigned okToRename(const std::string& name, CMSubstitutionText* text);
  virtual int shouldAttributeChangeBeAudited(const CMAttribute* oldValue, const CMAttribute* newValue) const;
  virtual int canPassSymParmsToChild() const;
  virtual int maximumNameSize() const;
  virtual int uniqueNameNotRequired() const;
  virtual const CMAttributeSet* buildResolvedAttributes(CMSymParmSet* parms);
  virtual int arePreResolvedAttributesOK() const;
  virtual unsigned deleteModelInheritedChildren();
  virtual int isPrototypeExpansionOK() const;
  virtual unsigned moveDirectInto(CMConfigItem& target, CMSubstitutionText* text);
  virtual int canBeMovedDirectlyTo(const CMConfigItem& target) const;
  virtual const CMLock* getLockPointer() const;
  virtual int canContainUseCount() const;
  virtual CMConfigItem* applicationSpecificCopy(CMConfigItem& source, CMReturnCode* rc, CMCollection* results,
                                                void* context, int mode, int* done, CMSubstitutionText* text);
  virtual void notifyDescendentVersionChanged(VersionNumber::_VersionNumberType kind);
  virtual void copyAttributeSet(CMConfigItem& target) const;
  virtual void copyAttribute(CMConfigItem& target, const CMAttribute& attribute) const;
  virtual unsigned notifyMoved(CMConfigItem* oldParent) const;
  virtual unsigned notifyChildrenMoved() const;

 public:
  virtual unsigned deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set);
  // Whether the application makes and removes the resource by itself.
  virtual int isDynamic();

 protected:
  virtual unsigned deleteActual(CMRCUpdateSet& set);
  virtual int isAttributeRevertable(const CMAttribute& attribute);
  virtual int contractChildren(int flag);
  virtual unsigned getDirectReferencing(CMCollection& found);
  virtual int deletePrototypeInheritedFromDataBase(int flag);
  virtual int isSavedNameOK();

 public:
  virtual int expandChildrenWhenCreated() const;
  virtual void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature);
  // Marks the children expanded, as expandChildren would leave them, where nothing can be
  // stored below the item: a child just read with nothing stored below it, or an item
  // made under a handle just handed out. Does nothing where the expansion would find
  // more (a prototype, children already, records kept under an old handle).
  void expandWithNothingStored();
  virtual CMConfigItem* getParent() const;
  virtual CMConfigHandle getParentHandle() const;
  virtual int getAuthLength() const;
  virtual void getAuthString(char* buffer, int size) const;
  virtual int getNameLength() const;
  virtual void getName(char* buffer, int size) const;
  virtual int getResourceNameLength() const;
  virtual void getResourceName(char* buffer, int size) const;
  virtual CMResourceType getResourceType() const;
  virtual int getAppResType() const;
  virtual int getApplicationId() const;
  virtual CMConfigItemSet* getChildren(int expand, const CMConfigItemSignature* signature);
  virtual CMConfigItem* getBasedOn(int flag);
  virtual const CMConfigItem* getBasedOn(int flag) const;
  virtual CMConfigItem* getBasedOnPrototype(int flag);
  virtual const CMConfigItem* getBasedOnPrototype(int flag) const;
  virtual unsigned setBasedOn(const CMConfigItem* item);
  virtual unsigned setBasedOn(CMConfigHandle handle);
  virtual void setInUse(const CMConfigItem* user);
  virtual void notInUse(const CMConfigItem* user);
  virtual int getNumPossibleAttributes() const;
  virtual void getPossibleAttibutes(int* keys) const;
  virtual int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const;
  virtual void getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms, CMAttributeKey key) const;
  virtual int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const;
  virtual const CMConfigItem* getActual(RCMStatus& status, int flag, CMSubstitutionText* text, int* found) const;
  virtual unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                                      CMSubstitutionText* text);
  virtual unsigned setAttributeDirect(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text);
  virtual unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text);
  virtual unsigned lastAttribute(int validate);
  virtual long discoverManagedSystems(CMDefErrorSet& errors, CMReturnCode* rc, const unsigned* flags,
                                      CMDiscoveredSystemTable* table);
  virtual void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity);
  virtual void validateAttributes(CMDefErrorSet& errors, const CMAttributeSet* attributes);
  virtual void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors);
  virtual unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                          RCMStatus* status, const unsigned* flags);
  virtual unsigned resetExistsAll(CMConfigItem* item);
  virtual CMConfigurationPorts* getConfiguration() const;
  virtual int isValidateNecessary(int flag) const;
  virtual int rename(const char* name);
  virtual CMConfigItem* copyAsChild(CMConfigItem& source, CMReturnCode* rc, const unsigned* targetVersion,
                                    const unsigned* sourceVersion, CMCollection* created, void* context, int mode,
                                    CMSubstitutionText* text, int uniqueName);
  // What a checked copy is given besides its source, each part absent unless named:
  // where the code goes, the version counts the caller read the target and the source at
  // (checked when given), the collection of the items created and its context, the copy
  // mode, the inserts of a refusal, and 1 to make the copy's name unique.
  struct CopyAsChildOptions {
    CMReturnCode* rc = nullptr;
    const unsigned* targetVersion = nullptr;
    const unsigned* sourceVersion = nullptr;
    CMCollection* created = nullptr;
    void* context = nullptr;
    int mode = 0;
    CMSubstitutionText* text = nullptr;
    int uniqueName = 0;
  };
  CMConfigItem* copyAsChild(CMConfigItem& source, const CopyAsChildOptions& options) {
    return copyAsChild(source, options.rc, options.targetVersion, options.sourceVersion, options.created,
                       options.context, options.mode, options.text, options.uniqueName);
  }
  virtual CMConfigItem* copyAsChildFast(CMConfigItem& target, CMReturnCode* rc, CMCollection* results, void* context,
                                        int mode, int* done, CMSubstitutionText* text, int flag);
  virtual unsigned resetExists();
  virtual unsigned copyItem(CMConfigItem& target, int mode, CMSubstitutionText* text, int flag);
  virtual unsigned deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text);
  virtual int deleteForReExpansion();
  virtual int deleteInheritedObject();
  virtual int isLeaf() const;
  virtual int updateDataBase(int flag);
  virtual int deleteFromDataBase(int flag);
  virtual int isActual() const;
  virtual int createActual(CMRCUpdateSet& set, int flag);
  virtual CMConfigItem* findResource(const char* name, const char* hostName, CMObjectType type,
                                     const CMResourceType* types, int count, _LockRequestType kind,
                                     _WaitRequestType wait);
  virtual CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                                     _LockRequestType kind, _WaitRequestType wait);
  virtual void getDefaultAttribute(CMAttribute& attribute) const;
  virtual void getDefaultAttributes(CMAttributeSet& attributes) const;
  virtual void getCharAttribute(const CMAttribute& attribute, char* buffer, int size, char* text, int textSize,
                                CMReturnCode* rc1, CMReturnCode* rc2) const;
  virtual void getGlobalSymParms(CMSymParmSet& parms) const;
  virtual void setUpdatePending(int flag);
  virtual RCMStatus isMgSysOnline();
  virtual RCMStatus bringMgSysOnline(int flag);
  virtual void buildRCAOriginNodeName(char* buffer, int size);
  virtual int getRCAMgSysNameLength() const;
  virtual void getRCAMgSysName(char* buffer, int size) const;
  virtual int getRCAThruNameLength(CMManagedSystemItem* system) const;
  virtual void getRCAThruName(char* buffer, int size, CMManagedSystemItem* system) const;
  virtual CMResourceType getRCAResourceType() const;
  virtual unsigned deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int flag, CMDefErrorSet* errors);
  virtual unsigned deleteActualResourceByName(const char* name, CMResourceType& type, CMRCUpdateSet* set, int flag,
                                              CMDefErrorSet* errors, CMSubstitutionText* text,
                                              const char* qualifier, const CMConfigHandle& handle);
  virtual unsigned createResourceFromActual(CMDefErrorSet& errors, const char* name, CMResourceType& type,
                                            const unsigned* flags, CMSubstitutionText* text);
  virtual int okToUse(_LockRequestType kind, _WaitRequestType wait) const;
  virtual int contract(int flag);
  virtual unsigned createConnection(CMConfigItem* item, CMSubstitutionText* text);
  virtual int isExpandable() const;
  virtual const CMTime* getTimeLastUpdated() const;
  virtual int getNumDupResourceTypes() const;
  virtual void getDupResourceTypes(CMResourceType* types, int count) const;
  virtual int forEachResource(int (*function)(CMConfigItem*, void*), void* context, _LockRequestType kind,
                              _WaitRequestType wait);
  virtual int getNumberChildren();
  virtual void getRCAUpdateIdentifierAttributes(CMAttributeSet& attributes);
  virtual int existsInActualOnly(const CMAttributeKey& key) const;
  virtual CMDefError* getRCMDefError(const RCMStatus& status) const;
  virtual int getSavedResourceNameLength() const;
  virtual void getSavedResourceName(char* buffer, int size) const;
  virtual void getConnections(CMConnectionSet& connections, CMConfigItem* item);
  virtual int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                      const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                      _WaitRequestType wait);
  virtual CMAttributeKey getModelledResourceNameAttributeKey() const;
  virtual void getInheritedObjects(CMCollection& found, const CMObjectType* type, const CMResourceType* resourceType,
                                   const char* attributeText);
  virtual void getInheritedObjects(CMCollection& found, const CMObjectType* type, const CMResourceType* resourceType,
                                   const CMAttributeSet& attributes);
  virtual int testReturnFilter(const CMAttributeSet* filter);
  virtual int isDeferDelete() const;
  virtual int getLocalTime(CMTime& time);
  virtual int executeScheduledUpdate(CMScheduledUpdateItem* update, CMTime& start, CMTime& end, int type, int flag,
                                     CMSchedUpdateErrorSet* errors, int recurse);
  virtual int okToEdit(std::string* reason) const;
  virtual int okToUpdate() const;
  virtual int useCount() const;
  virtual int createUseCountAttribute(CMAttribute& attribute) const;
  virtual void nameNewObject();
  virtual int buildDefaultAttributes(int flag);
  virtual void deleteDefaultAttributes();
  virtual int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                           const CMAttribute* actual, int flag);
  virtual unsigned showUsage(CMCollection& usage, CMConfigHandle* prototype);
  virtual unsigned stopUsingPrototype();
  virtual void expandChildrenFromModel(CMConfigItem* model, const CMConfigItemSignature* signature) const;
  virtual unsigned okToOwn(const CMSessionItem* session, _ObjectOwnershipType type, CMConfigHandle* owner,
                           CMSubstitutionText* text) const;
  virtual void setOwner(CMSessionItem* session, _ObjectOwnershipType type);
  virtual void noLongerOwns(CMSessionItem* session, _ObjectOwnershipType type);
  virtual int isOwned() const;
  virtual long getVersionNumber() const;
  virtual int translateHandlesInAttributes(const CMHandleTranslateTable& table);
  virtual int okToUseParents(_LockRequestType kind, _WaitRequestType wait) const;
  virtual void doneWithParents(_LockRequestType kind) const;
  virtual const CMAffinity* getAffinity() const;
  virtual int isUpdatable() const;
  virtual int references(const CMConfigItem* item) const;
  virtual void getSecurityName(std::string& name) const;
  virtual const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const;
  virtual unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                        CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                        int auditDenial, CMSubstitutionText* text);
  virtual CMAuthorizationRequest::_Granularity getConfigAuthLevel() const;
  virtual CMAuthorizationRequest::_TypeOfAccessRequired getAccessTo() const;
  virtual CMAuthorizationRequest::_Granularity getAuthGranularity() const;
  virtual unsigned canActualObjectExist() const;
  virtual int shouldBeAudited() const;
  // Whether the attribute of that key holds a secret (a password): its value never leaves
  // the manager as text (audit records, client reads), where it reads as kSecretMask;
  // false unless the item says so.
  virtual bool holdsSecret(const CMAttributeKey& key) const;
  static constexpr std::string_view kSecretMask = "********";
  virtual int supportsDuplicateDescendantNames(const CMObjectType& type, const CMResourceType& resourceType) const;
  virtual std::string generateUniqueName(const std::string& name) const;
  virtual int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                          const CMConfigItem* exclude) const;
  virtual const CMConfigItem* returnObjectMatching(const std::string& name, const CMObjectType& type,
                                                   const CMResourceType& resourceType,
                                                   const CMConfigItem* exclude) const;
  virtual void ensureNameIsUnique();
  virtual void invalidateAttributes();
  virtual void invalidateChildAttributes();
  virtual CMConfigItem* verifyItemExists();
  virtual int couldRequireReexpansion() const;
  virtual int IsPostLoadProcessingNecessary() const;
  virtual void finishedLoadingFromDatabase();
  virtual int isVersionNumberOK(const VersionNumber& remembered, VersionNumber::_VersionNumberType kind) const;
  virtual void buildNavigateHandleSet(CMCollection& handles) const;
  virtual unsigned executeApplicationSpecific(const CMAttributeSet& input, CMDefErrorSet& errors);
  virtual unsigned buildDescendantHandleSet(CMCollection& handles, CMObjectType type, const CMResourceType* types,
                                            int count, int recurse, _LockRequestType kind, _WaitRequestType wait);
  virtual int isProductDefinedObject() const;
  virtual unsigned setProductDefinedObject(int flag);
  virtual int canExistInActual(int key) const;
  virtual void incrementVersionNumber(VersionNumber::_VersionNumberType kind);
  virtual unsigned virtualObjectChanged(const CMVirtualObject* object);
  virtual int determineDefinedType(CMObjectType& type, CMResourceType& resourceType, const CMConfigItem& source) const;
  virtual unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text);
  virtual CMConfigItem* findAncestorMatching(const CMObjectType& type, const CMResourceType* types, int count);
  virtual const CMConfigItem* findAncestorMatching(const CMObjectType& type, const CMResourceType* types,
                                                   int count) const;
  virtual void notifyVirtualObjectChanged(CMVirtualObject* object, CMVirtualObject* other);
  virtual _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                              const CMConfigItem* source) const;
  virtual unsigned replicate(CMCollection& targets, int mode, char* name, const unsigned* flags);
  virtual unsigned prepareForSearch();
  virtual int doneWithSearch();
  virtual int canExistWithin(const CMObjectType& type, const CMResourceType* types, int count) const;
  virtual int isDuplicateObject(const CMConfigItem& other, const char* name) const;
  virtual std::string obtainActualQualifier() const;
  virtual void setActualObjectExists(int exists);
  virtual int doesActualObjectExists() const;
  virtual unsigned revertToBaseObject(CMDefErrorSet& errors);
  virtual void childIsContracted(const CMConfigItem* child);
  virtual unsigned getAllReferencing(CMCollection& found);
  virtual std::string getNameServerQualifierName() const;
  virtual unsigned registerWithNameServer(const char* oldName) const;
  virtual std::string getNameAsQualifier() const;
  virtual unsigned removeFromNameServer() const;
  virtual int shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const;
  virtual int canBeImportedWithin(const CMObjectType& type, const CMResourceType& resourceType) const;
  virtual int getResidForObjectType() const;
  virtual CMReturnedDataRecord* refreshFromDatabase();
  virtual int freeAttributeStorage(const CMTime& now, int idleSeconds);
  // ---- end of the framework's slots; item classes append theirs after this ----

  // ---- Named fronts of the busiest slots: the caller names what it asks for and reads
  // the answer by name. Each calls its slot, so an item class overrides the slot only ----
  // A front's answer: the slot's code, 0 for success.
  class [[nodiscard]] Result {
   public:
    explicit Result(unsigned code) : code_(code) {}
    bool ok() const { return code_ == 0; }
    unsigned code() const { return code_; }

   private:
    unsigned code_;
  };
  // One attribute change of an update (setAttribute): `last` ends the update, which
  // checks and writes the item; `audit` is the kind of audit record the update leaves
  // (CMAuditLogRecord::_LogType, 0 none); `text` takes the inserts of a refusal.
  struct AttributeChange {
    bool last = false;
    int audit = 0;
    CMSubstitutionText* text = nullptr;
  };
  Result changeAttribute(const CMAttribute& attribute, const AttributeChange& how) {
    return Result(setAttribute(attribute, how.last ? 1 : 0, how.audit, how.text));
  }
  Result changeAttribute(const CMAttribute& attribute) { return changeAttribute(attribute, AttributeChange{}); }
  // Ends the update under way without a further change (lastAttribute).
  struct ChangeEnd {
    int audit = 0;
  };
  Result endAttributeChange(const ChangeEnd& how) { return Result(lastAttribute(how.audit)); }
  Result endAttributeChange() { return endAttributeChange(ChangeEnd{}); }
  // A deletion from the configuration (deleteFromConfig): `cascade` when the item goes
  // with its parent, which is then not told; `version` the structure version the caller
  // read, checked when given; `audit` and `text` as for a change.
  struct Deletion {
    bool cascade = false;
    const unsigned* version = nullptr;
    int audit = 0;
    CMSubstitutionText* text = nullptr;
  };
  Result deleteItem(const Deletion& how) {
    return Result(deleteFromConfig(how.cascade ? 1 : 0, how.version, how.audit, how.text));
  }
  Result deleteItem() { return deleteItem(Deletion{}); }
  // Which items a walk (forEach) visits: those of `type` (0 any) with one of the `count`
  // resource types (none: any), the item itself and, when `recurse`, its descendants;
  // each held with `lock`, waiting for it or not.
  struct Walk {
    CMObjectType type{};
    const CMResourceType* types = nullptr;
    int count = 0;
    bool recurse = false;
    _LockRequestType lock = kLockShared;
    _WaitRequestType wait = kLockWait;
  };
  // `visit(CMConfigItem&)` answers non-zero to stop the walk; the code is that answer,
  // so ok() says the walk went through.
  template <class Visit>
  Result forEachItem(Visit visit, const Walk& how) {
    const auto call = [](CMConfigItem* item, void* context) -> int {
      return static_cast<int>((*static_cast<Visit*>(context))(*item));
    };
    return Result(static_cast<unsigned>(
        forEach(call, &visit, how.type, how.types, how.count, how.recurse ? 1 : 0, how.lock, how.wait)));
  }
  template <class Visit>
  Result forEachItem(Visit visit) {
    return forEachItem(std::move(visit), Walk{});
  }
  // Reading the item's actual object (getActual): `forUpdate` when it is read to be
  // changed; `text` takes the inserts of a refusal; `alternate` chooses between two
  // actual objects of one name (see CMConfigResource).
  struct ActualRead {
    bool forUpdate = false;
    CMSubstitutionText* text = nullptr;
    int* alternate = nullptr;
  };
  // The actual object read, the caller's (null when there is none), and the status.
  struct [[nodiscard]] Actual {
    std::unique_ptr<const CMConfigItem> item;
    RCMStatus status;
    bool ok() const { return item != nullptr; }
  };
  Actual readActual(const ActualRead& how) const {
    Actual actual;
    actual.item.reset(getActual(actual.status, how.forUpdate ? 1 : 0, how.text, how.alternate));
    return actual;
  }
  Actual readActual() const { return readActual(ActualRead{}); }

  // ---- What the item is beyond the base: each answers null here and `this` in the
  // class of the object model that declares the role (the classes implementing it live
  // in higher layers) ----
  virtual CMSessionItem* asSession() { return nullptr; }
  virtual CMManagedSystemItem* asManagedSystem() { return nullptr; }
  virtual CMScheduledUpdateItem* asScheduledUpdate() { return nullptr; }
  virtual CMConfigAgentItem* asConfigAgent() { return nullptr; }
  virtual CMSelectionGroupPort* asSelectionGroup() { return nullptr; }

  // ---- Persistence, resolution and attribute changes beyond the virtual slots ----
  // Queues, depth first, the deletes of every stored record below the record of
  // `handle`; 1 for success (also without configuration, database or records).
  static int deleteChildRecordsFromDatabase(CMConfigurationPorts* configuration, const CMConfigHandle& handle);
  int getResolvedAttributeOrDefault(CMAttribute& attribute, const CMAttributeKey& key) const;
  void getResolvedAttributesOrDefaults(CMAttributeSet& attributes) const;
  // Copies attribute 1 from each child of `source` to the child in the same position of
  // `target`, down both subtrees.
  void CopyChildrenSymbolicParms(CMConfigItem& source, CMConfigItem* target);
  CMTime getTimeLastModified() const;
  void getLastModifyingUser(char* buffer, int size) const;
  void replaceAttributes(const char* text);
  void replaceAttributes(const CMAttributeSet& attributes);
  int getAttributeStringLength() const;
  void getAttributeString(char* buffer, int size) const;

 protected:
  CMSymParmSet* buildResolvedSymbols() const;
  void buildSymParmSet(CMSymParmSet& parms) const;
  void mergeSymParms(CMSymParmSet& parms) const;
  void mergeSymParmsFromBasedOn(CMSymParmSet& parms) const;
  void getInheritedSymParms(CMSymParmSet& parms) const;
  void getDynamicParms(CMSymParmSet& parms) const;
  void copySymbolicVariablesFromName(CMConfigItem& source);
  // The current resolved cache, stable while the attribute lock is held; null when none.
  const CMResolvedCache* currentResolvedCache() const { return resolvedCache_.load(std::memory_order_acquire); }
  // Takes the resolved cache out (the caller holds the attribute lock exclusively) and
  // hands it to be freed once no reader uses it.
  void dropResolvedCache();
  // Whether a lock-free reader holding `cache`, not yet checked whole at `generation`
  // (read before the block was taken), may answer from it; 1 marks it checked.
  int checkForReaders(const CMResolvedCache& cache, std::uint64_t generation) const;
  // getResolvedAttribute for every read its common case leaves.
  int readResolvedAttribute(CMAttribute& out, const CMAttributeKey& key) const;
  // For item classes that bracket their own writes; the base's changes use
  // CMWorkUnitScope. The calling thread's work unit, one nesting level deeper; null
  // without a configuration.
  CMItemWorkUnit* createWorkUnit() const;
  // Ends one nesting level of `unit` (nothing when it or the configuration is missing).
  // 1 when the level ended without a back-out or a failed commit, else 0.
  int doneWithWorkUnit(CMItemWorkUnit* unit, int success) const;

 public:
  // One item of a walk that checks the access to several items (the children of an
  // item, the members of a selection): the item is asked only when its own level is at
  // least the granularity (its own granularity for kGranularityItem). A refusal is kept
  // in `code` and ends the walk (answer 1) unless the refusals are being collected.
  struct AccessWalk {
    CMAuthorizationRequest::_TypeOfAccessRequired access;
    int recurse;
    CMCollection* refusals;
    CMAuthorizationRequest::_Granularity granularity;
    int auditDenial;
    CMSubstitutionText* text;
    unsigned code;
  };
  static int CheckAuthorization(CMConfigItem* item, void* walk);

  // Authorization, ownership and scheduled updates beyond the virtual slots.
  // 0 when the session (the active one when null) may use the item: its affinity
  // includes the item's; otherwise the refusal code with the item's name in `text`.
  unsigned isSessionAffinityOK(const CMSessionItem* session, CMSubstitutionText* text) const;
  // The same for the active session over the item and, when `subtree`, every item below
  // it (each held shared while asked): 0, or the first refusal.
  unsigned isSessionAffinityOKWithin(bool subtree, CMSubstitutionText* text);
  // Appends copies (CMConfigHandle) of the owners' handles: the exclusive owner, else
  // each shared owner not yet in the collection; the caller owns them.
  void getOwningUsers(CMCollection& owners) const;
  // Appends copies (CMConfigHandle) of the handles of the scheduled updates that target
  // the item, one of its ancestors, or list it as an ancestor of their targets.
  void getRelatedScheduleHandles(CMCollection& handles) const;

 protected:
  // The user id of the session active on the calling thread; empty without one.
  void getOwningUserId(char* buffer, int size) const;
  // Makes every owning session give up its ownership (the item is going away).
  void releaseFromAllOwners();

 protected:
  // Inserts a child into the children set under this item's exclusive lock, building
  // the set first when it was never built; 1 when inserted.
  int addNewChild(CMConfigItem& child);
  // The handle under which the item's record is stored: the permanent handle once one
  // was given, else the handle.
  CMConfigHandle storedHandle() const {
    const Seldom* seldom = this->seldom();
    return seldom == nullptr || seldom->permanentHandle.isNull() ? getHandle() : seldom->permanentHandle;
  }
  // For item kinds whose handle is told after construction (the records of the audit
  // log), before any other thread can see the item.
  void assignHandle(const CMConfigHandle& handle) { std::memcpy(handle_.data(), handle.getChar(), handle_.size()); }
  // Gives the item its own lock; item classes that carry one call it in their
  // constructor (the name is constant text).
  void createLock(const char* name, int level);
  // Adds delta to the use count (attribute 17) and stores the item; a missing or bad
  // count is first repaired to 16.
  void incrementUseCount(int delta);
  // Remembers the use count and the users' signatures (attributes 17 and 84) as they
  // are, to be put back should `unit` back out: the change of a use then never reached
  // the store, so memory must not keep it either.
  void restoreUsesOnBackOut(CMItemWorkUnit* unit);
  // Steps of expandChildren: the stored children (all, or the one `only` names),
  // the move of records kept under a release-1.0.0 handle, and the post-load step of a
  // child obtained from a record.
  void readStoredChildren(CMConfigurationPorts& configuration, CMCollection* loaded,
                          const CMConfigItemSignature* only);
  void migrateV100Children(CMConfigurationPorts& configuration, CMCollection* loaded);
  // Whether an expansion of the parent expands this child at once.
  bool expandsWithParent(int migrating) const;
  static void finishLoadedChild(CMConfigItem& child, CMCollection* loaded);
  // Step of stopUsingPrototype: the filling and storing of the stand-alone replacement.
  unsigned replaceBy(CMConfigItem& replacement, const std::string& oldName, CMItemWorkUnit& unit);

  // What few items ever hold: the owning sessions (guarded by the item's lock) and the
  // user of the last change once made or read, and the client-edit mark (set by the front
  // end's request thread, read by any change). Made on first need and kept until the
  // item goes, so a reader never meets it freed; made by an atomic exchange, since its
  // parts are reached under different locks. Counted with the item's storage.
  struct Occasional : CMMemoryManager {
    std::vector<CMConfigHandle> sharedOwners;
    CMConfigHandle exclusiveOwner;
    int exclusiveOwnerCount = 0;
    // Readers under a shared lock may each fill it in from the stored attribute, so it
    // has a mutex of its own.
    mutable std::mutex userMutex;
    std::string lastModifiedBy;
    std::atomic<std::uint8_t> clientEdited{0};
    std::string lastUser() const {
      std::lock_guard<std::mutex> hold(userMutex);
      return lastModifiedBy;
    }
    void setLastUser(std::string user, bool onlyIfUnknown) {
      std::lock_guard<std::mutex> hold(userMutex);
      if (!onlyIfUnknown || lastModifiedBy.empty()) lastModifiedBy = std::move(user);
    }
  };
  // Null when never made.
  const Occasional* occasional() const { return occasional_.load(std::memory_order_acquire); }
  Occasional* occasional() { return occasional_.load(std::memory_order_acquire); }
  Occasional& occasionalMade() const;

  // The own lock of the item classes that carry one, and the owner that names it in
  // dumps by the item's handle.
  struct OwnLock : CMMemoryManager, CMLockOwner {
    OwnLock(const CMConfigItem& owner, const char* name, int level) : item(owner), lock(name, this, level) {}
    std::string lockOwnerHandleText() const override { return item.lockOwnerHandleText(); }
    const CMConfigItem& item;
    CMOwnedConfigMgrLock lock;
  };
  // What most loaded items never hold, each part guarded as the field it replaces was:
  // the symbolic parameters (the parse of attribute 1), the permanent handle of an item
  // made with a temporary one, the versions the prototype and the global parameters had
  // when the item was last resolved and expanded, the own lock (made by the constructor
  // of a class that carries one, before any other thread sees the item), the use count
  // a prototype read or changed last, and the first refusal of an update under way.
  // Made and kept as Occasional is; an item without it reads the empty, null or unread
  // value of each part.
  struct Seldom : CMMemoryManager {
    std::unique_ptr<OwnLock> ownLock;
    int cachedUseCount = kUseCountNotRead;
    // The first refusal (rename, prototype) of the current update, answered by the
    // setAttribute that ends it; cleared when the update ends.
    unsigned firstUpdateFailure = 0;
    CMSymParmSet symParms;
    CMConfigHandle permanentHandle;
    VersionNumber basedOnVersionAtResolve;
    VersionNumber basedOnVersionAtExpand;
    int symbolVersionAtResolve = 0;
    // The saved name while it is a resolved one (savedNameState_ 1). Readers of the name
    // save it under a shared hold of the attribute set, so it has a mutex of its own:
    // read and written only through resolvedName() and keepResolvedName().
    std::string resolvedName;
    mutable std::mutex resolvedNameMutex;
  };
  const Seldom* seldom() const { return seldom_.load(std::memory_order_acquire); }
  Seldom& seldomMade();
  // The item's own lock; null for an item that takes its nearest ancestor's.
  CMConfigMgrLock* ownLock() const {
    const Seldom* part = seldom();
    return part != nullptr && part->ownLock ? &part->ownLock->lock : nullptr;
  }
  // The saved name: while savedNameState_ is 0 the value of the item's own name
  // attribute, read there rather than kept twice (most items are named so); while it is
  // 1 the resolved name kept in Seldom; else, or when the own attribute no longer gives a
  // plain name, empty. The caller holds the attribute set.
  std::string savedName() const;
  // No name saved any more (state 2).
  void forgetSavedName();
  // The resolved name kept in Seldom (empty without it), and its replacement.
  std::string resolvedName() const;
  void keepResolvedName(std::string name);
  // The symbolic parameters become `parms`; a copy of the set, or the parse of the set's
  // attribute 1 (none when it has no attribute 1).
  void replaceSymParms(const CMSymParmSet& parms);
  void replaceSymParms(const CMAttributeSet& attributes);
  // What the item keeps of its attributes outside the set (the symbolic parameters),
  // taken from the set once it has read them: made with the item, or read later from the
  // text it kept. Called by the maker of the set's contents, before any other reader.
  void takeAttributesRead();

  // The values an attribute update keeps while it is under way and, while its change is
  // not stored, after: the stored values before it, and the old and new values to
  // audit. Guarded by the attribute set's lock; made by the update that needs it and
  // freed once it holds nothing, so that an update leaves no storage behind.
  struct ChangeState : CMMemoryManager {
    std::unique_ptr<CMAttributeSet> originalAttributes;
    std::unique_ptr<CMAttributeSet> auditNewValues;
    std::unique_ptr<CMAttributeSet> auditOldValues;
  };
  ChangeState& changeState() {
    if (!change_) change_ = std::make_unique<ChangeState>();
    return *change_;
  }
  // Frees the change state when it holds nothing any more.
  void dropEmptyChangeState() {
    if (change_ && !change_->originalAttributes && !change_->auditNewValues && !change_->auditOldValues) {
      change_.reset();
    }
  }
  // The stored values before the update under way; null when there is none or they are
  // not kept.
  const CMAttributeSet* originalAttributes() const { return change_ ? change_->originalAttributes.get() : nullptr; }

  // Fields in declaration order.
  const CMConfigItem* basedOn_ = nullptr;
  // The children set; owned with its items. Made for the first child: a loaded
  // configuration is mostly leaves, so an expanded item without children holds none, and
  // childrenExpanded_, not this pointer, says whether the children are built.
  std::unique_ptr<CMConfigItemSet> children_;
  // The handle's bytes: getHandle makes the handle of them.
  std::array<char, CMConfigHandle::kSize> handle_{};
  CMConfigItem* parent_ = nullptr;
  // Flags, each 0 or 1, a byte each: a loaded configuration holds millions of items.
  std::uint8_t childrenExpanded_ = 0;
  // Written by a store under the item's lock, read by a change under the attribute
  // set's (whether to keep the stored values): the two locks differ, so it is atomic.
  std::atomic<std::uint8_t> inDatabase_{0};
  std::uint8_t childrenEverExpanded_ = 0;
  std::uint8_t childAttributesInvalid_ = 0;
  std::uint8_t resolvedWithSymbols_ = 0;
  std::uint8_t modelInherited_ = 0;
  std::uint8_t reExpandPending_ = 0;
  std::uint8_t childrenStale_ = 0;
  std::uint8_t reExpanding_ = 0;
  // 0 the saved name is the item's own, 1 resolved, 2 none saved. Set by readers of
  // the name under a shared hold of the attribute set, so atomic.
  std::atomic<std::uint8_t> savedNameState_{2};
  // 0 the actual object exists, 1 it does not, 2 not read yet.
  std::uint8_t actualExistsState_ = 2;
  // Set by a change under the attribute set's lock, read and cleared by a store under
  // the item's: the two locks differ, so the flag is atomic.
  std::atomic<std::uint8_t> attributesChanged_{0};
  CMObjectType objectType_;
  CMConfigItemAttributeSet attributes_;
  VersionNumber versionNumber_{0L};
  // Replaced only under the attribute lock held exclusively; read without it by
  // getResolvedAttribute (see objectmodel/resolved_cache.h).
  std::atomic<CMResolvedCache*> resolvedCache_{nullptr};
  // Null until first needed; see Occasional, Seldom and ChangeState.
  mutable std::atomic<Occasional*> occasional_{nullptr};
  std::atomic<Seldom*> seldom_{nullptr};
  std::unique_ptr<ChangeState> change_;
  CMTime timeLastModified_{0};
};

// A loaded configuration holds one item object for every stored item: what few items
// need lives in Occasional and Seldom, not here. An item class may add 8 bytes and still
// take the run-time allocator's 224-byte blocks.
static_assert(sizeof(CMConfigItem) <= 208);
