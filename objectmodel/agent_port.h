#pragma once
// CMAgentPort: what the items of the agent layer (managed systems and their agents) ask
// of the configuration beyond the other roles: whether systems are named without their
// host, the agent-name suffix of an application, the refresh of the agent items from
// the host's node table, a managed system looked up by name, and what discovery asks:
// the application of a product code and the discovery settings. Implementations are
// safe from any thread and take their own locks.

#include <string>

class CMConfigItem;

class CMAgentPort {
 public:
  virtual ~CMAgentPort() = default;

  // 1 when the global variable "UNIQSYS" is "YES": a managed system is then named by
  // its resource name alone, else by host name, ":" and resource name.
  virtual int uniqueManagedSystemNames() const = 0;
  // 1 with the text that ends the names of the application's agents; 0 (suffix
  // untouched) when no application of that id is registered.
  virtual int getAgentNameSuffix(int applicationId, std::string& suffix) const = 0;
  // Refreshes the configuration agents from the host's node-status table.
  virtual void scanForAllAgents() = 0;
  // The first managed system of that name and application in any system group; null
  // when none.
  virtual CMConfigItem* findManagedSystem(const char* name, int applicationId) = 0;
  // The global variable "LIMIT_RG_SIZE" as a number (the most children of one default
  // resource group; 0: no limit), and whether "SEPARATE_RG_BY_PREFIX" is exactly "Y".
  virtual int getDynamicResourceGroupLimit() const { return 0; }
  virtual int separateRGByPrefix() const { return 0; }
  // The id of the registered application of that product code; 0 when none.
  virtual int getApplicationId(const char* productCode) const = 0;
  // 1 when the global variable "DISCLITE" is "YES": discovery defines the systems it
  // finds without reading their resources.
  virtual int isDiscoverLite() const = 0;
  // The global variable "AutoDiscover": 2 "EVERY" time an agent comes online, 1 the
  // "FIRST" time only, else 0.
  virtual int getAutoDiscover() const = 0;
};
