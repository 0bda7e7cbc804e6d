#pragma once
// CMVZAttributes: the second base of every item class of the queue-manager application
// but its agent, the place of the rules those classes share (possible attributes by
// object type, value rules, name rules, the owning queue manager's platform and
// capability level). It has no data of its own, so it is safe from any thread.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/attribute_key.h"
#include "objectmodel/framework_attributes.h"

class CM_SQL_Request;
class CMAttribute;
class CMAttributeSet;
class CMCollectable;
class CMConfigItem;
class CMDefError;
class CMDefErrorSet;
class CMReturnCode;
class CMVZAttributes;
class CMVZClusterSet;
class RCMStatus;

// ---- Platform, capability and name rules ----

// What the rules ask of an item's queue manager. The queue manager implements it; the
// rules reach it through the item's managed system, so the rule book needs nothing of
// the queue manager's class. Safe from any thread, as the queue manager is.
class CMVZQueueManagerFacts {
 public:
  // The cached middleware platform code: 0 nothing cached, -1 none found, else the code.
  virtual int getCachedPlatform() const = 0;
  // The platform type the queue manager's agent reports, in the framework's numbering.
  virtual int getAgentPlatformType() = 0;
  // The capability bits; INT_MAX when the queue manager reports none.
  virtual int getLevel() = 0;
  // The same, traced under its own name: the road the rules take, so a trace shows
  // which rule asked.
  virtual int getLevel1() = 0;
  // 0 when the item's name begins with one of the queue manager's ignored prefixes.
  virtual int OKToValidateResource2(const CMConfigItem& item) = 0;

 protected:
  ~CMVZQueueManagerFacts() = default;
};

// An item's queue manager as the rules reach it (through the item's managed system),
// found once; both pointers are null when there is none. Its platform and level are
// what CMVZAttributes::getPlatform and getVZCapabilitiesLevel answer for the item: a
// caller that reads both, or that is the queue manager, searches once or not at all.
struct CMVZQueueManagerOf {
  CMConfigItem* item = nullptr;
  CMVZQueueManagerFacts* facts = nullptr;

  CMVZQueueManagerOf() = default;
  explicit CMVZQueueManagerOf(const CMConfigItem& of);
  // The queue manager itself: one object as item and as facts.
  CMVZQueueManagerOf(CMConfigItem& system, CMVZQueueManagerFacts& own) : item(&system), facts(&own) {}

  int platform() const;
  int level() const;
};

// What the return filter asks of a channel; the channels implement it.
class CMVZChannelFacts {
 public:
  // 1 when the channel leads to `queueManager` (searched, not changed).
  virtual int isConnectedTo(CMConfigItem* queueManager) const = 0;

 protected:
  ~CMVZChannelFacts() = default;
};

// What a queue's rules ask of a cluster queue; the cluster queue implements it, so the
// queues need nothing of the cluster items' classes.
class CMVZClusterQueueFacts {
 public:
  // Appends a new CMConfigHandle (the caller's) of each queue manager the cluster queue
  // resides on, in the order of its residence; 0.
  virtual unsigned getHandlesOfResidingQMGRS(std::vector<CMCollectable*>& out) const = 0;

 protected:
  ~CMVZClusterQueueFacts() = default;
};

// ---- end of the platform, capability and name rules ----

// ---- Attribute value rules ----

// The value a rule sees: the first value as a number (numeric says whether it reads as
// one) and as NUL-terminated text of `length` characters; hasValue is 0 when the
// attribute has none. The text is the caller's; the value does not own it.
struct CMVZValue {
  long number = 0;
  int numeric = 0;
  int hasValue = 0;
  const char* text = "";
  std::size_t length = 0;
};

// What a rule reads besides the value: the platform code P, the capability level L, the
// item's full resource type and object type, and the item itself for the two rules that
// read more of it (CONNAME of a cluster-receiver channel, PROTOGRP). Built on an item,
// each fact is read on first use and kept (the queue manager is searched once for both
// platform and level); built on given facts (item null), nothing is read. One per check,
// on one thread.
class CMVZRuleFacts {
 public:
  explicit CMVZRuleFacts(const CMConfigItem& item);
  CMVZRuleFacts(int platform, int level, int resourceType, int objectType, const CMConfigItem* item = nullptr);

