#pragma once
// CMVZResource: the base of every object below a queue manager (queues, channels,
// processes, namelists, storage classes, authentication information, coupling-facility
// structures, listeners, services); the classes of those objects are in vz_queue.h,
// vz_objects.h and the channels' headers.
// Each class answers the constants of its row of the class table (CMVZItemConstants);
// a queue's or channel's kind (TYPE or CHLTYPE) is set by its constructor, so every item
// carries it among its own attributes from the start.
// Ownership and locking as every resource (CMConfigResource); the constants are shared
// constant data. Safe from several threads for different items.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objectmodel/config_resource.h"
#include "objectmodel/def_error.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_item_constants.h"

// What the factory passes every resource constructor.
struct CMVZResourceArgs {
  const CMConfigHandle& handle;
  CMConfigItem* parent;
  const CMConfigItem* prototype;
  const char* attributeText;
  CMConfigurationPorts* configuration;
  int applicationId;
  int actual;
  int modelInherited;
};

class CMQueueManager;

// The defaults the objects of one type share: a copy of their default object's resolved
// attributes, with an index that finds a key in a few steps (a property scan asks for
// every possible key of every object). Never changed once made; shared by its holders.
class CMVZDefaultSet {
 public:
  explicit CMVZDefaultSet(std::unique_ptr<CMAttributeSet> attributes);
  CMVZDefaultSet(const CMVZDefaultSet&) = delete;
  CMVZDefaultSet& operator=(const CMVZDefaultSet&) = delete;

  const CMAttribute* find(const CMAttributeKey& key) const;

 private:
  struct Slot {
    std::int32_t key = 0;  // 0: empty (no attribute has the key 0)
    const CMAttribute* attribute = nullptr;
  };
  std::uint32_t slotOf(std::int32_t key) const {
    return (static_cast<std::uint32_t>(key) * 0x9E3779B1u) >> shift_;
  }

  std::unique_ptr<CMAttributeSet> attributes_;
  std::vector<Slot> slots_;  // open addressing, a power of two at least twice the count
  int shift_ = 31;
};

class CMVZResource : public CMConfigResource, public CMVZAttributes {
 public:
  // QSGDISP values (queue-sharing-group disposition); an object without one is QMGR.
  enum QSGDisposition : int { kQMgr = 1, kGroup = 2, kCopy = 3, kShared = 4, kPrivate = 5 };

  CMVZResource(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
  ~CMVZResource() override;

  CMResourceType getResourceType() const override;
  // The command keyword of the object's type; "" for the base.
  virtual const char* getObjectKeyword() const;
  // The name of the queue manager's default object of the type; null when it has none.
  virtual const char* getDefaultObjectName() const;
  void nameNewObject() override;
  CMAttributeKey getNameAttributeKey() const override;
  int maximumNameSize() const override;
  int canBeQSGDISP() const override;
  // LDAPPWD and PASSWORD of the application are secrets.
  bool holdsSecret(const CMAttributeKey& key) const override;
  // The framework keys of the class, then its list (CMVZAttributes); a queue or channel
  // of no known kind answers the framework's.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // ---- Defaults from the queue manager's default object of the type ----
  // The default-object cache: one copy of the default object's resolved attributes,
  // loaded by the first holder (a build with `load`) and shared until the last holder
  // gives it back. A build without `load` only joins a cache already held. 1 when the
  // caller now holds it; only then does it call deleteDefaultAttributes, once. The
  // lookup runs under the cache's mutex, so first readers at once make one lookup.
  int buildDefaultAttributes(int load) override;
  void deleteDefaultAttributes() override;
  // From the cache while someone holds it (VZCAPLVL the level, CLUSDISP and QSGDISP 1
  // when the default object has none); untouched when nobody holds it.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // Every possible attribute's default, inside a hold of its own.
  void getDefaultAttributes(CMAttributeSet& attributes) const override;
  // 1 for the queue manager's own default objects ("SYSTEM.DEF..."), whose attributes
  // then stay in storage.
  virtual int isDefaultResource() const;
  int freeAttributeStorage(const CMTime& now, int idleSeconds) override;

  // ---- Computed attributes and the attributes of the actual object ----
  // MGSYSPLAT (none on an unknown platform) and VZCAPLVL come from the queue manager.
  int getUnresolvedAttribute(CMUnresolvedAttribute& out, const CMAttributeKey& key) const override;
  int canBeSetInDefined(const CMAttributeKey& key) const override;
  int isInvisible(const CMAttributeKey& key) const override;
  CMAttributeKey getAuthAttributeKey() const override;
  // Whether the real object has the attribute and takes a change of it, by the number
  // whatever its application, the platform and the level.
  int canExistInActual(int key) const override;
  int canBeSetInActual(int key) const override;
  int existsInActualOnly(const CMAttributeKey& key) const override;
  // The first call of a series adds the object's monitoring values to the actual twin
  // (keeping what the agent reported); "no monitoring data" is no error.
  unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                              CMSubstitutionText* text) override;
  // Adds the object's monitoring values; 0x841839 when none are available. None here.
  virtual unsigned getVZMonitorAttributes(CMAttributeSet& attributes);
  int isResourceMissing(int completionCode, int reason) override;
  CMDefError* getRCMDefError(const RCMStatus& status) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;

