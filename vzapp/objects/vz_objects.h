#pragma once
// The objects of a queue manager that carry no messages of their own: the namelist, the
// process definition, the storage class, the listener, the service, the authentication
// information and the coupling-facility structure. Each adds to the resource base
// (vz_resource.h) the middleware's own defaults beneath those of the queue manager's
// default object, whether its real object can exist at the queue manager's platform and
// capability level, which attributes the real object carries and takes, and its own
// validation checks, run by the base's validate.
// Ownership and locking as every resource: validation holds the object's lock shared and
// takes the queue manager's shared around the lookups that read its children. No data of
// their own; safe from several threads for different items.

#include <string>

#include "objectmodel/config_item.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/objects/vz_resource.h"

class CMVZNameList : public CMVZResource {
 public:
  explicit CMVZNameList(const CMVZResourceArgs& args);

  // VALRESPRP and VALNMQNAM take the queue manager's switch, AUTH the middleware's grant,
  // NLTYPE 0 where the level knows namelist types.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 0x841804 off the mainframe platform at a level without namelists (or none reported).
  unsigned canActualObjectExist() const override;
  // NLTYPE only on the mainframe platform at a known level with namelist types.
  int canExistInActual(int key) const override;
  // Never the name; NLTYPE only where it exists.
  int canBeSetInActual(int key) const override;
  // On the mainframe platform the real system pads each name of NAMES with blanks: a
  // view of discrepancies compares the names without their trailing blanks.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                   const CMAttribute* actual, int kind) override;
  // Carries the update to the object's queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }
  // At a level without namelists: refused off the mainframe platform (0x8419AD), and
  // each name of NAMES must be a queue of the queue manager (0x84199E, the first missing).
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;

  // Adds the list's names to `clusters`.
  void getContents(CMVZClusterSet& clusters) const { addNamelistContents(*this, clusters); }
};

class CMVZProcess : public CMVZResource {
 public:
  explicit CMVZProcess(const CMVZResourceArgs& args);

  // What the queue searches look for and where they leave the queue they found.
  struct QueueSearch {
    std::string processName;
    int applicationId = 0;
    CMConfigItem* found = nullptr;
  };
  // Callbacks of forEachResource: stop (1) at a local or model queue of the application
  // whose PROCESS is exactly the process name; the triggered form also needs TRIGGER on.
  static int findQueueReferencingProcess(CMConfigItem* item, void* search);
  static int findQueueReferencingTriggeredProcess(CMConfigItem* item, void* search);

  // An APPLTYPE that depends on the platform (65535) reaches no caller as such: it reads
  // as the platform's application type, 0 where there is none.
  void getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms,
                             CMAttributeKey key) const override;
  // VALRESPRP and VALPRQREF take the queue manager's switch, AUTH the middleware's
  // grant, APPLTYPE the platform's application type (65535 where the table has none).
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // The rule book's check, but APPLTYPE 65535 (the platform's own type, written DEF)
  // passes: a new process on a platform without a default type is no fault.
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  // 0x841810 at a known level without processes.
  unsigned canActualObjectExist() const override;
  // Never the name.
  int canBeSetInActual(int key) const override;
  // Carries the update to the object's queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }
  // A level without processes (0x8419E7); when others are validated too (severity 0),
  // a process no local or model queue names (0x84199C) or none of those triggers
  // (0x84199D).
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};

class CMVZStorageClass : public CMVZResource {
 public:
  explicit CMVZStorageClass(const CMVZResourceArgs& args);

  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 0x841805 off the mainframe platform, or at a known level without storage classes.
  unsigned canActualObjectExist() const override;
  // XCFMNAME and XCFGNAME only at a known level with bit 0x01.
  int canExistInActual(int key) const override;
  // Never the name.
  int canBeSetInActual(int key) const override;
  // Carries the update to the object's queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }
  // 0x8419E4 where canActualObjectExist refuses the real object: validation and the
  // real system agree on the level.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};

class CMVZListener : public CMVZResource {
 public:
  explicit CMVZListener(const CMVZResourceArgs& args);

  // TRPTYPE TCP, CONTROL QMGR, the transport settings 0.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 0x84184E at a level without listeners or none reported.
  unsigned canActualObjectExist() const override;
  // The transport settings by the listener's own TRPTYPE (resolved or default) and the
  // platform.
  int canExistInActual(int key) const override;
  // A create or replace of the real listener (kinds 2, 10) always carries TRPTYPE, so
  // the real system never takes its own default transport for an unchanged one.
  void preUpdate(int kind, CMAttributeSet& attributes) override;
  // 0x8418AA at a level without listeners.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};

class CMVZService : public CMVZResource {
 public:
  explicit CMVZService(const CMVZResourceArgs& args);

  // SERVTYPE 0, CONTROL QMGR.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 0x841850 at a level without services or none reported.
  unsigned canActualObjectExist() const override;
  // As the listener's.
  void preUpdate(int kind, CMAttributeSet& attributes) override;
  // 0x8418A9 at a level without services.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};

class CMVZAuthInfo : public CMVZResource {
 public:
  explicit CMVZAuthInfo(const CMVZResourceArgs& args);

  // AUTHTYPE CRLLDAP, CONNAME one blank.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // Any difference counts, but the real system never tells LDAPPWD: its 32 asterisks
  // are no difference when the definition is read or viewed (kinds 1, 3, 9), and an
  // empty defined password changes nothing when the real object is updated (2, 10).
  // The trace shows both values masked.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                   const CMAttribute* actual, int kind) override;
  // Carries the update to the object's queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }
  // A level without authentication information (0x84194E); no CONNAME (0x84193F).
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};

class CMVZCFStruct : public CMVZResource {
 public:
  explicit CMVZCFStruct(const CMVZResourceArgs& args);

  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 0x84194D off the mainframe platform or at a level without queue-sharing groups.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set,
                      CMDefError::_Severity severity) override;
};