  int platform();
  int level();
  int resourceType();            // full: application id x 4096 + N
  int resourceNumber() { return resourceType() & 0xFFF; }
  int objectType();
  const CMConfigItem* item() const { return item_; }

 private:
  static constexpr int kUnread = INT_MIN;
  const CMVZQueueManagerOf& queueManager();

  const CMConfigItem* item_ = nullptr;
  bool searched_ = false;  // queueManager_ is found
  CMVZQueueManagerOf queueManager_;
  int platform_ = kUnread;
  int level_ = kUnread;
  int resourceType_ = kUnread;
  int objectType_ = kUnread;
};

// ---- end of the attribute value rules ----

// ---- Monitoring queries ----

// One column of a monitoring query's reply and the application attribute it fills: type
// 'I' an integer column, any other a character column. The classes that ask monitoring
// queries keep their maps as constant arrays.
struct CMVZMonitorColumn {
  std::int32_t number;
  const char* column;
  char type;
};

// ---- end of the monitoring queries ----

class CMVZAttributes {
 public:
  CMVZAttributes() = default;
  CMVZAttributes(const CMVZAttributes&) = default;
  CMVZAttributes& operator=(const CMVZAttributes&) = default;
  virtual ~CMVZAttributes();

  // ---- Possible attributes by object type ----
  // Each object type's list of the application's attribute numbers an item may carry,
  // in the order the item answers them (getPossibleAttibutes), after a short run of
  // framework keys of its class. Constant data; the accessors change nothing.

  // The framework keys ahead of most resources' lists, and ahead of those that may be
  // product-defined (local queues, namelists, cluster channels).
  static constexpr std::int16_t kStandardFrameworkKeys[] = {
      cmattr::kSymParms, cmattr::kBasedOn, cmattr::kIsInherited, cmattr::kBasedOnVariables,
      cmattr::kActualExists};
  static constexpr std::int16_t kProductFrameworkKeys[] = {
      cmattr::kSymParms,       cmattr::kBasedOn,          cmattr::kIsInherited,
      cmattr::kProductDefined, cmattr::kBasedOnVariables, cmattr::kActualExists};

  static int getNumQueueManagerAttributes();
  static const std::int16_t* getQueueManagerAttributes();
  static int getNumQueueAttributes();  // local queues
  static const std::int16_t* getQueueAttributes();
  static int getNumAliasQueueAttributes();
  static const std::int16_t* getAliasQueueAttributes();
  static int getNumRemoteQueueAttributes();
  static const std::int16_t* getRemoteQueueAttributes();
  static int getNumModelQueueAttributes();
  static const std::int16_t* getModelQueueAttributes();
  static int getNumChannelAttributes();  // sender and server channels
  static const std::int16_t* getChannelAttributes();
  static int getNumRcvrChannelAttributes();
  static const std::int16_t* getRcvrChannelAttributes();
  static int getNumRqstrChannelAttributes();
  static const std::int16_t* getRqstrChannelAttributes();
  static int getNumSvrConnChannelAttributes();
  static const std::int16_t* getSvrConnChannelAttributes();
  static int getNumClntConnChannelAttributes();
  static const std::int16_t* getClntConnChannelAttributes();
  static int getNumClusSdrChannelAttributes();
  static const std::int16_t* getClusSdrChannelAttributes();
  static int getNumClusRcvrChannelAttributes();
  static const std::int16_t* getClusRcvrChannelAttributes();
  static int getNumProcessAttributes();
  static const std::int16_t* getProcessAttributes();
  static int getNumNamelistAttributes();
  static const std::int16_t* getNamelistAttributes();
  static int getNumStgClassAttributes();
  static const std::int16_t* getStgClassAttributes();
  static int getNumAuthInfoAttributes();
  static const std::int16_t* getAuthInfoAttributes();
  static int getNumCFStructAttributes();
  static const std::int16_t* getCFStructAttributes();
  static int getNumListenerAttributes();
  static const std::int16_t* getListenerAttributes();
  static int getNumServiceAttributes();
  static const std::int16_t* getServiceAttributes();
  static int getNumClusterAttributes();  // managed clusters
  static const std::int16_t* getClusterAttributes();
  static int getNumClusterQmgrAttributes();  // a queue manager's cluster membership
  static const std::int16_t* getClusterQmgrAttributes();
  static int getNumClusterQueueAttributes();
  static const std::int16_t* getClusterQueueAttributes();