  // ---- Changes ----
  // A client's rename onto a name used in the object's name space is refused
  // (0x4217EE); QSGDISP and a queue's CFSTRUCT no longer change once the real object
  // exists or a prototype gave them (0x841A19, 0x841A1A). Nothing is set then.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  // The framework's change without this class's checks.
  unsigned setAttributeDirect(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  // A product-defined object moves only below a product-defined item (0x841825).
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  // A change or creation of the real object queued for its queue manager is also
  // written to the application's plain-text audit file: the changes, or for a creation
  // the object's own attributes.
  int updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set, CMAuditLogRecord* audit) override;
  int createActual(CMRCUpdateSet& set, int flag) override;
  // The take action of the object through its queue manager's monitoring node; a
  // request that is no function of this application goes to the framework's functions.
  unsigned executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors) override;

  // ---- Validation ----
  // The rule book for each value (when VALRESPRP is on), the framework's checks, then
  // CLUSTER with CLUSNL (0x8419FB) and a CLUSNL naming no namelist (0x8419FC).
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  // A class's own checks on the set validated, inside validate's lock and before the
  // validated flag is set; none here.
  virtual void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity);

  // ---- Name spaces and duplicates ----
  // One resource type is one name space, but a GROUP object and its COPY objects may
  // share a name.
  virtual int isSameNameSpace(const CMConfigItem& other) const;
  // QSGDISP resolved or default; QMGR when there is none.
  virtual int getQSGDisp() const;
  int getAppResType() const override { return getQSGDisp(); }
  // A duplicate: same name space and name, and the same disposition or QMGR with SHARED.
  int isDuplicateObject(const CMConfigItem& other, const char* name) const override;
  const CMConfigItem* returnObjectMatching(const std::string& name, const CMObjectType& type,
                                           const CMResourceType& resourceType,
                                           const CMConfigItem* other) const override;
  // The disposition's text where queue-sharing groups exist, which tells actual objects
  // of one name apart; else empty.
  std::string obtainActualQualifier() const override;
  // A difference of AUTH counts unless the principal the real system adds by itself is
  // all that differs, or the object is the queue manager's authority data queue.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined, const CMAttribute* actual,
                                   int kind) override;

  // Adds the object's clusters (CLUSTER and the names of the CLUSNL namelist) to the set;
  // a null set of attributes means the object's resolved attributes or defaults.
  void getClustersAssociatedWith(CMVZClusterSet& clusters, const CMAttributeSet* attributes) const;

  // ---- Queue-sharing-group copies (vz_qsg_copies.cpp) ----
  // A GROUP or SHARED object on the mainframe platform exists on every queue manager of
  // its queue-sharing group: after its actual object was updated (kinds 2, 10) or deleted
  // (kind 6), the definitions on the other queue managers of the group (its twin of the
  // same disposition and, for GROUP, the COPY) and the COPY on its own queue manager are
  // rebuilt from its own attributes, or deleted. Runs on the update's thread; each
  // twin's lock is held exclusively while it is replaced. 0 when nothing was to be done
  // or could be done, else 1; failures are definition errors of this object in `errors`.
  // `attributes` is not read.
  int processQSGResource(CMAttributeSet& attributes, int kind, CMDefErrorSet& errors);
  // Makes this object's twin below `queueManager` follow it: `existing` (the twin found
  // there, or null) is deleted, and unless the update deleted the actual object, a new
  // twin is made in the queue manager's default group with the old twin's handle (a new
  // one when there was none), this object's own attributes, and QSGDISP COPY when
  // `markCopy`. A twin whose deletion failed (0x421816) is kept and not made again, so
  // no two items ever share a handle; a twin that cannot be made is 0x421817. 0 only
  // without a configuration.
  int updateQSGResource(CMConfigItem* existing, CMConfigItem* queueManager, int kind, CMDefErrorSet& errors,
                        int markCopy);
  // The twins of `name` below the queue manager: among the descendants of that name in
  // this object's own name space, the last with QSGDISP GROUP or SHARED is `group`, the
  // last with COPY is `copy`; each left as it was when there is none. Answers 1.
  int findCopyAndGroup(const char* name, CMConfigItem* queueManager, CMConfigItem*& group, CMConfigItem*& copy);
  // Appends every descendant of `item` named `name` to `found`, depth first in the
  // order of the children; answers the number of entries in `found`.
  static int findNamedResources(const char* name, CMConfigItem* item, std::vector<CMConfigItem*>& found);

 protected:
  // The postUpdate of the classes whose objects can carry a queue-sharing-group
  // disposition: kinds 2, 6 and 10 go to processQSGResource; answers 1 for every kind.
  int postUpdateWithQSGCopies(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors);
  // The item's queue manager; null when it has none.
  CMQueueManager* queueManager() const;
  // The key of one of the application's attributes.
  static CMAttributeKey applicationKey(short number);

 private:
  // buildDefaultAttributes for const readers: the cache is a copy kept for reading.
  // The set held; null when the caller holds nothing.
  const CMVZDefaultSet* holdDefaults(bool load) const;
  void releaseDefaults() const;
  // The object's resolved attributes as one shared copy, made again once anything that
  // can change them has changed: the defaults that the objects of its type share.
  std::shared_ptr<const CMVZDefaultSet> resolvedSnapshot() const;
  // QSGDISP or CFSTRUCT that can no longer change: the refusal's code, else 0.
  unsigned frozenDisposition(const CMAttribute& attribute, CMSubstitutionText* text) const;

  const CMVZItemConstants& constants_;
  // The default-object cache. A reader joins a held cache by raising the count from
  // above 0 without the mutex; the mutex guards the load and the last release, so a
  // first holder, the one that frees and a new load never overlap.
  mutable std::mutex defaultMutex_;
  mutable std::shared_ptr<const CMVZDefaultSet> defaultAttributes_;  // guarded by defaultMutex_
  mutable std::atomic<const CMVZDefaultSet*> heldDefaults_{nullptr};  // the set while held
  // The set the last load found and the change generation it was found at: while
  // nothing has changed since, the next load takes it again without a lookup.
  mutable std::weak_ptr<const CMVZDefaultSet> lastDefaults_;  // guarded by defaultMutex_
  mutable std::uint64_t lastGeneration_ = 0;                   // guarded by defaultMutex_
  mutable std::atomic<int> defaultUseCount_{0};
  // Changed, to a value never used before, whenever the cache is loaded or freed: a
  // thread that loaded it reads it again without a shared write while this is unchanged.
  mutable std::atomic<std::uint64_t> defaultEpoch_{0};
  // The shared copy of this object's resolved attributes, made on first need (only the
  // queue manager's default objects are asked for one).
  struct Snapshot {
    std::mutex mutex;
    std::shared_ptr<const CMVZDefaultSet> attributes;  // guarded by mutex
    std::uint64_t generation = 0;                      // the change generation it was made at
  };
  mutable std::atomic<Snapshot*> snapshot_{nullptr};
};
