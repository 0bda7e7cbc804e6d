#include "frontend/locator.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/exception.h"
#include "foundation/time.h"
#include "frontend/anchor.h"
#include "frontend/probe_trace.h"
#include "frontend/request_wrapper.h"
#include "frontend/session_bindings.h"
#include "frontend/table_list.h"
#include "frontend/zebtables.h"
#include "manager/client_port.h"
#include "manager/directory_role.h"
#include "manager/user_session.h"
#include "objectmodel/session_item.h"

namespace probe = zebhost::sqlfront::probe;

namespace {

const char* kUnit = kZebFrontEndTrace.name();

// One ProcessLocate call: the locator's description, the wrapper, the work area and the
// table object of this call.
class LocatorCall {
 public:
  LocatorCall(const ZebLocatorDescription& d, zebPRB1& wrapper, ZebWorkArea& wa, zebtables& table)
      : d_(d), w_(wrapper), wa_(wa), t_(table) {}

  std::uint32_t run();
  // The code of a CMException caught in the call becomes the row's status.
  std::uint32_t failedRow(const CMReturnCode& caught);

 private:
  bool hasConfiguration() const { return wa_.configuration != nullptr; }
  std::uint32_t firstCall();
  std::uint32_t rowLoop();
  bool readParameters();
  void setFirstCallCounters();
  std::uint32_t statusRow();
  // Hands the table object over as the next row (status taken from the request).
  std::uint32_t handRow();
  // Hands the row copy over as it is.
  std::uint32_t handRowCopy();
  std::uint32_t endOfData(bool callLast);
  std::uint32_t endOfDataByRule();
  void applyCounterRule(ZebCounterRule rule);
  void select() { t_.zeb_Select(&wa_); }
  // A row that says the table has no such action (or mode): no row operation runs.
  void actionNotKnown() {
    t_.setIndexValues(&wa_);
    wa_.requestStatus = CMReturnCode::_ReturnCode(CMReturnCode::kActionNotKnown);
  }
  bool status6072() const { return wa_.requestStatus.code() == cmrc::wide(cmrc::kAffinityNotIncluded); }

  // The special loops.
  std::uint32_t itemActionLoop();
  std::uint32_t topologyLoop();
  std::uint32_t topologyListLoop();
  std::uint32_t topologyGroupsLoop();
  std::uint32_t topologyRootsLoop();
  std::uint32_t backgroundErrorCall();
  std::uint32_t exchangeLoop();

