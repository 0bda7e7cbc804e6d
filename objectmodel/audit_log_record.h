#pragma once
// Audit records: what was done to which item, by whom and when.
//
// CMAuditLogRecord: the plain record, itself an item of object type 39 without parent
// or prototype, never stored in the configuration database, never locked. It describes
// the item concerned as it was when the record was built (handle, name, configured
// system, types, application code) and the acting user.
// CMSettingsChangeAuditLogRecord: adds copies of the values before and after a change of
// settings (details 167 "AULORIG" and 168 "AULNEW").
// CMCopiedObjectAuditLogRecord: adds the names of the new parent and of the copied
// item's parent and configured system (details 171, 169, 170).
// CMApplicationSpecificAuditLogRecord: adds the id of the application whose record it is
// (detail 172 "AULAPPLID"); applications derive their own records from it.
// Every kind is also rebuilt from a row of the audit file and its details text.
// Records are built and read on one thread; a work unit keeps its own clones until it
// commits.

#include <cstdint>
#include <string>

#include "objectmodel/audit_row.h"
#include "foundation/time.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

class CMAuditLogRecord : public CMConfigItem {
 public:
  enum _LogType : std::int32_t {
    kNoAuditRecord = 0,
    kAttributesChanged = 1,
    kCopied = 2,
    kCallerAction3 = 3,
    kCallerAction4 = 4,
    kActualUpdatedFromDefined = 5,
    kCopyByReplication = 6,
    kMove = 7,
    kActualDeleted = 8,
    kDeletedByScheduledUpdate = 9,
    kActualCreated = 10,
    kPrototypeReferenceCreated = 11,
    kDefinedUpdatedFromActual = 12,
    kManagedSystemDiscovered = 13,
    kScheduledTargetsSet = 14,
    kStoppedUsingPrototype = 15,
    kAccessRefused = 16,
    kCopyWithPrototypeReferences = 17,
    kGeneratedObjectUpdated = 18,
    kGeneratedObjectDeleted = 19,
    kGeneratedObjectAttributesChanged = 20,
    kApplicationRecord = 21,
    kRevertedToBase = 22,
  };

  // Object type 39, null handle, now, empty texts, types 0.
  CMAuditLogRecord();
  // The record about `item`: its handle, name, configured system, types and application
  // code, the active session's user, now.
  CMAuditLogRecord(_LogType type, const CMConfigItem* item);
  // The record about an item that no longer exists: own handle, time and user as above,
  // the rest as given (application code cut to 3 characters), a null object handle.
  CMAuditLogRecord(_LogType type, const char* applCode, const std::string& objName, const std::string& configSysName,
                   const CMObjectType& objType, const CMResourceType& resourceType);
  // The record a row of the audit file describes (its details aside).
  explicit CMAuditLogRecord(const CMLogData& row);
  CMAuditLogRecord(const CMAuditLogRecord& other);
  CMAuditLogRecord& operator=(const CMAuditLogRecord& other);
  ~CMAuditLogRecord() override;

  const CMTime& getTime() const { return time_; }
  const char* getApplName() const { return applName_.c_str(); }
  _LogType getAction() const { return action_; }
  const CMConfigHandle& getObjHandle() const { return objHandle_; }
  const char* getObjName() const { return objName_.c_str(); }
  const char* getConfigSysName() const { return configSysName_.c_str(); }
  const CMObjectType& getTargetObjType() const { return targetObjType_; }
  const CMResourceType& getTargetResourceType() const { return targetResourceType_; }
  const char* getUserId() const { return userId_.c_str(); }
  // The code clients are shown for the log type; 0 for a type without one.
  unsigned getExternalAction() const;

  unsigned hash() const override;
  int lockRequired() const override { return 0; }
  int expandChildrenWhenCreated() const override { return 0; }
  int isLeaf() const override { return 1; }
  // Records go to the audit log, never to the configuration database.
  int updateDataBase(int) override { return 1; }
  int shouldBeAudited() const override { return 0; }
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

