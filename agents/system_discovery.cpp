// Discovery of managed systems: the result lines and their table, and the discovery
// operations of the configuration agent (its item is in config_agent.cpp).

#include "agents/system_discovery.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/sql_statements.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "foundation/serialized_counter.h"
#include "foundation/text_utils.h"
#include "foundation/thread_manager.h"
#include "host/trace.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_request_port.h"
#include "objectmodel/store_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCAGNT");

constexpr const char* kFunction = "CMConfigAgent::discoverManagedSystems";
constexpr int kInternalErrorMessage = 4;
constexpr int kAgentErrorMessage = 5;
constexpr int kUnsupportedTypeMessage = 6;
constexpr int kDiscoveredMessage = 26;
constexpr int kDuplicateMessage = 27;
constexpr int kAutoDiscoveredMessage = 51;
// The definition error of an agent-level failure: "no managed systems discovered".
constexpr int kAgentFailure = 0x4217DF;
// Agents of this platform discover one system at a time.
constexpr int kSerialPlatform = 10;
constexpr int kSystemNameSize = 100;    // MGSYS, at most 99 characters
constexpr int kApplicationCodeSize = 3;  // CAPPL, at most 2 characters
constexpr int kAuditDiscovered = 13;
constexpr int kAutoDiscoveryOperation = 6;
// The online test's answer for a system the agent cannot reach now.
constexpr unsigned kNotReachable = 6110;
// Answered by autoDiscover when no group can be had, and also when its thread does not start.
constexpr unsigned kNoAutoDiscoverGroup = 6044;

// What a resource-discovery thread is given (copied into it).
struct ResourceContext {
  CMConfigItem* system;
  // Belongs to the caller of discoverManagedSystems, which waits for the threads before it returns
  // and so keeps the set alive while they insert.
  CMDefErrorSet* errors;
  // May be null, as it is for auto discovery; addLine then does nothing.
  CMDiscoveredSystemTable* table;
};

// What the auto-discovery thread is given (copied into it).
struct AutoContext {
  // Nobody waits for the auto-discovery thread, so the agent and the group must stay alive until
  // it ends.
  CMConfigAgent* agent;
  CMConfigItem* group;
};

// Null without a configuration, which is why callers test the result before they log.
CM_Log* logOf(CMConfigurationPorts* configuration) {
  return configuration != nullptr ? configuration->runtime().getLog() : nullptr;
}

void addLine(CMDiscoveredSystemTable* table, const std::string& name, const std::string& agent,
             const CMConfigHandle& handle, const CMReturnCode& result,
             const CMSubstitutionText& text = CMSubstitutionText()) {
  // Without a table no line is made, so callers need no test of their own. An insert that runs out
  // of storage throws through here to the caller.
  if (table != nullptr) table->insert(std::make_unique<CMDiscoveredSystem>(name, agent, handle, result, text));
}

// A framework thread of the calling thread's configuration (its session carried over);
// the manager that runs it deletes it.
CMConfigMgrThread* workerThread(CMThread::EntryPoint entry, void* context, int length, int deleteWhenFinished) {
  // With no active framework thread the new one gets a null owner.
  CMConfigMgrThread* creator = CMConfigMgrThread::getActiveThread();
  return new CMConfigMgrThread(creator != nullptr ? creator->getOwner() : nullptr, entry, context, length,
                               deleteWhenFinished);
}

// The text of a column, at most size - 1 characters; empty when null.
std::string textColumn(CM_SQL_Request& request, const char* column, int size) {
  // The size includes the terminator, so 3 for CAPPL leaves two characters. Zero filling leaves a
  // shorter value terminated.
  std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
  int isNull = 0;
  request.getColumnValue(column, isNull, buffer.data(), size);
  return isNull ? std::string() : std::string(buffer.data());
}