  const ZebLocatorDescription& d_;
  zebPRB1& w_;
  ZebWorkArea& wa_;
  zebtables& t_;
};

std::uint32_t LocatorCall::run() {
  if (d_.loop == ZebLoopKind::kBackgroundError) return backgroundErrorCall();
  if (wa_.rowPointer == nullptr) return firstCall();
  return rowLoop();
}

bool LocatorCall::readParameters() {
  for (const ZebNamedParameter& parameter : d_.parameters) {
    if (parameter.name == nullptr) break;
    const char*& slot = wa_.namedParameters[parameter.slot];
    if (parameter.onlyWhenSlotEmpty && slot != nullptr) continue;
    slot = w_.zeb_GetParmA(parameter.name);
    if (slot != nullptr && parameter.modeWhenGiven != 0) wa_.mode = parameter.modeWhenGiven;
  }
  // An absent parameter leaves a host status behind that is no failure of the call.
  w_.setStatus(0);
  return true;
}

void LocatorCall::setFirstCallCounters() {
  wa_.rowCounter = 0;
  wa_.rowTotal = d_.totalStartsAtOne ? 1 : 0;
  if (d_.clearsThirdCounter) wa_.thirdCounter = 0;
  if (d_.firstMode != 0) wa_.mode = d_.firstMode;
}

std::uint32_t LocatorCall::firstCall() {
  setFirstCallCounters();
  if (d_.parametersBeforeIndex) readParameters();
  const int index = w_.GetIndex();
  if (index != zebPRB1::kIndexRead) {
    zebhost::tracePrintf(kUnit, d_.indexFailureSays022 ? "ZEBT022E Get Index Values Failed, rc=%X"
                                                       : "ZEBT013E Get Index Values Failed, rc=%X",
                         static_cast<unsigned>(index));
    return probe::kLocatorFailed;
  }
  if (!d_.parametersBeforeIndex) readParameters();
  if (!hasConfiguration()) {
    t_.setIndexValues(&wa_);
    // Every table answers one status row without a configuration; the countdown does
    // it through its loop.
    if (d_.loop == ZebLoopKind::kD) {
      wa_.rowCounter = 1;
      return rowLoop();
    }
    return statusRow();
  }
  const int first = t_.zeb_First(&wa_);
  switch (d_.loop) {
    case ZebLoopKind::kD:
    case ZebLoopKind::kItemAction:
      return rowLoop();  // zeb_First's result is not looked at
    default:
      return first == 0 ? rowLoop() : statusRow();
  }
}

std::uint32_t LocatorCall::statusRow() {
  applyCounterRule(d_.statusRow);
  // Without a configuration (or after a refused first call) the next call must end:
  // a loop that would go on from these counters is stopped here.
  if (d_.loop == ZebLoopKind::kItemAction || d_.loop == ZebLoopKind::kTopology) wa_.rowCounter = 0;
  return handRow();
}

std::uint32_t LocatorCall::handRow() {
  t_.takeStatus(&wa_);
  t_.copyToRow(&wa_);
  return handRowCopy();
}

std::uint32_t LocatorCall::handRowCopy() {
  wa_.rowPointer = wa_.rowCopy();
  w_.zeb_PutJVAL(wa_.rowPointer);
  if (wa_.requestStatus.code() != 0) applyCounterRule(d_.stopRule);
  return probe::kRowHandedOver;
}

void LocatorCall::applyCounterRule(ZebCounterRule rule) {
  switch (rule) {
    case ZebCounterRule::kNone:
      break;
    case ZebCounterRule::kBoth:
      wa_.rowCounter = 0;
      wa_.rowTotal = 0;
      break;
    case ZebCounterRule::kCounter:
      wa_.rowCounter = 0;
      break;
    case ZebCounterRule::kOne:
      wa_.rowCounter = 1;
      break;
    case ZebCounterRule::kTotal:
      wa_.rowTotal = 0;
      break;
    case ZebCounterRule::kCounterUnlessContinue:
      if (wa_.continueFlag == 0) wa_.rowCounter = 0;
      break;
    case ZebCounterRule::kCounterThenLast:
      wa_.rowCounter = 0;
      if (hasConfiguration()) t_.zeb_Last(&wa_);
      break;
  }
}

std::uint32_t LocatorCall::endOfData(bool callLast) {
  if (callLast && hasConfiguration()) t_.zeb_Last(&wa_);
  wa_.rowPointer = nullptr;
  w_.zeb_PutJVAL(nullptr);
  return probe::kEndOfData;
}

std::uint32_t LocatorCall::endOfDataByRule() {
  switch (d_.lastRule) {
    case ZebLastRule::kYes:
      return endOfData(true);
    case ZebLastRule::kPastTotal:
      return endOfData(wa_.rowCounter != 0 && wa_.rowCounter > wa_.rowTotal);
    case ZebLastRule::kNo:
      return endOfData(false);
    case ZebLastRule::kAtCounterZeroOnly:
      return endOfData(wa_.rowCounter == 0);
  }
  return endOfData(false);
}

std::uint32_t LocatorCall::rowLoop() {
  // A first call without a configuration hands its status row; a later call of such a
  // query has nothing to ask of the table.
  if (!hasConfiguration() && d_.loop != ZebLoopKind::kD) return endOfData(false);
  switch (d_.loop) {
    case ZebLoopKind::kA:
      if (wa_.rowCounter >= wa_.rowTotal) return endOfDataByRule();
      ++wa_.rowCounter;
      select();
      return handRow();
    case ZebLoopKind::kA2:
      if (wa_.rowCounter >= wa_.rowTotal) return endOfDataByRule();
      select();
      ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kB:
    case ZebLoopKind::kB2:
    case ZebLoopKind::kPrototypeUse:
      if (wa_.rowCounter == 0 || wa_.rowCounter > wa_.rowTotal) return endOfDataByRule();
      if (d_.loop == ZebLoopKind::kPrototypeUse && wa_.action == kZebActionDelete) {
        t_.zeb_Delete(&wa_);
      } else {
        select();
      }
      if (d_.loop == ZebLoopKind::kB2) ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kC:
      if (wa_.rowCounter != 0) return endOfDataByRule();
      wa_.rowCounter = 1;
      select();
      return handRow();
    case ZebLoopKind::kD: {
      if (wa_.rowCounter == 0) return endOfDataByRule();
      --wa_.rowCounter;
      // The row is what zeb_First (or the status of the first call) left; later calls
      // hand the same row copy again.
      if (wa_.rowPointer == nullptr) return handRow();
      return handRowCopy();
    }
    case ZebLoopKind::kItemAction:
      return itemActionLoop();
    case ZebLoopKind::kTopology:
      return topologyLoop();
    case ZebLoopKind::kProperty:
      if (wa_.rowCounter == 0) return endOfData(true);
      if (wa_.rowCounter > wa_.rowTotal) return endOfDataByRule();
      if (wa_.action == kZebActionUpdate) {
        t_.zeb_Update(&wa_);
      } else {
        select();
      }
      // A value that spans several rows keeps the counter until its last piece.
      if (wa_.thirdCounter == 0) ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kGlobalVariable:
      if (wa_.rowCounter >= wa_.rowTotal) return endOfDataByRule();
      switch (wa_.action) {
        case 1:
          t_.zeb_Delete(&wa_);
          break;
        case 2:
          t_.zeb_Insert(&wa_);
          break;
        case 3:
          if (wa_.wasReceived(2)) {
            select();
          } else {
            t_.zeb_SelectAll(&wa_);
          }
          break;
        case 4:
          t_.zeb_Update(&wa_);
          break;
        default:
          actionNotKnown();
          break;
      }
      ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kValidation:
      if (wa_.rowCounter >= wa_.rowTotal) return endOfDataByRule();
      t_.zeb_MakeEntryCurrent(&wa_, wa_.rowCounter);
      select();
      ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kTwoLevel:
      if (wa_.rowCounter >= wa_.rowTotal) return endOfDataByRule();
      if (wa_.secondCounter >= wa_.secondTotal) {
        t_.zeb_MakeEntryCurrent(&wa_, wa_.rowCounter);
        wa_.secondCounter = 0;
        wa_.secondTotal = 0;
      }
      select();
      if (wa_.secondCounter >= wa_.secondTotal) ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kSchedule:
      if (wa_.rowCounter == 0) return endOfData(true);
      if (wa_.rowCounter > wa_.rowTotal || wa_.requestStatus.code() != 0) return endOfDataByRule();
      switch (wa_.mode) {
        case 5:
          select();
          break;
        case 1:
        case 2:
        case 4:
        case 10:
          t_.zeb_ModeOperation(&wa_, wa_.mode);
          break;
        default:
          actionNotKnown();
          break;
      }
      ++wa_.rowCounter;
      return handRow();
    case ZebLoopKind::kExchange:
      return exchangeLoop();
    case ZebLoopKind::kBackgroundError:
      break;
  }
  return endOfData(false);
}

std::uint32_t LocatorCall::itemActionLoop() {
  if (wa_.rowCounter == 0) return endOfData(false);
  if (wa_.rowCounter > wa_.rowTotal) return endOfData(true);
  // A row operation that fails ends the data without handing its row over.
  if (t_.zeb_Select(&wa_) != 0) return endOfData(true);
  return handRow();
}

std::uint32_t LocatorCall::topologyLoop() {
  if (wa_.rowCounter == 0) return endOfData(false);
  switch (wa_.mode) {
    case 2:
      t_.zeb_SelectNew(&wa_);
      wa_.rowCounter = 0;
      return handRow();
    case 3:
    case 4:
    case 11:
    case 12:
      t_.zeb_Delete(&wa_);
      wa_.rowCounter = 0;
      return handRow();
    case 8:
      t_.zeb_SelectName(&wa_);
      wa_.rowCounter = 0;
      return handRow();
    case 5:
      return topologyListLoop();
    case 6:
      return topologyGroupsLoop();
    case 7:
      return topologyRootsLoop();
    case 9:
      if (t_.zeb_ListDone(&wa_)) return endOfData(false);
      select();
      ++wa_.rowCounter;
      wa_.continueFlag = 1;
      return handRow();
    default:
      return endOfData(false);
  }
}

// Mode 5: the entries of the table's item list; an item the session may not see
// (6072) is passed over.
std::uint32_t LocatorCall::topologyListLoop() {
  for (;;) {
    if (wa_.rowCounter > wa_.rowTotal) return endOfData(false);
    wa_.foundItem = t_.zeb_ListItem(&wa_, wa_.rowCounter - 1);
    if (wa_.action == kZebActionDelete) {
      t_.zeb_Delete(&wa_);
      break;
    }
    select();
    if (!status6072()) break;
    wa_.requestStatus = CMReturnCode();
    ++wa_.rowCounter;
  }
  ++wa_.rowCounter;
  return handRow();
}

// Mode 6: the top-level system groups by position.
std::uint32_t LocatorCall::topologyGroupsLoop() {
  for (;;) {
    CMConfigItem* item = wa_.configuration->ports().directory().getObject(
        CMObjectType(CMObjectType::kManagedSystemGroup), wa_.rowCounter - 1);
    if (item == nullptr && wa_.rowCounter > wa_.rowTotal) return endOfData(false);
    wa_.foundItem = item;
    select();
    ++wa_.rowCounter;
    if (status6072()) {
      wa_.requestStatus = CMReturnCode();
      continue;
    }
    if (item != nullptr) return handRow();
    // The group counted at the start is gone: its row says so with the bare number.
    t_.takeStatus(&wa_);
    t_.putStatus(static_cast<std::int32_t>(cmrc::kItemNotFound));
    t_.copyToRow(&wa_);
    return handRowCopy();
  }
}

// Mode 7: the top-level prototype roots, type by type.
std::uint32_t LocatorCall::topologyRootsLoop() {
  // Object type 16 stands first in the walk; no item has it today, so it gives no row.
  static constexpr std::int32_t kRootTypes[] = {16, CMObjectType::kSystemModelRoot, CMObjectType::kGroupModelRoot,
                                                CMObjectType::kResourceModelRoot};
  constexpr int kTypes = static_cast<int>(sizeof kRootTypes / sizeof kRootTypes[0]);
  while (wa_.secondCounter < kTypes) {
    CMConfigItem* item = wa_.configuration->ports().directory().getObject(CMObjectType(kRootTypes[wa_.secondCounter]),
                                                                  wa_.rowCounter - 1);
    if (item == nullptr) {
      ++wa_.secondCounter;
      wa_.rowCounter = 1;
      continue;
    }
    wa_.foundItem = item;
    select();
    ++wa_.rowCounter;
    if (status6072()) {
      wa_.requestStatus = CMReturnCode();
      continue;
    }
    return handRow();
  }
  return endOfData(false);
}

std::uint32_t LocatorCall::backgroundErrorCall() {
  // The table reads the background errors as the background does; a client's query
  // keeps its own session.
  if (hasConfiguration() && w_.connectionId() == 0) wa_.configuration->ports().background().indicateBackgroundThread();
  if (wa_.rowPointer == nullptr) {
    wa_.rowCounter = 0;
    wa_.rowTotal = 0;
    const int index = w_.GetIndex();
    if (index != zebPRB1::kIndexRead) {
      zebhost::tracePrintf(kUnit, "ZEBT013E Get Index Values Failed, rc=%X", static_cast<unsigned>(index));
      return probe::kLocatorFailed;
    }
    if (!hasConfiguration()) {
      t_.setIndexValues(&wa_);
      return statusRow();
    }
    if (t_.zeb_First(&wa_) != 0) {
      // Refused (no session): the client is told at once.
      if (wa_.requestStatus.code() != 0) return statusRow();
      // No error is ready: the table's callback wakes the request, whose next call is
      // a first call again.
      wa_.rowCounter = 0;
      w_.zeb_DeRegisterRequest();
      return probe::kAnswerLater;
    }
  } else if (!hasConfiguration()) {
    return endOfData(false);
  }
  if (t_.zeb_Select(&wa_) == 0) return handRow();
  const std::uint32_t end = endOfData(true);
  w_.zeb_DeRegisterRequest();
  return end;
}

std::uint32_t LocatorCall::exchangeLoop() {
  if (wa_.action == kZebActionInsert) {
    // A refused first call leaves the total 0: its status row was the request's one row.
    if (wa_.rowTotal == 0 || wa_.rowCounter > wa_.rowTotal) return endOfData(true);
    wa_.namedParameters[kZebParameterText] = w_.zeb_GetParmA("XML_LINE");
    w_.setStatus(0);
    select();
    return handRow();
  }
  if (wa_.rowTotal == 0 || wa_.rowCounter > wa_.rowTotal) return endOfDataByRule();
  select();
  return handRow();
}

std::uint32_t LocatorCall::failedRow(const CMReturnCode& caught) {
  if (d_.loop == ZebLoopKind::kItemAction) wa_.rowCounter = 0;
  wa_.requestStatus = CMReturnCode(static_cast<unsigned>(caught.code()));
  return handRow();
}

const ZebTableClass* tableClassOrMessage(const ZebLocatorDescription& d, const ZebTableClass* table) {
  if (table == nullptr) zebhost::tracePrintf(kUnit, "ZEBT030E Table %s (%s) is not available", d.directoryName, d.className);
  return table;
}

}  // namespace

