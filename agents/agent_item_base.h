#pragma once
// CMAgentItemBase: what the two agent items share: the configuration agent
// (agents/config_agent.h, object type 34) and the plain agent (agents/plain_agent.h,
// object type 40). Both are leaves named by attribute 20, owned by the application whose
// id times 4096 is their resource type, open to every access, and both keep the thru node
// they are reached through, their online state and the read-once caches of platform,
// alternate host name and affinity. `Base` is the item class the agent derives from
// (CMConfigAgentItem for the configuration agent, CMConfigItem for the plain agent); the
// two instantiations are the only ones (agent_item_base.cpp).
//
// Ownership: as every item, the configuration's. Locking: the item lock "ConfigAgent"
// (level 0) orders the thru node's change and the bring-online test; readers of the thru
// node take only its own mutex, so a caller holding other item locks never waits for the
// agent's; the online flag is atomic; each cache is filled once under its own mutex and never
// changes afterwards, so its text may be handed out. Safe from any thread.

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/rcm_status.h"
#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/config_agent_item.h"
#include "objectmodel/config_item.h"

// Attributes of the agent items that the framework's attribute list leaves unnamed.
namespace cmagent {
inline constexpr short kName = 20;       // "AGTNAME"
inline constexpr short kAgentTime = 21;  // "AGTTIME": the agent's clock, in a property reply only
inline constexpr short kTimeDifference = 22;  // "AGTTMDIFF": agent clock minus local clock, seconds
inline constexpr short kUserId = 24;          // "AGNTUID"
inline constexpr short kIpAddress = 25;       // "AGNTIPAD"
inline constexpr short kIpName = 26;          // "AGNTIPNM"
inline constexpr short kPlatform = 27;        // "AGNTPLT"
inline constexpr short kVariables = 37;       // "AGNTVARS": name=value; pairs
inline constexpr short kAltHost = 87;         // "AGNTAHST"
}  // namespace cmagent

template <class Base>
class CMAgentItemBase : public Base {
 public:
  // Resource types of an application's agents are its id times this.
  static constexpr int kApplicationStep = 4096;
  // Longest name the agent reads of itself for messages.
  static constexpr int kNameSize = 150;

  ~CMAgentItemBase() override;

  // ---- The item slots every agent answers alike ----
  CMAttributeKey getNameAttributeKey() const override;
  CMResourceType getResourceType() const override;
  int getApplicationId() const override;
  int isLeaf() const override;
  int expandChildrenWhenCreated() const override;
  // The agent's local time (attribute 22 added to the current time): 1 and `time` set,
  // or 0 and `time` untouched while the difference is not known.
  int getLocalTime(CMTime& time) override;
  // The agent attributes in the clients' order; the plain agent also lists attribute 31.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // Every access is allowed: 0.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                CMCollection* refused,
                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                CMSubstitutionText* text) override;

  // ---- The agent's state and properties ----
  // 0 when online, else 6063.
  virtual RCMStatus isOnline() const;
  // Attribute 27 as a number, read once (0 when absent).
  virtual int getPlatformType();
  // Attribute 87, read once; empty when absent.
  virtual const char* getAltHostName();
  // Attribute 36 (the affinity as hexadecimal text), read once; empty when absent.
  virtual const char* getCharAffinity();
  // The node statements to the agent are routed through; empty before a bringOnline
  // gave one. A copy: another thread may replace it.
  virtual std::string getThruNodeName() const;
  // Attribute 28, at most size - 1 characters; empty when absent.
  virtual void getVersion(char* buffer, int size) const;
  // The agent's node name: its item name.
  void getNodeName(char* buffer, int size) const { this->getName(buffer, size); }

  // ---- Hooks an application's agent class overrides ----
  virtual int supportsUserId() const { return 0; }
  virtual int isAgentVersionSupported(const char* version) const;
  virtual int supportsAutoDefineAttributes(const char* version) const;
  virtual int supportsActionTable() const { return 0; }
  virtual int supportsConfiguredSystemStopAndDelete() const { return 0; }

  // The value of a `$token$` of a statement: "APP" gives "J" and attribute 32 (the
  // agent's product), or "APP" while that is absent; every other token is itself.
  std::string getSubstitutionValueForSQL(const char* token) const;
  // The text with every `$token$` replaced by its value; runs of "$" make one cut.
  std::string transformSQL(const char* text) const;
  // An agent keeps no variable data of its own: null.
  const char* getAgentData() const { return nullptr; }
  // Takes data collected for the agent; the framework's agents keep none: success.
  CMReturnCode updateAgentData(const char*) { return CMReturnCode(); }

 protected:
  // `altHostSize` and `affinitySize` are the cache sizes of the agent kind (at most
  // size - 1 characters are read); `listsAgentType` puts attribute 31 among the possible
  // attributes.
  CMAgentItemBase(CMObjectType type, const CMConfigHandle& handle, int applicationId,
                  const char* attributeText, CMConfigurationPorts* configuration, int altHostSize,
                  int affinitySize, bool listsAgentType);

  // Step one of every bringOnline: a given thru node replaces a different stored one;
  // then, unless another bringOnline is at work, marks this one at work. False when the
  // call is to be ignored.
  bool beginBringOnline(const char* thruNode);
  // Clears the at-work mark.
  void endBringOnline() { inProgress_.store(false); }
  void setOnlineFlag(bool online) { online_.store(online); }
  bool onlineFlag() const { return online_.load(); }
  // Records on the calling thread that its errors are about contacting this agent.
  void markContactOperation() const;
  // Step two of every bringOnline: false (and the bringOnline ended) when the agent is
  // already in the requested state; otherwise marks the contact and sets the state.
  bool switchOnlineFlag(bool requested) {
    if (requested == onlineFlag()) {
      endBringOnline();
      return false;
    }
    markContactOperation();
    setOnlineFlag(requested);
    return true;
  }
  // Sets a text attribute (no validation).
  void setTextAttribute(short key, const std::string& value);
  // Writes message 35 (online) or 36 (offline) naming the agent to the configuration's
  // log, when it has one.
  void logOnlineChange(bool online) const;
  // A text attribute, at most size - 1 characters; false when absent.
  bool readText(short key, int size, std::string& value) const;
  // The agent's name (kNameSize).
  std::string agentName() const;

 private:
  // Fills `cache` from attribute `key` once; traces `missing` when it is absent.
  const char* cachedText(short key, int size, std::string& cache, std::atomic<bool>& filled,
                         const char* missing);

  int applicationId_;
  bool listsAgentType_;
  int altHostSize_;
  int affinitySize_;
  std::atomic<bool> online_{false};
  std::atomic<bool> inProgress_{false};
  mutable std::mutex thruMutex_;
  std::string thruNode_;  // guarded by thruMutex_, changed under the item lock
  std::mutex cacheMutex_;
  std::atomic<int> platformType_{0};
  std::atomic<bool> altHostRead_{false};
  std::string altHostName_;
  std::atomic<bool> affinityRead_{false};
  std::string affinity_;
};

extern template class CMAgentItemBase<CMConfigAgentItem>;
extern template class CMAgentItemBase<CMConfigItem>;
