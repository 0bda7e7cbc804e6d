#pragma once
// CMQueueManager: the managed system of the queue-manager application, one per queue
// manager; CMQueueManagerModel: its prototype. Both answer their row of the class
// table (resource type 4096, the name attribute QMNAME and the new names); a queue
// manager keeps no use count. Ownership and locking as every managed system and
// managed-system prototype. Safe from several threads for different items.
// The queue manager caches its middleware platform and capability level, which nearly
// every rule of the application reads; both caches are atomic words that readers take
// without a lock.

#include <atomic>
#include <string>

#include "agents/managed_system.h"
#include "agents/managed_system_model.h"
#include "vzapp/core/vz_attributes.h"

class CMQueueManager : public CMManagedSystem, public CMVZAttributes, public CMVZQueueManagerFacts {
 public:
  // IGNPREFX when the queue manager sets none: the middleware's own objects.
  static constexpr const char* kDefaultIgnoredPrefixes = "SYSTEM.";

  CMQueueManager(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                 const char* attributeText, CMConfigurationPorts* configuration, int applicationId,
                 int modelInherited);
  ~CMQueueManager() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int canContainUseCount() const override;
  // Fourteen framework keys of a managed system, then the queue-manager list.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // Normalises an AUTH text for comparison: every principal, type letter and bits triple
  // (several may share one ";" piece, joined by ",") rewritten as it was read, sorted by
  // byte order and joined by ";". With comparison kind 3 (view discrepancies) the entries
  // of accounts the real system could not resolve are dropped. Answers 1.
  static int sortAuthorizationAttributes(std::string& text, int comparisonKind);

  // The platform cache: 0 nothing cached, -1 no platform found, else the code.
  int getCachedPlatform() const override { return platform_.load(); }
  void setVZPlatformType(int code) { platform_.store(code); }
  int getAgentPlatformType() override { return getPlatformType(); }
  // VZCAPLVL of the item's own attributes, read once; INT_MAX when it has none.
  int getLevel() override;
  // 0 when the name begins with one of the words of the resolved IGNPREFX (words split
  // at ",", ";" and blanks); the resource type plays no part.
  int OKToValidateResource(const char* name, const CMResourceType& type) const;
  int OKToValidateResource2(const CMConfigItem& item) override;

 private:
  std::atomic<int> platform_{0};
  std::atomic<int> level_{-1};  // -1: not read yet
};

class CMQueueManagerModel : public CMManagedSystemModel, public CMVZAttributes {
 public:
  CMQueueManagerModel(const CMConfigHandle& handle, CMConfigItem* parent, CMConfigurationPorts* configuration,
                      const char* attributeText, int applicationId);
  ~CMQueueManagerModel() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  void nameNewObject() override;
  // The prototype base's keys, VALDUP and HOSTNAME, then the queue-manager list.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
};
