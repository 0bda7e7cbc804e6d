#pragma once
// CMVZQueue: the base of the four queue kinds of a queue manager (local, alias, remote,
// model), and the queue of a kind the factory does not know. All four share one name
// space; each kind's constructor presets TYPE, which never changes afterwards (a change
// of kind is a delete and a new definition). The base holds what the kinds share: which
// attributes a real queue carries and takes, fixed defaults beneath those of the queue
// manager's default object, and the common validation; each kind adds its own checks.
// Ownership and locking as every resource: validation holds the queue's lock shared and
// takes the queue manager's, and a found queue's, shared around the lookups that read
// them. No data of its own; safe from several threads for different items.

#include <string>

#include "objectmodel/config_item.h"
#include "vzapp/objects/vz_resource.h"

class CMVZQueue : public CMVZResource {
 public:
  explicit CMVZQueue(const CMVZResourceArgs& args);

  // ---- The kind ----
  // TYPE is refused alone or in a set of changes: the object is then replaced, not altered.
  int canAlter(const CMAttribute& attribute) const override;
  int canAlter(const CMAttributeSet& attributes) const override;
  // 1 when the own attributes are none or only the preset TYPE.
  int attributesAreNull() const override;
  // A revert to the prototype keeps TYPE.
  int isAttributeRevertable(const CMAttribute& attribute) override;
  // TYPE goes with every update of the real queue, so the agent addresses the right kind.
  void getRCAUpdateIdentifierAttributes(CMAttributeSet& attributes) override;

  // ---- One name space for the four kinds ----
  // Local, remote, alias and model queues, in this order, of the item's application.
  int getNumDupResourceTypes() const override;
  void getDupResourceTypes(CMResourceType* types, int count) const override;
  static int staticGetNumDupResourceTypes();
  static void staticGetDupResourceTypes(int applicationId, CMResourceType* types, int count);
  // Any queue of the four kinds, but a GROUP and a COPY object may share a name.
  int isSameNameSpace(const CMConfigItem& other) const override;

  // ---- The real queue ----
  // By attribute number, platform, capability level and kind.
  int canExistInActual(int key) const override;
  // Never TYPE or the name; DEFTYPE only of a model queue; STGCLASS only on the mainframe
  // platform and only with a real value.
  int canBeSetInActual(int key) const override;
  // A different page set is no discrepancy to view; it still takes part in updates.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined, const CMAttribute* actual,
                                   int kind) override;

  // The queue manager's default object first; where it gives nothing, the middleware's
  // own defaults by platform and level.
  void getDefaultAttribute(CMAttribute& attribute) const override;

  // Carries an update or deletion of the real queue to its queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override;

  // After the resource base's checks, the queue rules: depth thresholds, MAXMSGL against
  // the queue manager's, triggering (process, channel, initiation queue), storage class;
  // then the kind's own checks.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;

 protected:
  // A queue of a known kind: TYPE preset to `kind`.
  CMVZQueue(const CMVZResourceArgs& args, const CMVZItemConstants& constants, int kind);

  // The kind's own checks on the set validated, inside validate's lock; none here.
  virtual void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity);
  // Adds a definition error of the item naming `named` (none when null) with up to one
  // insert.
  void addError(CMDefErrorSet& errors, unsigned code, const CMAttribute* named, const char* insert = nullptr,
                CMDefError::_Severity severity = CMDefError::kSeverityDefault) const;

 private:
  void validateQueue(CMDefErrorSet& errors, const CMAttributeSet& set);
  void validateTriggering(CMDefErrorSet& errors, const CMAttributeSet& set);
};

class CMVZLocalQueue : public CMVZQueue {
 public:
  explicit CMVZLocalQueue(const CMVZResourceArgs& args);

  // What findSenderChannel looks for and where it leaves the channel it found.
  struct SenderSearch {
    std::string queueName;
    CMConfigItem* found = nullptr;
    int applicationId = 0;
  };
  // A callback of forEachResource: stops (1) at a sender or server channel of the
  // application whose XMITQ is the queue name.
  static int findSenderChannel(CMConfigItem* item, void* search);

  // The resource base's answer, or a permanent dynamic queue (DEFTYPE PERMDYN).
  int isDynamic() override;
  // The queue's row of the host's queue monitoring table (RLV.QMQUEUES, request 998) as
  // attributes 3572-3582 and the monitoring status 3571; without a monitoring node the
  // status 2 alone, and no error.
  unsigned getVZMonitorAttributes(CMAttributeSet& attributes) override;

 protected:
  // A transmission queue needs a sender or server channel unless it is the queue
  // manager's default one (a check of other items: severity 0 only), and belongs to no
  // cluster; a shared queue needs a structure, a short enough MAXMSGL and no MSGTOKEN
  // index.
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};

class CMVZAliasQueue : public CMVZQueue {
 public:
  explicit CMVZAliasQueue(const CMVZResourceArgs& args);

  // Appends a new CMConfigHandle (the caller's) of each queue manager on which a cluster
  // queue of that name resides, in the managed clusters the signatures name.
  static void getClusteredQMGRSHandles(const char* name, const CMCollection& clusters, CMCollection& handles);

 protected:
  // TARGQ names a local or remote queue of the queue manager, or one of another member of
  // a cluster it belongs to, where a cluster queue of that name resides.
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};

class CMVZRemoteQueue : public CMVZQueue {
 public:
  explicit CMVZRemoteQueue(const CMVZResourceArgs& args);

 protected:
  // RQMNAME is given, and XMITQ, or else a queue named like RQMNAME, is a transmission
  // queue of the queue manager (none needed for an alias of the queue manager itself).
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};

class CMVZModelQueue : public CMVZQueue {
 public:
  explicit CMVZModelQueue(const CMVZResourceArgs& args);
};