  // Fills `out`, which holds commonCount + listCount ints: the framework keys `common`
  // (sign-widened), then each list entry as the key applicationId x 4096 + entry.
  static void returnAttributes(int* out, std::int16_t applicationId, int commonCount,
                               const std::int16_t* common, int listCount, const std::int16_t* list);
  // The same with the framework keys as a prototype base answers them (ints); each is
  // taken as its low 16 bits, sign-widened.
  static void returnAttributes2(int* out, std::int16_t applicationId, int commonCount,
                                const int* common, int listCount, const std::int16_t* list);
  // ---- End of possible attributes by object type ----

  // ---- Platform, capability and name rules (vz_attribute_rules.cpp, vz_name_rules.cpp,
  // vz_display_table.cpp). Texts are NUL-terminated; a null text counts as missing.
  // Valid is 1, invalid 0. None of them fails: a missing queue manager, attribute or
  // value gives platform 0, level INT_MAX, a switch that is on, a valid text. ----

  // Middleware platform codes (the queue manager's PLATFORM); 993 to 999 are the
  // application's refinements of Unix (996 of Windows).
  enum Platform : int {
    kNoPlatform = 0,
    kBrandoc = 1,
    kSelkit = 2,
    kUnix = 3,
    kKestrin = 4,
    kWindows = 5,
    kWindowsNT = 11,
    kVMS = 12,
    kNSK = 13,
    kLinuxTirrow = 993,
    kLinuxVarnel = 994,
    kLinuxIntel = 995,
    kWindows95 = 996,
    kSolaris = 997,
    kHPUX = 998,
    kDorvan = 999,
  };
  // HP NonStop name kinds of isValidNSKResource.
  enum NSKNameKind : int { kNSKNode = 0, kNSKDevice = 1, kNSKQualifier = 2, kNSKNumberedDevice = 3 };

  // The middleware platform code of the framework's agent platform type; 0 for none.
  static int translatePlatform(int agentPlatformType);
  // The middleware platform code of the item's queue manager; 0 when none is known.
  int getPlatform(const CMConfigItem& item) const;
  // The capability bits of the item's queue manager; INT_MAX when it reports none or
  // the item has no queue manager.
  int getVZCapabilitiesLevel(const CMConfigItem& item) const;
  // 1 when the validation switch `number` is on for the item: read from `set` when
  // given (absent: on), else the item's resolved value or default; the value 3 takes
  // the enclosing queue manager's or managed cluster's switch.
  int OKToValidateAttribute(const CMConfigItem& item, int number, const CMAttributeSet* set) const;

  // Name syntax (vz_name_rules.cpp).
  static int isBlank(const char* text);
  static int isValidVZName(const char* text);
  static int isValidVZNamelist(const char* text);
  static int isValidStgClassName(const char* text, int maximumLength);
  static int isValidPathName(const char* text);
  static int isValidCipherSpec(int platform, const char* text);
  // `resourceType` is the item's full resource type (a client-connection channel, 4115,
  // may carry longer names on the mainframe).
  static int isValidExitName(const char* name, int platform, int listAllowed, int resourceType);
  static int isValidExitData(const char* text, int platform);
  // The HP NonStop forms; every platform but NSK accepts any text.
  static int isValidFileName(const char* text, int platform);
  static int isValidVolume(const char* text, int platform);
  static int isValidTandemProcess(const char* text, int platform);
  static int isValidNSKResource(const char* text, int kind);
  static int isValidHomeTerminal(const char* text, int platform);

  // Attribute kinds.
  int isInvisible(const CMConfigItem& item, const CMAttributeKey& key) const;
  static int existsInActualOnly(const CMAttributeKey& key);
  // Whether an attribute of the application goes into an export of that kind; a secret
  // never goes into an export of resolved values (kind 1, a command script among them).
  static int belongsInPartialExport(const CMAttribute& attribute, int exportKind);