  // Adds the kind's detail attributes to `details`; 0. The plain record has none.
  virtual unsigned getDetailAttributes(CMAttributeSet& details) const;
  virtual int matchesFilter(const CMAttributeSet&) const { return 1; }
  // A copy of the same kind; the caller owns it.
  virtual CMAuditLogRecord* clone() const;

 private:
  CMTime time_;
  std::string applName_;
  _LogType action_ = kNoAuditRecord;
  CMConfigHandle objHandle_;
  std::string objName_;
  std::string configSysName_;
  CMObjectType targetObjType_;
  CMResourceType targetResourceType_;
  std::string userId_;
};

class CMSettingsChangeAuditLogRecord : public CMAuditLogRecord {
 public:
  // Null sets count as empty.
  CMSettingsChangeAuditLogRecord(_LogType type, const CMConfigItem* item, const CMAttributeSet* oldValues,
                                 const CMAttributeSet* newValues);
  // From a row and its details text: the sets of details 167 and 168, empty when absent.
  CMSettingsChangeAuditLogRecord(const CMLogData& row, const char* details);
  CMSettingsChangeAuditLogRecord(const CMSettingsChangeAuditLogRecord& other);
  CMSettingsChangeAuditLogRecord& operator=(const CMSettingsChangeAuditLogRecord& other);
  ~CMSettingsChangeAuditLogRecord() override;

  // Replace the content of `out` by the values before or after the change.
  void getOrigAttributes(CMAttributeSet& out) const { out = originalAttributes_; }
  void getNewAttributes(CMAttributeSet& out) const { out = newAttributes_; }

  unsigned getDetailAttributes(CMAttributeSet& details) const override;
  CMAuditLogRecord* clone() const override;

 private:
  CMAttributeSet originalAttributes_;
  CMAttributeSet newAttributes_;
};

class CMCopiedObjectAuditLogRecord : public CMAuditLogRecord {
 public:
  // Names read from the items: the new item's parent, the source's parent and managed
  // system (empty when missing).
  CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem, const CMConfigItem* source);
  CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem, const std::string& newParentName,
                               const std::string& sourceParentName, const std::string& sourceSystemName);
  // From a row and its details text: details 171, 169 and 170, empty when absent.
  CMCopiedObjectAuditLogRecord(const CMLogData& row, const char* details);
  CMCopiedObjectAuditLogRecord(const CMCopiedObjectAuditLogRecord& other);
  CMCopiedObjectAuditLogRecord& operator=(const CMCopiedObjectAuditLogRecord& other);
  ~CMCopiedObjectAuditLogRecord() override;

  const char* getNewParent() const { return newParent_.c_str(); }
  const char* getOrigParent() const { return origParent_.c_str(); }
  const char* getOrigConfigSys() const { return origConfigSys_.c_str(); }

  unsigned getDetailAttributes(CMAttributeSet& details) const override;
  CMAuditLogRecord* clone() const override;

 private:
  std::string newParent_;
  std::string origParent_;
  std::string origConfigSys_;
};

class CMApplicationSpecificAuditLogRecord : public CMAuditLogRecord {
 public:
  CMApplicationSpecificAuditLogRecord() = default;
  CMApplicationSpecificAuditLogRecord(_LogType type, const CMConfigItem* item, int applicationId);
  // From a row and its details text: the id of detail 172, 0 when absent.
  CMApplicationSpecificAuditLogRecord(const CMLogData& row, const char* details);
  CMApplicationSpecificAuditLogRecord(const CMApplicationSpecificAuditLogRecord& other);
  CMApplicationSpecificAuditLogRecord& operator=(const CMApplicationSpecificAuditLogRecord& other);
  ~CMApplicationSpecificAuditLogRecord() override;

  // An application's own record adds its details after these.
  unsigned getDetailAttributes(CMAttributeSet& details) const override;
  CMAuditLogRecord* clone() const override;
  virtual int getApplid() const { return applicationId_; }

 private:
  int applicationId_ = 0;
};
