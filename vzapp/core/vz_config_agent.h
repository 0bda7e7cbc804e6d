#pragma once
// CMVZConfigAgent: the configuration agent (object type 34) of the queue-manager
// application. It answers what an agent of a given version can do (versions are texts of
// two-digit groups compared as byte strings), refuses agents outside the supported range
// with one message per agent, and defines the queue managers an agent reports for
// automatic definition: each a copy of a queue-manager prototype in a system group, with
// a scheduled update that brings its real configuration in line an hour later.
// Every agent of the process admits as many concurrent requests as the setting
// VOR_AGENT_MAX_REQUESTS said when the first agent was built (default 4).
// Ownership and locking as CMConfigAgent; the refusal mark is atomic. Safe from several
// threads.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "objectmodel/config_item.h"

// What the agent hands the queue-manager prototype's copy hook (copyAsChild's context)
// for a queue manager it defines automatically: the new system's name, its host name
// (HOSTNAME) and port (MYCOMPORT, null or empty when not reported). The texts live as
// long as the copy call.
struct CMVZAutoDefineRecord {
  const char* name;
  const char* hostName;
  const char* port;
};

class CMVZConfigAgent : public CMConfigAgent {
 public:
  static constexpr const char* kLowestVersion = "01.00.03";
  static constexpr const char* kHighestVersion = "04.99.99";
  static constexpr const char* kUserIdVersion = "02.00.00";
  static constexpr const char* kAutoDefineVersion = "02.50.00";
  // Action table, stop-and-delete, authorization attribute, client-connection channels.
  static constexpr const char* kActionTableVersion = "03.50.00";
  static constexpr const char* kMaxRequestsSetting = "VOR_AGENT_MAX_REQUESTS";
  static constexpr int kDefaultMaxRequests = 4;
  static constexpr const char* kDefaultGroup = "$DefaultAutoCreateGroup";
  static constexpr const char* kDefaultPrototype = "$DefaultAutoCreatePrototype";
  static constexpr const char* kScheduleName = "EZVZScheduleName";
  static constexpr const char* kScheduleDescription = "EZVZ Schedule description";
  static constexpr const char* kScheduler = "SYSADMIN";

  CMVZConfigAgent(const CMConfigHandle& handle, const char* attributeText, CMConfigurationPorts* configuration);
  ~CMVZConfigAgent() override;

  // The request limit the setting gives now: 1 to 9 decimal digits (0: no limit), the
  // default when unset; any other text is said and gives the default. Agents take the
  // value of the first read in the process.
  static int readRequestLimitSetting();

  // The version the agent reported when it was last brought online (attribute 28); empty
  // while it has none.
  std::string getAgentVersionNumber() const;

  // A refused version sends message 9 and posts background error 6054 the first time
  // for this agent, nothing later. A null version is the framework's default version.
  int isAgentVersionSupported(const char* version) const override;
  int supportsUserId() const override;
  int supportsAutoDefineAttributes(const char* version) const override;
  int supportsActionTable() const override;
  int supportsConfiguredSystemStopAndDelete() const override;
  int supportsAuthorizationAttribute() const;
  int supportsClientConnChannels() const;

  // Defines a queue manager for each reported set; 0 when all went well, 1 when anything
  // failed (no scheduled update is then made).
  int processAutoDefineAttributes(const std::vector<std::unique_ptr<CMAttributeSet>>& rows) override;

  // Removes (and deletes) every handle whose item is, or lies below, the item of another
  // handle of the collection; of two handles of one item the one nearer the front stays.
  static void eliminateDescendantHandles(CMCollection& handles, CMConfigurationPorts& configuration);

 private:
  // One reported set, defined into `created`; false when the walk is to stop.
  bool defineOne(const CMAttributeSet& set, CMCollection& created, bool& failed, bool& copyFailed);
  // Scheduled updates for the systems left in `created`.
  void scheduleUpdates(const CMCollection& created);
  void postError(unsigned code) const;
  void sendMessage(int key, const std::string& first, const std::string& second = std::string()) const;

  // Set at the first refusal of this agent's version, never cleared.
  mutable std::atomic<bool> reported_{false};
};