  // 1 when the item passes every filter attribute of its application in `filter`.
  int testReturnFilter(const CMConfigItem& item, const CMAttributeSet* filter) const;
  // 1 when an agent's reply says that the object does not exist.
  static int isVZResourceMissing(int returnCode, int reasonCode);
  // The definition error for an agent's failure, owned by the caller; null when the
  // status carries no agent return code.
  CMDefError* getVZDefError(const RCMStatus& status, const CMConfigItem& item) const;
  // Sets `target` to the resource names, joined by ",", of the items whose signatures
  // the item's unresolved attribute `source` holds; items not found are left out.
  void getQMGRNamesFromSignatureAttribute(const CMConfigItem& item, CMAttribute& target,
                                          const CMAttributeKey& source) const;
  // 1 when the two AUTH values differ (null: an empty value); then the defined value's
  // first value takes the actual value's spelling of principals where names ignore case.
  static int testAuthAttributeForDiscrepancy(CMAttribute* defined, const CMAttribute* actual, int platformType,
                                             int comparisonKind);
  // Adds the clusters the item belongs to: the value of its attribute `clusterKey` (cut to
  // 100 characters) and the names of the namelist that `namelistKey` names below the
  // item's queue manager. Read from `attributes` when given, else from the item's
  // resolved attributes or their defaults.
  void getClustersAssociatedWith(CMVZClusterSet& clusters, const CMConfigItem& item, const CMAttributeKey& clusterKey,
                                 const CMAttributeKey& namelistKey, const CMAttributeSet* attributes) const;
  // Adds each name of a namelist's NAMES (resolved or default), split at ",", empty
  // pieces skipped, names as they stand.
  static void addNamelistContents(const CMConfigItem& namelist, CMVZClusterSet& clusters);

