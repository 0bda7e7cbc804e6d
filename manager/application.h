#pragma once
// CMApplication: the contract between the framework and one managed product. The
// framework's own application ("QJ", id 0) is a plain CMApplication; a plug-in derives
// its own class and overrides what its product needs. The base makes no items and no
// remote requests, passes SQL templates through with the token names, and turns the
// framework's own attributes (application 0) into display texts and back.
// The configuration owns every application (also a plug-in's subclass) and deletes it
// through the virtual destructor. Nothing changes after registration, so every
// operation is safe from any thread.

#include <string>

#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "host/shared_library.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_Log;
class CMAttributeSet;
class CMAuditLogRecord;
class CMConfigHandle;
class CMConfigItem;
class CMConfigurationPorts;
class CMDefErrorSet;
class CMInstalledApplication;
class CMManagedSystemItem;
class CMRCActionRequest;
class CMRCActionSet;
class CMRCResourceUpdate;
class CMRCUpdateSet;
struct CMLogData;

class CMApplication : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 0x7FEE;
  static constexpr int kFrameworkId = 0;
  static constexpr const char* kFrameworkCode = "QJ";

  // One row of the framework attribute table: the value type says how the value is
  // shown (text and number as they are, time as a host timestamp, keyword through the
  // attribute's keyword list); the message id names the client's description text.
  enum ValueType { kText = 0, kNumber = 1, kTime = 2, kKeyword = 3 };
  struct AttributeRow {
    int number;
    ValueType type;
    int messageId;
    const char* description;
    const char* shortName;
  };

  // `productCode` is kept, not copied: it must outlive the application.
  CMApplication(int applicationId, const char* productCode);
  CMApplication(const CMApplication& other) = default;
  CMApplication& operator=(const CMApplication& other) = default;
  ~CMApplication() override = default;

  int getApplicationId() const { return applicationId_; }
  const char* getApplicationName() const { return productCode_; }
  int OK() const { return ok_; }
  const CMAffinity& getAffinity() const { return affinity_; }
  const CMInstalledApplication* getInstalledApp() const { return installedApp_; }
  // The library the application came from; kept so that it is never unloaded while the
  // application's code can still run.
  void saveDLLHandle(const zebhost::SharedLibrary& library) { library_ = library; }
  const zebhost::SharedLibrary& getDLLHandle() const { return library_; }

  // The framework attribute table in its order (126 rows), and the row of a number.
  static const AttributeRow* attributeTable(int& count);
  static const AttributeRow* findAttributeRow(int number);

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Same application id (applications are found by id through a probe).
  bool isEqual(const CMCollectable* other) const override;
  unsigned hash() const override { return static_cast<unsigned>(applicationId_); }

  virtual int getPackageNumber() const;
  virtual CMConfigItem* createNewItem(CMConfigurationPorts* configuration, CMConfigItem* parent,
                                      const CMObjectType& type, const CMResourceType& resourceType,
                                      const CMConfigHandle& handle, const char* attributeText,
                                      const CMConfigItem* basedOn, int keepNullHandle, int modelInherited);
  virtual CMRCResourceUpdate* createResourceUpdate(CMConfigurationPorts* configuration, int updateType,
                                                   const CMConfigHandle& handle, const CMResourceType& resourceType,
                                                   const CMConfigHandle& parentHandle,
                                                   const CMAttributeSet* attributes, const char* resourceName,
                                                   const char* qualifier);
  virtual CMRCUpdateSet* createUpdateSet(CMManagedSystemItem* system, CMDefErrorSet* errors,
                                         CMConfigurationPorts* configuration, const CMConfigHandle& handle,
                                         int updateSetType);
  virtual CMRCActionRequest* createActionRequest(CMConfigurationPorts* configuration, int action,
                                           const CMConfigHandle& handle, const CMResourceType& resourceType,
                                           const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                                           const char* resourceName, const char* qualifier);
  virtual CMRCActionSet* createActionSet(CMManagedSystemItem* system, CMDefErrorSet* errors,
                                          CMConfigurationPorts* configuration, const CMConfigHandle& handle);
  // The product version text; null for the framework.
  virtual const char* getVersionNumber() const;
  // 1 when the agent name ends with getAgentNameSuffix.
  virtual int isThisYourAgent(const char* agentName) const;
  virtual const char* getAgentNameSuffix() const;
  // Writes the application's own numbered message; the framework has none to write.
  virtual void SendLogMessage(CM_Log* log, int messageNumber, const char* const* inserts, int count) const;
  virtual void setInstalledApp(const CMInstalledApplication* item);
  // The template with each "&"-delimited token name replaced by its substitution value.
  virtual std::string transformSQL(const char* sqlTemplate) const;
  // Called on every application in each pass of the background check.
  virtual void backgroundProcessing();
  virtual void getSecurityName(std::string& out, const char* name, const CMObjectType& type,
                               const CMResourceType& resourceType, const CMConfigItem* item) const;
  // The display name and value of one of this application's attributes. Outputs and
  // message ids may be null; texts are cut to their size - 1 and terminated.
  virtual void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                                int* nameMessageId, int* valueMessageId, int shortName) const;
  // The attribute number of the first table row with that short name; 0 when none.
  // `out`, when given, is set to -1.
  virtual int getAttributeForName(const char* shortName, int* out, const CMObjectType& type) const;
  // A new application audit record of the row and details; owned by the caller.
  virtual CMAuditLogRecord* createAuditRecord(const CMLogData* row, const char* details) const;
  virtual int belongsInExport(const CMAttribute& attribute, int exportKind) const;
  virtual int belongsInExport(const CMConfigItem& item, int exportKind) const;
  // Command text of an attribute set and of a queue manager's set; a new string owned
  // by the caller.
  virtual std::string* CMAttributeSetToVZSC(const CMResourceType& resourceType, const char* text, long flags,
                                            const CMAttributeSet& attributes) const;
  virtual std::string* CMQmgrSetToVZSC(const char* text, const CMAttributeSet& attributes) const;
  virtual CMResourceType determineResourceTypeFromAttributes(const CMResourceType& resourceType,
                                                             const CMAttributeSet& attributes) const;
  // The stored form of an imported attribute: keyword texts of framework attributes
  // become their numbers. A word that the attribute's list does not know leaves the
  // value and sets rc to 6727 with the short name and the word as inserts.
  virtual CMAttribute translateImportedAttribute(const CMAttribute& attribute, const CMObjectType& type,
                                                 const CMResourceType& resourceType, CMReturnCode& rc,
                                                 CMSubstitutionText& text) const;
  // The display message id of items of the type (a framework code), 0 when none.
  virtual int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const;

 protected:
  // The value that replaces a token of an SQL template.
  virtual std::string getSubstitutionValueForSQL(const std::string& tokenName) const;
  // A plug-in whose items only some sessions may create declares the affinity those
  // sessions must include.
  void setAffinity(const CMAffinity& affinity) { affinity_ = affinity; }

 private:
  const char* productCode_;
  int ok_ = 1;
  int applicationId_;
  const CMInstalledApplication* installedApp_ = nullptr;
  CMAffinity affinity_;
  zebhost::SharedLibrary library_;
};