// The new system's resources read into its definitions, and its line.
int DiscoverManagedSystemResources(void* argument, CMThread*) {
  const ResourceContext context = *static_cast<ResourceContext*>(argument);
  CMConfigItem& system = *context.system;
  // Should the item not be a managed system, the agent name stays empty and any failed status is
  // reported as a definition error.
  auto* managed = dynamic_cast<CMManagedSystem*>(&system);
  CMConfigAgent* agent = managed != nullptr ? managed->findConfigAgent(0) : nullptr;
  const std::string agentName = agent != nullptr ? agent->getNameText(kSystemNameSize) : std::string();
  // Both names are read before the recovery scope so that its exception handler can still write
  // the system's line with them.
  const std::string name = system.getNameText(200);
  runRecoveryScope(
      kTrace.name(), "DiscoverManagedSystemResources",
      [&] {
        RCMStatus status = system.isMgSysOnline();
        // Only a system that cannot be reached is brought online, and the answer of that attempt
        // replaces the first status. Any other failure is reported as it came.
        if (status.getStatus() == kNotReachable) status = system.bringMgSysOnline(0);
        if (status.getStatus() != 0) {
          // A system that is merely unavailable adds no definition error, but its line is still
          // written below with the status.
          if (managed == nullptr || !managed->isMgSysUnavailable(status)) {
            if (CMDefError* error = system.getRCMDefError(status)) context.errors->insert(error);
          }
          const std::string returnCode = std::to_string(status.getReturnCode());
          const std::string reason = std::to_string(status.getReasonCode());
          // The five texts go by position: return code, reason, an empty third, system name, agent
          // name.
          addLine(context.table, name, agentName, system.getHandle(), CMReturnCode(status.getStatus()),
                  CMSubstitutionText(5, returnCode.c_str(), reason.c_str(), "", name.c_str(), agentName.c_str()));
          return 0;
        }
        // A set of its own, because the shared one also collects the errors of other systems and
        // could not tell whether this one succeeded.
        CMDefErrorSet found;
        const CMReturnCode code(system.update(found, 1, nullptr, nullptr, nullptr, nullptr));
        context.errors->insertErrorSet(found);
        // A zero code is not enough: an update that answers 0 but leaves errors in the set goes to
        // the other branch.
        if (code.code() == 0 && found.isEmpty()) {
          addLine(context.table, name, agentName, system.getHandle(), CMReturnCode(CMDiscoveredSystem::kCreated));
        } else {
          // Null only when the update failed with a code and left no error. With a zero code the
          // set is not empty here, so the last choice below can use the pointer.
          const CMResultObject* first = found.isEmpty() ? nullptr : found.at(0);
          const auto* error = dynamic_cast<const CMDefError*>(first);
          // The update's own code comes first, then the type of the first definition error, then
          // the return code of whatever other object is first.
          const CMReturnCode result = code.code() != 0 ? code
                                      : error != nullptr ? CMReturnCode(error->getErrorType())
                                                         : CMReturnCode(first->getReturnCode());
          addLine(context.table, name, agentName, system.getHandle(), result,
                  first != nullptr ? *first->getSubText() : CMSubstitutionText());
        }
        return 0;
      },
      [&](const CMException& caught) {
        // An exception is reported as a background error and as the system's line; the caller's
        // error set gets no entry for it.
        const CMReturnCode code(caught);
        if (CMConfigurationPorts* configuration = system.getConfiguration())
          configuration->background().postBackgroundError(CMBackgroundError(code, &system), 0);
        addLine(context.table, name, agentName, system.getHandle(), code);
        return 0;
      });
  return 0;
}