  // Display (vz_display_table.cpp). Buffers are filled NUL-terminated and cut to fit;
  // a buffer of size 0 or null is left alone. The ids are message ids, 0 when none.
  // The application's own attributes from the display table: name id and display name,
  // and the value id of an enumerated value or the value text ("#" doubled at the
  // front with `escape`).
  static void getExternalAttributeData(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                       int valueSize, CMReturnCode* nameId, CMReturnCode* valueId, int escape);
  // As above; an attribute the table does not name (or a missing id holder) gets the
  // command keyword and the value text the command translator shows.
  static void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                               CMReturnCode* nameId, CMReturnCode* valueId, int escape);
  // ---- end of the platform, capability and name rules ----

  // ---- Attribute value rules (vz_value_rules.cpp) ----
  // The check of one value of the application against the middleware's rules for its
  // attribute number, the queue manager's platform and capability level and the item's
  // resource type: 0 when acceptable, else the application code (0x84xxxx) of the broken
  // rule. Changes nothing; safe from any thread, as the item's reads are.
  unsigned validate_phase1(const CMAttribute& attribute, const CMConfigItem& item) const;
  // The same check without the shortcut for attributes the item cannot have in its
  // actual object, on facts given outright: the rule book's own entry.
  static unsigned checkValue(int number, const CMVZValue& value, CMVZRuleFacts& facts);
  // ---- end of the attribute value rules ----

  // ---- Monitoring queries and take action (vz_monitor.cpp) ----
  // The host's monitoring agents publish the middleware's status in monitoring tables;
  // the host's node-status table says which agent serves a queue manager and through
  // which node it is reached. Each operation takes its pooled requests from the item's
  // configuration and gives them back before it returns; none keeps state.

  // The monitoring status attribute every monitoring read adds, and its values.
  static constexpr short kMonitorStatusAttribute = 3571;
  enum MonitorStatus : int { kMonitorRowRead = 1, kNoMonitoringAgent = 2, kNoMonitorRow = 3, kMonitorFailed = 4 };
  // The request ids of the node-status query and of the take action with and without the
  // user session's name, each given with the application id.
  static constexpr int kNodeStatusRequest = 999;
  static constexpr int kTakeActionWithSessionRequest = 994;
  static constexpr int kTakeActionRequest = 995;
  static const char* const kNodeStatusQuery;
  static const char* const kTakeActionWithSessionQuery;
  static const char* const kTakeActionQuery;
  // Application-specific function attributes: the function code (kTakeAction) and the
  // command text of a take action.
  static constexpr short kFunctionAttribute = 2735;
  static constexpr short kCommandAttribute = 2734;
  static constexpr int kTakeAction = 6;
  // Codes of this family: no online monitoring agent serves the queue manager; the
  // command failed at the agent without a definition error for it (or gave no number);
  // the command is longer than the request carries; no command text; not a function of
  // this application.
  static constexpr unsigned kNoOnlineMonitoringAgent = 0x841839;
  static constexpr unsigned kTakeActionFailed = 0x84183A;
  static constexpr unsigned kCommandTooLong = 0x84183B;
  static constexpr unsigned kNoCommandText = 0x84183C;
  static constexpr unsigned kNotThisApplication = 0x841A11;

  // The node of the monitoring agent that serves the queue manager and the node it is
  // reached through, from the first online row of the node-status table (each empty when
  // that row's column is null): 0, kNoOnlineMonitoringAgent, or the framework's codes for
  // no request (0x4217A7) and a failed open (0x4217A8).
  static unsigned getVZMonitorOriginNodeName(const CMConfigItem& queueManager, std::string& node,
                                             std::string& routingNode);
  // Opens the prepared monitoring request and adds one attribute of the application per
  // map row whose column the first row holds and is not null, then the monitoring
  // status: 0 with kMonitorRowRead, or no row: 0 with kNoMonitorRow; a failed open
  // (0x4217A8) or fetch (0x4217AA): kMonitorFailed. The status is added in every case.
  static unsigned getVZMonitorAttributes(CMAttributeSet& attributes, CM_SQL_Request& request,
                                         const CMVZMonitorColumn* map, int count);
  // The monitoring read of a queue manager, queue or channel as each of them makes it:
  // the monitoring node of the item's queue manager, then the query `text` (request id
  // `requestId`, through the node's route) with the node, the queue manager's name and,
  // for an object below it, the object's name as markers, its row added to `attributes`
  // by the map. Without a monitoring node the status kNoMonitoringAgent is added and the
  // code answered, but 0 for kNoOnlineMonitoringAgent; without a request nothing is read
  // and 0 answered. Codes are widened into the framework package.
  static unsigned readMonitorValues(const CMConfigItem& item, int requestId, const char* text,
                                    const CMVZMonitorColumn* map, int count, CMAttributeSet& attributes);
  // The take action of the item: with function code kTakeAction in `function`, the
  // command (each "?" the item's resource name, "??" one "?") sent to the monitoring node
  // of the item's queue manager after the session's affinity and Modify Actual access are
  // checked; a success is audited. Adds one CMApplFunctionResult for the item with the
  // code and its inserts and answers the code. Without a function code it answers
  // kNotThisApplication and adds nothing; another function code answers it with a result.
  unsigned processApplicationSpecific(CMConfigItem& item, const CMAttributeSet& function,
                                      CMDefErrorSet& results) const;
  // ---- end of the monitoring queries and take action ----

  // ---- Secrets (vz_secrets.cpp) ----
  // PASSWORD and LDAPPWD hold secrets. Only the command sent to the real system carries
  // their values: traces, audit records, error inserts and display text show the mask
  // instead, and command-script exports leave the attributes out.
  static constexpr const char* kSecretMask = "********";
  // By the key's number, whatever its application part.
  static bool isSecretAttribute(const CMAttributeKey& key);
  // The text of a value as it may be shown: the mask for a secret's non-empty value.
  static std::string shownValue(const CMAttributeKey& key, const std::string& value);
  // A copy of the set without its secrets; null when it holds none. The caller deletes it.
  static CMAttributeSet* withoutSecretAttributes(const CMAttributeSet& set);
  // The command text with the value of every secret keyword (outside quoted values)
  // masked, quoted when it was.
  static std::string commandWithoutSecrets(std::string_view command);
  // ---- end of the secrets ----
};

// VZAttributes: the two rules callers reach without an item class. No data; static
// operations only.
class VZAttributes {
 public:
  // A key of the application that the middleware itself knows (not one of the
  // application's own settings, switches or monitoring values).
  static int isNativeVZAttribute(const CMAttributeKey& key);
  // The two texts of a message insert: name and value as getCharAttribute gives them,
  // each written "%" and the message id in decimal when the display table has one.
  static void getCharAttributeForErrorMsgSubstitution(const CMAttribute& attribute, std::string& name,
                                                      std::string& value);
};
