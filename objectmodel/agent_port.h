#pragma once
// What the items of the agent layer (managed systems and their agents) ask of the
// configuration beyond the other roles, one small port per part that answers it:
//   CMAgentSettingsPort     the product-wide options of naming and discovering systems;
//   CMAgentApplicationPort  the registered applications' part in agent names;
//   CMAgentScanPort         the refresh of the agent items from the host's node table;
//   CMManagedSystemPort     a managed system looked up by name.
// CMAgentPorts bundles them as the configuration hands them out (agents()).
// Implementations are safe from any thread and take their own locks.

#include <string>

class CMConfigItem;

class CMAgentSettingsPort {
 public:
  virtual ~CMAgentSettingsPort() = default;

  // 1 when the global variable "UNIQSYS" is "YES": a managed system is then named by
  // its resource name alone, else by host name, ":" and resource name.
  virtual int uniqueManagedSystemNames() const = 0;
  // The global variable "LIMIT_RG_SIZE" as a number (the most children of one default
  // resource group; 0: no limit), and whether "SEPARATE_RG_BY_PREFIX" is exactly "Y".
  virtual int getDynamicResourceGroupLimit() const = 0;
  virtual int separateRGByPrefix() const = 0;
  // 1 when the global variable "DISCLITE" is "YES": discovery defines the systems it
  // finds without reading their resources.
  virtual int isDiscoverLite() const = 0;
  // The global variable "AutoDiscover": 2 "EVERY" time an agent comes online, 1 the
  // "FIRST" time only, else 0.
  virtual int getAutoDiscover() const = 0;
};

class CMAgentApplicationPort {
 public:
  virtual ~CMAgentApplicationPort() = default;

  // 1 with the text that ends the names of the application's agents; 0 (suffix
  // untouched) when no application of that id is registered.
  virtual int getAgentNameSuffix(int applicationId, std::string& suffix) const = 0;
  // The id of the registered application of that product code; 0 when none.
  virtual int getApplicationId(const char* productCode) const = 0;
};

class CMAgentScanPort {
 public:
  virtual ~CMAgentScanPort() = default;

  // Refreshes the configuration agents from the host's node-status table.
  virtual void scanForAllAgents() = 0;
};

class CMManagedSystemPort {
 public:
  virtual ~CMManagedSystemPort() = default;

  // The first managed system of that name and application in any system group; null
  // when none.
  virtual CMConfigItem* findManagedSystem(const char* name, int applicationId) = 0;
};

struct CMAgentPorts {
  CMAgentSettingsPort& settings;
  CMAgentApplicationPort& applications;
  CMAgentScanPort& scan;
  CMManagedSystemPort& systems;
};