std::uint32_t zeb_SetUpLocate(const ZebLocatorDescription& d, const ZebTableClass* tableClass, std::uint16_t requestId,
                              probe::RequestBlock* block) {
  CMTraceScope traced(kZebFrontEndTrace, "SetUpLocate", kTraceLevelPrivate);
  const ZebTableClass* table = tableClassOrMessage(d, tableClass);
  if (table == nullptr) return probe::kLocatorFailed;
  zebPRB1 wrapper(requestId, block, table->binding);
  return wrapper.status() != 0 ? probe::kLocatorFailed : probe::kRowHandedOver;
}

std::uint32_t zeb_TearDownLocate(const ZebLocatorDescription& d, const ZebTableClass* table, std::uint16_t requestId,
                                 probe::RequestBlock* block) {
  CMTraceScope traced(kZebFrontEndTrace, "TearDownLocate", kTraceLevelPrivate);
  zebPRB1 wrapper(requestId, block, table != nullptr ? table->binding : &ZebTableBinding::common);
  wrapper.zeb_DeRegisterRequest();
  if (ZebWorkArea* wa = wrapper.workArea()) {
    // What the table kept for the query goes with it, however the query ended.
    wa->tableState.reset();
    delete wa->traceEntry;
    wa->traceEntry = nullptr;
  }
  return wrapper.status();
}