// Auto discovery of one agent into the auto-discover group.
int DiscoverWithinThread(void* argument, CMThread*) {
  const AutoContext context = *static_cast<AutoContext*>(argument);
  CMConfigurationPorts* configuration = context.agent->getConfiguration();
  runRecoveryScope(
      kTrace.name(), "DiscoverWithinThread",
      [&] {
        if (configuration != nullptr)
          configuration->background().setBackgroundOperation(kAutoDiscoveryOperation, context.agent);
        // Ends with this thread, as no caller is left to read it. Failures of the agent still show
        // through the errors that discoverManagedSystems posts.
        CMDefErrorSet errors;
        CMSerializedCounter counter(0);
        context.agent->discoverManagedSystems(errors, context.group, &counter, nullptr);
        // Written after a discovery that found nothing too, for example with a count of 0 when the
        // agent is not online.
        if (CM_Log* log = logOf(configuration)) {
          log->LogMessage(kAutoDiscoveredMessage, static_cast<int>(static_cast<long>(counter)),
                          context.agent->getNameText(80).c_str());
        }
        return 0;
      },
      [&](const CMException& caught) {
        if (configuration != nullptr)
          configuration->background().postBackgroundError(CMBackgroundError(CMReturnCode(caught), context.agent), 0);
        return 0;
      });
  return 0;
}

}  // namespace

// ---- CMDiscoveredSystem ----

CMDiscoveredSystem::CMDiscoveredSystem(std::string name, std::string agentName, const CMConfigHandle& handle,
                                       const CMReturnCode& result)
    : name_(std::move(name)), agentName_(std::move(agentName)), handle_(handle), result_(result) {}

CMDiscoveredSystem::CMDiscoveredSystem(std::string name, std::string agentName, const CMConfigHandle& handle,
                                       const CMReturnCode& result, const CMSubstitutionText& text)
    : name_(std::move(name)), agentName_(std::move(agentName)), handle_(handle), result_(result), text_(text) {}

CMDiscoveredSystem::CMDiscoveredSystem(const CMDiscoveredSystem& other)
    : CMCollectable(other),
      name_(other.name_),
      agentName_(other.agentName_),
      handle_(other.handle_),
      result_(other.result_) {}

CMDiscoveredSystem& CMDiscoveredSystem::operator=(const CMDiscoveredSystem& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  agentName_ = other.agentName_;
  handle_ = other.handle_;
  result_ = other.result_;
  return *this;
}

bool CMDiscoveredSystem::operator==(const CMDiscoveredSystem& other) const {
  // Handle and result do not count, so a line for a created system equals one that reports the
  // same system of the same agent as already defined.
  return name_ == other.name_ && agentName_ == other.agentName_;
}

bool CMDiscoveredSystem::isEqual(const CMCollectable* other) const {
  // The class id is compared before the cast, which relies on it; null and objects of other
  // classes are unequal.
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == *static_cast<const CMDiscoveredSystem*>(other);
}

// ---- CMDiscoveredSystemTable ----

