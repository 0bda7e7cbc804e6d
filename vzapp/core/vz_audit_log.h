#pragma once
// CMVZAuditLog: the queue-manager application's plain-text audit file. For every change
// of a resource in a real queue manager that it is told of it writes one line with the
// command text of the change, as
//   COMMAND=<CHANGE RESOURCE> CONFIG_SYSTEM_NAME=<QM1> RESOURCE_NAME=<PAY.IN>
//   ATTRIBUTES=<ALTER QLOCAL ('PAY.IN') ...>
// on one line. The command text comes from the application's command writer, which quotes
// every value and refuses a control character, so no stored value can start a line of its
// own; the secrets' values (PASSWORD, LDAPPWD) are written as the application's mask.
// The file is named by the setting VOR_VZ_LOG_NAME, else RVORVZLG in the data folder; it
// is shared with every other plain-text audit file of the process (CM_AuditLog). Lines
// have no length limit. Safe from several threads: one translator, used under the log's
// own mutex.

#include <mutex>
#include <string>

#include "database/plain_audit_file.h"
#include "vzapp/core/vz_translate.h"

class CMConfigItem;

class CMVZAuditLog : public CM_AuditLog {
 public:
  static constexpr const char* kDefaultName = "RVORVZLG";
  static constexpr const char* kSettingName = "VOR_VZ_LOG_NAME";

  CMVZAuditLog();
  ~CMVZAuditLog() override;

  // Writes the line of the update: kind 0 a change, 1 a deletion, 2 a creation of the
  // resource of `resourceType` named `resourceName` in the configured system
  // `systemName`; `attributes` keyed by application (their numbers are used). The object
  // type plays no part. A file that could not be opened leaves the log silent.
  void AuditLogUpdate(AuditUpdateType type, const char* systemName, const char* resourceName,
                      const CMObjectType& objectType, const CMResourceType& resourceType,
                      const CMAttributeSet& attributes) override;

  // The message of that line (what follows the time stamp, blank runs not yet shrunk).
  std::string lineFor(AuditUpdateType type, const char* systemName, const char* resourceName,
                      const CMResourceType& resourceType, const CMAttributeSet& attributes);

  // Tells the current application's log (when it has one) of an update of the resource
  // item in its real queue manager: its own application's attributes of `attributes`.
  static void auditResourceUpdate(AuditUpdateType type, const CMConfigItem& resource,
                                  const CMAttributeSet& attributes);

 private:
  std::mutex mutex_;  // guards translate_
  CMVZTranslate translate_;
};