std::uint32_t zeb_ProcessLocate(const ZebLocatorDescription& d, const ZebTableClass* tableClass,
                                std::uint16_t requestId, probe::RequestBlock* block) {
  CMTraceScope traced(kZebFrontEndTrace, "ProcessLocate", kTraceLevelPrivate);
  const ZebTableClass* table = tableClassOrMessage(d, tableClass);
  if (table == nullptr) return probe::kLocatorFailed;
  zebPRB1 wrapper(requestId, block, table->binding);
  if (wrapper.status() != 0) {
    zebhost::tracePrintf(kUnit, "ZEBT022E Process/Init Class failed, status=%X", wrapper.status());
    return probe::kLocatorFailed;
  }
  ZebWorkArea* wa = wrapper.workArea();
  ZebTableSlot slot;
  zebtables* object = table->make(slot, wa, 1);
  wa->backgroundAllowed = d.backgroundAllowed ? 1 : 0;
  const int anchor = zeb_GetAnc(wa, nullptr, 0, 1);
  if (anchor != kZebAnchorHeldConfiguration && anchor != kZebAnchorCreatedConfiguration &&
      (d.loop != ZebLoopKind::kBackgroundError || kZebFrontEndTrace.on(zebhost::kTraceError))) {
    zebhost::tracePrintf(kUnit, "ZEBT001E Get Anchor failed, status=%X", static_cast<unsigned>(anchor));
  }
  LocatorCall call(d, wrapper, *wa, *object);
  // Only the failure's code outlives the frame: an empty optional exception would still
  // clear its whole processor record at every row.
  std::optional<CMReturnCode> failure;
  std::uint32_t code = probe::kLocatorFailed;
  {
    CMRecoveryFrame frame(d.directoryName, "ProcessLocate");
    try {
      code = call.run();
    } catch (const CMException& e) {
      const CMException held =
          CMConfigEnvironment::catchInScope(e, d.directoryName, "ProcessLocate");
      // Without an environment the frame keeps nothing; the row still says what failed.
      failure.emplace(held.code() != 0 ? held.code() : e.code());
    } catch (const std::bad_alloc&) {
      const CMException held =
          CMConfigEnvironment::catchAllocationFailure(d.directoryName, "ProcessLocate");
      failure.emplace(held.code() != 0 ? held.code()
                                       : CMReturnCode(CMReturnCode::kKitOutOfStorage).code());
    }
  }
  if (failure) code = call.failedRow(*failure);
  if (d.loop == ZebLoopKind::kExchange && kZebFrontEndTrace.on(zebhost::kTraceFlow)) {
    char now[18] = {};
    CMTime().getVTTime(now, sizeof now);
    zebhost::tracePrintf(kUnit, "%s Exited Locator", now);
  }
  return code;
}