void CMDiscoveredSystemTable::insert(std::unique_ptr<CMDiscoveredSystem> line) {
  {
    // The lock covers the push alone. A failed allocation leaves this block first, so the
    // exception below is thrown with the mutex released.
    CMMutexLock hold(mutex_);
    try {
      lines_.push_back(std::move(line));
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  throw CMException(CMReturnCode::kKitOutOfStorage, 1);
}

// ---- The agent's discovery ----

void CMConfigAgent::discoverManagedSystems(CMDefErrorSet& errors, CMConfigItem* group, CMSerializedCounter* counter,
                                           CMDiscoveredSystemTable* table) {
  CMConfigurationPorts* configuration = getConfiguration();
  // An agent that is not online is no failure here: the caller gets neither an error nor a line.
  if (configuration == nullptr || isOnline().getStatus() != 0) return;
  const std::string name = agentName();
  CM_Log* log = logOf(configuration);
  // Adds one definition error for the agent as a whole. It runs for each failing row as well, so
  // one reply can add several.
  auto agentFailure = [&] {
    errors.insert(new CMDefError(getHandle(), kAgentFailure, 0, nullptr, CMDefError::kSeverityDefault,
                                 getResourceType(), getType(), 0));
  };
  // Declared outside the block that holds the pooled request, so the request is out of scope
  // before the wait for the threads begins.
  CMThreadManager threads(log, getPlatformType() == kSerialPlatform ? 1 : 0);
  {
    CMSqlRequestPort& pool = configuration->sqlRequests();
    // An empty name is passed on as null, which selects the host's own node.
    const std::string thruNode = getThruNodeName();
    CMPooledRequest<CMSqlRequestPort> request(
        pool, pool.findSQLRequest(CMSQLStatements::kDiscovery, CMSQLStatements::text(CMSQLStatements::kDiscovery),
                                  thruNode.empty() ? nullptr : thruNode.c_str(), getApplicationId()));
    if (!request) {
      if (log != nullptr)
        log->LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL", kFunction,
                      0);
      postError(cmrc::kNoEnvironment, 0, 0);
      // A line with an empty system name and an empty handle speaks of the agent itself; the other
      // agent-level failures below use the same form.
      addLine(table, "", name, CMConfigHandle(), CMReturnCode(cmrc::kNoEnvironment));
      agentFailure();
      return;
    }
    const CMAgentPorts agents = configuration->agents();
    std::string suffix;
    if (!agents.applications.getAgentNameSuffix(getApplicationId(), suffix)) {
      if (log != nullptr)
        log->LogError(kInternalErrorMessage, CM_Log::kCannotBuildSql, "CANT_BUILD_SQL", kFunction,
                      0);
      agentFailure();
      addLine(table, "", name, CMConfigHandle(), CMReturnCode(CMDiscoveredSystem::kNoAgentApplication),
              CMSubstitutionText(1, name.c_str()));
      return;
    }
    const std::string::size_type cut = name.find(suffix);
    // An agent not named after its application serves no systems of it.
    if (cut == std::string::npos) return;
    // With the name "SYSA:CFG" and the suffix ":CFG", cut is 4 and the host part is "SYSA".
    const std::string hostPart = name.substr(0, cut);

    // Marker 0 is ORIGINNODE, the only one of the discovery statement, and has to be set before
    // the open.
    request->setParmMarker(0, name.c_str());
    if (const int status = request->Open(); status != 0) {
      agentFailure();
      addLine(table, "", name, CMConfigHandle(), CMReturnCode(cmrc::kAgentOpenFailed));
      postError(cmrc::kAgentOpenFailed, status, 0);
      // The argument 0 takes the agent offline, as after a reply that breaks off further down.
      bringOnline(0, nullptr, nullptr);
      return;
    }
    // Read once before the fetches, so that all names of one reply are formed the same way.
    const int unique = agents.settings.uniqueManagedSystemNames();
    const int lite = agents.settings.isDiscoverLite();
    // For system "SYS1" on host part "SYSA" this gives "SYS1" when names are unique and
    // "SYSA:SYS1" otherwise.
    auto displayName = [&](const std::string& system) { return unique ? system : hostPart + ":" + system; };

    struct NewSystem {
      std::string name;
      int applicationId;
    };
    // Rows are only collected while the statement is being fetched; items are made after the last
    // fetch. The directory therefore does not know these systems yet, and repeats within the reply
    // must be looked for here.
    std::vector<NewSystem> remembered;
    int status = 0;
    // 0 means a row was read. The value that ends the loop is kept and tells, after the close, a
    // complete reply from a broken one.
    while ((status = request->fetch(0)) == 0) {
      long rc = 0;
      int isNull = 0;
      request->getColumnValue("RC", isNull, rc);
      // A row without a return code is neither a system nor a failure and is passed over.
      if (isNull) continue;
      if (rc != 0) {
        // The agent answered a failure instead of a system: the caller and the background
        // errors learn of it as of any other failure of the agent.
        long reason = 0;
        int reasonNull = 0;
        request->getColumnValue("REASON", reasonNull, reason);
        // A missing reason is reported as 0.
        if (reasonNull) reason = 0;
        const std::string rcText = std::to_string(rc);
        const std::string reasonText = std::to_string(reason);
        if (log != nullptr)
          log->LogError(kAgentErrorMessage, kFunction, static_cast<int>(rc), static_cast<int>(rc),
                        static_cast<int>(reason), static_cast<int>(reason), name.c_str());
        agentFailure();
        addLine(table, "", name, CMConfigHandle(), CMReturnCode(cmrc::kAgentFailed),
                CMSubstitutionText(3, rcText.c_str(), reasonText.c_str(), name.c_str()));
        postError(cmrc::kAgentFailed, static_cast<int>(rc), static_cast<int>(reason));
        // A failure row does not end the reply; systems in later rows are still taken.
        continue;
      }
      const std::string system = textColumn(*request, "MGSYS", kSystemNameSize);
      std::string code = textColumn(*request, "CAPPL", kApplicationCodeSize);
      // The agent reports its own product's systems under the code of the product that manages them.
      if (code == "XN") code = "VZ";
      const int applicationId = agents.applications.getApplicationId(code.c_str());
      // A code no application is registered for costs only this row. It is logged, posted and
      // listed, but adds no definition error.
      if (applicationId == 0) {
        if (log != nullptr) log->LogError(kUnsupportedTypeMessage, code.c_str(), name.c_str());
        postError(cmrc::kApplicationNotRegistered, 0, 0);
        addLine(table, "", name, CMConfigHandle(), CMReturnCode(cmrc::kApplicationNotRegistered),
                CMSubstitutionText(2, name.c_str(), code.c_str()));
        continue;
      }
      const std::string display = displayName(system);
      // The application id is part of the key, so one name under two applications makes two
      // systems.
      bool known = agents.systems.findManagedSystem(display.c_str(), applicationId) != nullptr;
      // A name the reply repeats makes one system: the second is a duplicate of the first.
      for (const NewSystem& earlier : remembered)
        known = known || (earlier.name == system && earlier.applicationId == applicationId);
      // A known system is listed as already defined and left as it is; it is not counted and adds
      // no error.
      if (known) {
        if (log != nullptr) log->LogMessage(kDuplicateMessage, display.c_str());
        addLine(table, display, name, CMConfigHandle(), CMReturnCode(CMDiscoveredSystem::kAlreadyDefined));
        continue;
      }
      remembered.push_back({system, applicationId});
    }

    // Runs for a broken reply as well, since the final status is looked at only after this loop.
    for (const NewSystem& found : remembered) {
      const std::string display = displayName(found.name);
      const CMItemMade created = configuration->items().createNewItem(
          {.parent = group,
           .type = CMObjectType::kManagedSystem,
           .resourceType = found.applicationId * kApplicationStep,
           .checkAffinity = true});
      CMConfigItem* system = created.item;
      // A system that cannot be created leaves only a trace entry, without a line or an error, and
      // the remaining ones are still tried.
      if (system == nullptr) {
        zebhost::tracePrintf(kTrace.name(), "Discovered system %s of agent %s not created: code %08X",
                             display.c_str(), name.c_str(), static_cast<unsigned>(created.code));
        continue;
      }
      // Counted as soon as the item exists, so a system whose resources later cannot be read is
      // included.
      if (counter != nullptr) *counter += 1;
      for (const auto& [key, value] : {std::pair<short, const char*>{11, hostPart.c_str()},
                                       std::pair<short, const char*>{88, getAltHostName()}}) {
        CMAttribute attribute(CMAttributeKey(key, 0));
        attribute.setValue(value);
        // An attribute that is refused is traced and the system is kept without it.
        if (const CMConfigItem::Result set = system->changeAttribute(attribute); !set.ok())
          zebhost::tracePrintf(kTrace.name(), "Attribute %d of discovered system %s not set: code %08X", key,
                               display.c_str(), set.code());
      }
      // The item takes the plain name from the reply. The host part went into attribute 11 above,
      // and the display form serves lookups, messages and lines.
      system->rename(found.name.c_str());
      // The system takes over its agent's platform type.
      if (auto* managed = dynamic_cast<CMManagedSystem*>(system)) managed->setPlatformType(getPlatformType());
      system->setActualObjectExists(1);
      // Follows the attributes, the name, the platform type and the existence flag, so that this
      // one write covers them all.
      system->updateDataBase(0);
      if (log != nullptr) log->LogMessage(kDiscoveredMessage, display.c_str());
      if (configuration->store().hasAuditLog() && system->shouldBeAudited())
        configuration->store().writeAuditRecordDirect(kAuditDiscovered, *system);
      // In a light discovery the system is finished here: its line is written at once and no
      // thread reads its resources.
      if (lite) {
        addLine(table, display, name, system->getHandle(), CMReturnCode(CMDiscoveredSystem::kCreatedLight));
        continue;
      }
      // Lives only for this turn of the loop, which is enough because the thread gets its own copy
      // of these bytes.
      ResourceContext context{system, &errors, table};
      // The thread writes the system's line when it is done, so lines can stand in another order
      // than the rows of the reply. The 0 leaves deleting the thread to the manager.
      threads.executeNewThread(
          *workerThread(&DiscoverManagedSystemResources, &context, static_cast<int>(sizeof context), 0));
    }
    request->Close();
    // End of data is the one normal way out of the fetch loop.
    if (status != CM_SQL_Request::kEndOfData) {
      // The reply broke off (an agent never ready, a lost link): the systems read so far
      // stay, the failure is reported as an open failure is, and the agent goes offline.
      agentFailure();
      addLine(table, "", name, CMConfigHandle(), CMReturnCode(cmrc::kAgentFetchFailed));
      postError(cmrc::kAgentFetchFailed, status, 0);
      bringOnline(0, nullptr, nullptr);
    }
  }
  // The threads hold pointers to the caller's error set and table, so the method must not return
  // before they end. The early returns above come before any thread is started and need no wait.
  threads.waitForAllThreads();
}

CMConfigItem* CMConfigAgent::getAutoDiscoverGroup() {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  const std::string wanted = getAutoDiscoverGroupName();
  const CMObjectType type(CMObjectType::kManagedSystemGroup);
  CMDirectoryPort& directory = configuration->directory();
  // The directory is walked by index until it answers null.
  for (int i = 0;; ++i) {
    CMConfigItem* group = directory.getObject(type, i);
    if (group == nullptr) break;
    // Resource type 0 is required as well as the name, so a group of the same name with another
    // resource type is not taken.
    if (group->getResourceType() == CMResourceType(0) && group->getNameText(200) == wanted) return group;
  }
  CMConfigItem* group = configuration->items().createNewItem({.type = type}).item;
  if (group == nullptr) return nullptr;
  group->rename(wanted.c_str());
  // Comes after the rename so that the stored group carries the name the next search looks for.
  group->updateDataBase(0);
  return group;
}

unsigned CMConfigAgent::autoDiscover() {
  CMConfigItem* group = getAutoDiscoverGroup();
  if (group == nullptr) return CMReturnCode(CMReturnCode::_ReturnCode(kNoAutoDiscoverGroup));
  AutoContext context{this, group};
  // The last argument makes the thread delete itself when finished, so the pointer must not be
  // used once the start has succeeded.
  CMConfigMgrThread* thread = workerThread(&DiscoverWithinThread, &context, static_cast<int>(sizeof context), 1);
  // A start other than 0 is success. The 0 answered here says only that discovery is under way;
  // its outcome goes to the log and the background errors.
  if (thread->start(nullptr) != 0) return 0;
  // A thread that never started cannot delete itself and still belongs to this method.
  delete thread;
  return CMReturnCode(CMReturnCode::_ReturnCode(kNoAutoDiscoverGroup));
}
