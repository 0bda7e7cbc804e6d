#pragma once
// CMVZApplication: the application object of the queue-manager application (id 1, code
// "VZ"), made by the plug-in's entry DefineApplication when the framework's version lies
// in the window this plug-in supports. It is the only factory of the plug-in's items and
// answers the framework's application operations for them: agent table names for the
// SQL tokens, the application's nine log messages, security names, display-text ids, the
// export filter of items, the refinement of the generic queue and channel types, and the
// command text of its objects through the command vocabulary.
// The configuration owns it and deletes it through the virtual destructor. Everything
// is fixed by the constructor, so every operation is safe from any thread. The
// process-wide pointer `currentApplication` is written only by the constructor and the
// destructor, which run while no request runs.

#include <memory>
#include <string>

#include "manager/application.h"

class CMApplicationHost;
class CMVZAuditLog;

class CMVZApplication : public CMApplication {
 public:
  // The framework versions this plug-in runs on, compared as byte strings.
  static constexpr const char* kLowestFrameworkVersion = "03.00.00";
  static constexpr const char* kHighestFrameworkVersion = "03.99.99";
  static constexpr const char* kVersion = "03.70.00";
  static constexpr const char* kDefaultAgentTimeout = "600";

  explicit CMVZApplication(CMApplicationHost* configuration);
  ~CMVZApplication() override;
  CMVZApplication(const CMVZApplication&) = delete;
  CMVZApplication& operator=(const CMVZApplication&) = delete;

  // The configuration of the current application object; null when there is none.
  static CMApplicationHost* getCurrentConfiguration();
  // The current application object; null when there is none.
  static const CMVZApplication* current() { return currentApplication; }
  // The first value, as a number, of the attribute `key` of the attribute text; 0 for a
  // null text or an absent attribute.
  static long getSpecificResourceType(const char* attributeText, const CMAttributeKey& key);

  // The agent time-out text that replaces the token TIMEOUT.
  const std::string& agentTimeout() const { return agentTimeout_; }
  // 1 when the framework's session user id is to be used at the agent.
  int useHVWUserIdAtHVA() const { return useHVWUserIdAtHVA_; }

  CMConfigItem* createNewItem(CMConfigurationPorts* configuration, CMConfigItem* parent, const CMObjectType& type,
                              const CMResourceType& resourceType, const CMConfigHandle& handle,
                              const char* attributeText, const CMConfigItem* basedOn, int actual,
                              int modelInherited) override;
  const char* getVersionNumber() const override { return kVersion; }
  const char* getAgentNameSuffix() const override { return "::RCACFG"; }
  // Message `key` of the application's table with the inserts in the order of its
  // conversions, written as a bare line; an unknown key writes nothing.
  void SendLogMessage(CM_Log* log, int key, const char* const* inserts, int count) const override;
  void getSecurityName(std::string& out, const char* name, const CMObjectType& type,
                       const CMResourceType& resourceType, const CMConfigItem* parent) const override;
  // The attribute number of a command keyword, and the resource type it names for an
  // item of `type`, as the command vocabulary gives them.
  int getAttributeForName(const char* shortName, int* out, const CMObjectType& type) const override;
  // Attributes of this application by the rule book's partial-export rule, all others
  // by the framework's.
  int belongsInExport(const CMAttribute& attribute, int exportKind) const override;
  int belongsInExport(const CMConfigItem& item, int exportKind) const override;
  // Attributes of this application in the rule book's words (the table's name and value
  // or the command keyword and value text); all others as the framework shows them.
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        int* nameMessageId, int* valueMessageId, int shortName) const override;
  CMResourceType determineResourceTypeFromAttributes(const CMResourceType& resourceType,
                                                     const CMAttributeSet& attributes) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  // The command of update kind `updateKind` for the object `name` of `resourceType` from
  // `attributes` (keyed by bare numbers), and the queue manager's comment block; each a
  // new string the caller deletes. A name or value that the command cannot carry leaves
  // the text empty and is traced.
  std::string* CMAttributeSetToVZSC(const CMResourceType& resourceType, const char* name, long updateKind,
                                    const CMAttributeSet& attributes) const override;
  std::string* CMQmgrSetToVZSC(const char* name, const CMAttributeSet& attributes) const override;
  // The stored form of an imported attribute of this application, its value word read
  // as the number it stands for; other applications' attributes go to the framework.
  // A value that cannot be read sets rc to the unreadable-value code with the keyword
  // and the value as inserts, and answers an empty attribute.
  CMAttribute translateImportedAttribute(const CMAttribute& attribute, const CMObjectType& type,
                                         const CMResourceType& resourceType, CMReturnCode& rc,
                                         CMSubstitutionText& text) const override;

  // The application's own record read back from the framework's audit log.
  CMAuditLogRecord* createAuditRecord(const CMLogData* row, const char* details) const override;
  // The plain-text audit file the application writes its changes to; null while it has
  // none. The plug-in entry gives it one when the framework loads the plug-in; set
  // before any request runs.
  void setAuditLog(std::unique_ptr<CMVZAuditLog> log);
  CMVZAuditLog* auditLog() const { return auditLog_.get(); }

  // The text of log message `key`, null when the table has none.
  static const char* logMessageText(int key);
  // The text with each printf conversion replaced by the next insert ("" when none is
  // left) and "%%" by "%", of any length.
  static std::string fillInserts(const char* text, const char* const* inserts, int count);

 protected:
  std::string getSubstitutionValueForSQL(const std::string& tokenName) const override;

 private:
  void readSettings();

  CMApplicationHost* configuration_;
  std::string agentTimeout_;
  int useHVWUserIdAtHVA_ = 0;
  std::unique_ptr<CMVZAuditLog> auditLog_;

  static CMVZApplication* currentApplication;
};