namespace {

// Whether the handle text is the one the request's last accepted check holds, for the
// same configuration and connection, with no session binding changed since.
// The text is the USER_HNDL slot, at least kZebIndexSlotSize bytes (a check is made only
// when the table has that column), so its first 17 bytes compare whole.
bool sameAsLastCheck(const ZebWorkArea& wa, const char* text, std::uint64_t connection) {
  const ZebSessionCheck& check = wa.sessionCheck;
  return check.valid && wa.indexCount > 1 && check.configuration == wa.configuration &&
         check.connection == connection && std::memcmp(check.text, text, sizeof check.text) == 0 &&
         check.bindingsGeneration == ZebSessionBindings::generation();
}

}  // namespace

int zeb_setActiveSession(ZebWorkArea* wa) {
  CMClientPort* configuration = wa->configuration;
  if (configuration == nullptr) return kZebStatusRow;
  ZebSessionCheck& check = wa->sessionCheck;
  const auto refuse = [&] {
    // A request thread may still carry the session of an earlier request: it goes.
    configuration->bindSession(static_cast<CMSessionItem*>(nullptr));
    wa->session = nullptr;
    // A stopping configuration finds no session any more: the client is told that it
    // stops, not that its session is unknown.
    wa->requestStatus = CMReturnCode::_ReturnCode(configuration->ports().runtime().isQuiescing() != 0
                                                      ? CMReturnCode::kNoConfiguration
                                                      : CMReturnCode::kNoSessionForAccess);
    check.valid = false;
    return kZebStatusRow;
  };
  const char* text = wa->indexCount > 1 ? wa->indexText(1) : "";
  // Internal callers (connection 0) come from the host itself; a client connection
  // never gets the background session, and only its own sessions.
  const std::uint64_t connection = wa->wrapper != nullptr ? wa->wrapper->connectionId() : 0;
  const bool checked = sameAsLastCheck(*wa, text, connection);
  if (!checked) {
    check.valid = false;
    if (!zeb_IsHandleText(text)) return refuse();
    zeb_HexToBytes(text, check.handle, 8);
  }
  const CMConfigHandle handle(reinterpret_cast<const char*>(check.handle));
  if (handle.isNull()) {
    if (wa->backgroundAllowed == 0 || connection != 0) return refuse();
    configuration->ports().background().indicateBackgroundThread();
    wa->session = configuration->activeUserSession();
    return 0;
  }
  if (checked) {
    // The same session, still registered as it was and already bound to this thread.
    const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
    if (thread != nullptr && thread->getActiveSession() == check.sessionItem &&
        configuration->registryVersion() == check.registryVersion) {
      wa->session = check.session;
      return 0;
    }
  }
  // Read before the look-ups: a change after them makes the next row look again.
  const std::uint64_t generation = ZebSessionBindings::generation();
  const std::uint64_t registryVersion = configuration->registryVersion();
  if (connection != 0 && !checked) {
    const ZebSessionBindings* bindings = ZebSessionBindings::of(*wa);
    if (bindings == nullptr || !bindings->isBoundTo(handle, connection)) return refuse();
  }
  // A session ended meanwhile (log-off, time-out) is no longer registered: refused here.
  configuration->bindSession(handle);
  CMSessionItem* bound = configuration->ports().sessions().getActiveSession();
  wa->session = configuration->activeUserSession();
  if (wa->session == nullptr) return refuse();
  if (!checked) {
    std::memcpy(check.text, text, sizeof check.text);
    check.connection = connection;
    check.configuration = configuration;
    check.bindingsGeneration = generation;
  }
  // A change under way (odd count) leaves nothing to rely on.
  check.valid = registryVersion % 2 == 0;
  check.registryVersion = registryVersion;
  check.sessionItem = bound;
  check.session = wa->session;
  return 0;
}
