// A scheduled update's run over the members of a selection group: each member with its
// window, in window order, waiting for windows to open, on a thread each when the
// members are managed systems or their groups, every member's outcome reported to the
// scheduled update.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/return_codes.h"
#include "foundation/thread_manager.h"
#include "host/trace.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/runtime_state_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCMSE");
constexpr int kNameSize = 201;

std::mutex sleeperMutex;
CMSelectionGroup::WindowSleeper& windowSleeper() {
  static CMSelectionGroup::WindowSleeper sleeper;
  return sleeper;
}

CMSelectionGroup::WindowSleeper currentSleeper() {
  std::lock_guard<std::mutex> guard(sleeperMutex);
  return windowSleeper() ? windowSleeper() : CMConfigMgrThread::defaultSleeper();
}

std::uint64_t unsignedSeconds(const CMTime& time) { return static_cast<std::uint64_t>(time.seconds()); }

std::string nameOf(const CMConfigItem& item) {
  char name[kNameSize] = "";
  item.getName(name, sizeof name);
  return name;
}

// One member for the length of one run: the member with its window on this system's
// clock (0 and 0: no window) and the times as the caller gave them.
class ScheduledUpdateMember {
 public:
  ScheduledUpdateMember(CMConfigItem* item, int useTargetLocalTime, const CMTime& start, const CMTime& end)
      : item_(item),
        windowStart_(start),
        windowEnd_(end),
        requestedStart_(start),
        requestedEnd_(end),
        useTargetLocalTime_(useTargetLocalTime) {
    if (!useTargetLocalTime) return;
    CMTime local(0);
    if (item->getLocalTime(local)) {
      // The member's clock ahead of this one opens its window earlier here.
      const CMTime::Seconds shift = CMConfigItemAttributeSet::now() - local;
      windowStart_ += shift;
      windowEnd_ += shift;
    } else {
      // A member whose clock cannot be read runs at its turn.
      windowStart_ = CMTime(0);
      windowEnd_ = CMTime(0);
    }
  }

  CMConfigItem* item() const { return item_; }
  const CMTime& windowStart() const { return windowStart_; }
  const CMTime& windowEnd() const { return windowEnd_; }
  bool hasWindow() const { return windowStart_.isValid() || windowEnd_.isValid(); }

  // Runs the member's part and reports its result to the update; the member's answer,
  // 0 when it added errors (other than the discrepancies of a comparison).
  int executeUpdate(CMScheduledUpdate* update, int stopOnFailure, CMSchedUpdateErrorSet* errors, int type) {
    std::unique_ptr<CMSchedUpdateErrorSet> own;
    if (errors == nullptr) {
      own = std::make_unique<CMSchedUpdateErrorSet>(*item_);
      errors = own.get();
    }
    const CMTime started = CMConfigItemAttributeSet::now();
    const std::size_t before = errors->entries();
    int answer = item_->executeScheduledUpdate(nullptr, requestedStart_, requestedEnd_, useTargetLocalTime_,
                                               stopOnFailure, errors, type);
    if (update == nullptr) return answer;
    int result = CMScheduledUpdate::kTargetSucceeded;
    if (errors->entries() <= before) {
      answer = 1;
    } else if (type == CMScheduledUpdateItem::kViewDiscrepancies) {
      result = answer != 0 ? CMScheduledUpdate::kTargetDiscrepancies : CMScheduledUpdate::kTargetFailed;
    } else {
      result = CMScheduledUpdate::kTargetFailed;
      answer = 0;
    }
    update->updateComplete(CMConfigItemSignature(*item_), result, started, errors, 0);
    return answer;
  }

  // Reports the result of a member that did not run (or whose run broke off); with
  // `onlyIfNew` a result it already reported stays.
  void indicateFailure(CMScheduledUpdate& update, int result, int onlyIfNew = 0) const {
    if (item_ == nullptr) return;
    if (kTrace.on(zebhost::kTraceDetail)) {
      char name[kNameSize] = "";
      update.getName(name, sizeof name);
      zebhost::tracePrintf(kTrace.name(), "Scheduled action %s config item %s update failed because reason = %i",
                           name, nameOf(*item_).c_str(), result);
    }
    const CMSchedUpdateErrorSet none(*item_);
    update.updateComplete(CMConfigItemSignature(*item_), result, CMConfigItemAttributeSet::now(), &none, onlyIfNew);
  }

 private:
  CMConfigItem* item_;
  CMTime windowStart_;
  CMTime windowEnd_;
  CMTime requestedStart_;
  CMTime requestedEnd_;
  int useTargetLocalTime_;
};

struct MemberList {
  std::vector<std::unique_ptr<ScheduledUpdateMember>> members;
  int useTargetLocalTime;
  CMTime start;
  CMTime end;
};

// Inserted after the members of an equal start: equal starts keep member order.
int CreateUpdateMembers(CMConfigItem* item, void* data) {
  auto* list = static_cast<MemberList*>(data);
  auto member = std::make_unique<ScheduledUpdateMember>(item, list->useTargetLocalTime, list->start, list->end);
  const auto at = std::upper_bound(list->members.begin(), list->members.end(), member,
                                   [](const auto& a, const auto& b) {
                                     return unsignedSeconds(a->windowStart()) < unsignedSeconds(b->windowStart());
                                   });
  list->members.insert(at, std::move(member));
  return 0;
}

// What the run shares with its member threads; it outlives them (the run waits).
struct RunState {
  std::atomic<int> proceed{1};
  std::atomic<int> result{1};
};

// The argument copied into each member's thread.
struct ThreadArgument {
  ScheduledUpdateMember* member;
  CMScheduledUpdate* update;
  RunState* state;
  int stopOnFailure;
  CMSchedUpdateErrorSet* errors;
  int type;
};

// One member's part on the calling thread; an exception out of it is that member's
// failure, reported as its result and as a background error for the update.
int runMember(const ThreadArgument& argument) {
  const unsigned failed = runRecoveryScope(
      kTrace.name(), "ScheduleUpdateWithinThread",
      [&]() -> unsigned {
        return argument.member->executeUpdate(argument.update, argument.stopOnFailure, argument.errors,
                                              argument.type) != 0
                   ? 0u
                   : 1u;
      },
      [&](const CMException& caught) -> unsigned {
        const CMReturnCode code(caught);
        if (argument.update != nullptr) {
          if (argument.errors != nullptr) {
            argument.errors->insert(new CMDefError(argument.update->getHandle(), static_cast<int>(code.code()), 0,
                                                   nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                                                   CMObjectType(0), 0));
          }
          argument.update->postBackgroundError(CMBackgroundError(code, argument.update));
          argument.member->indicateFailure(*argument.update, CMScheduledUpdate::kTargetFailed, 1);
        }
        return 1u;
      });
  if (failed) {
    argument.state->result.store(0);
    if (argument.stopOnFailure) argument.state->proceed.store(0);
  }
  return 0;
}

int ScheduleUpdateWithinThread(void* data, CMThread*) { return runMember(*static_cast<const ThreadArgument*>(data)); }

}  // namespace

CMSelectionGroup::WindowSleeper CMSelectionGroup::setWindowSleeper(WindowSleeper sleeper) {
  std::lock_guard<std::mutex> guard(sleeperMutex);
  WindowSleeper previous = std::move(windowSleeper());
  windowSleeper() = std::move(sleeper);
  return previous;
}

int CMSelectionGroup::executeScheduledUpdate(CMScheduledUpdateItem* scheduled, CMTime& start, CMTime& end,
                                             int localTime, int stopOnFailure, CMSchedUpdateErrorSet* errors,
                                             int type) {
  CMConfigurationPorts* configuration = getConfiguration();
  auto* update = dynamic_cast<CMScheduledUpdate*>(scheduled);
  const bool onDemand = update != nullptr && update->areYouOnDemand();
  // On demand no member has a window, on its own clock or this one.
  MemberList list{{}, onDemand ? 0 : localTime, onDemand ? CMTime(0) : start, onDemand ? CMTime(0) : end};
  RunState state;
  std::size_t dealt = 0;
  // The member threads use the list and the state: both outlive every thread.
  std::unique_ptr<CMThreadManager> threads;
  auto body = [&]() -> int {
    const unsigned walk = CMReturnCode(forEachMember(&CreateUpdateMembers, &list));
    if (walk != 0) {
      if (update != nullptr && configuration != nullptr) {
        // Every listed target hears why the run could not start.
        const int result = (walk & 0xFFFFu) == cmrc::kSelectionMemberMissing ? CMScheduledUpdate::kTargetMissingAtStart
                                                                              : CMScheduledUpdate::kTargetFailed;
        const std::string handles = getExtHandleList();
        std::size_t at = 0;
        while (at < handles.size()) {
          std::size_t comma = handles.find(',', at);
          if (comma == std::string::npos) comma = handles.size();
          CMConfigHandle handle;
          handle.setFromExternChar(handles.substr(at, comma - at).c_str());
          at = comma + 1;
          // A member no longer found is named by an empty signature.
          const CMConfigItem* member = configuration->directory().find(handle);
          const CMConfigItemSignature signature = member != nullptr ? CMConfigItemSignature(*member)
                                                                    : CMConfigItemSignature();
          const CMSchedUpdateErrorSet none;
          update->updateComplete(signature, result, CMConfigItemAttributeSet::now(), &none, 0);
        }
        configuration->background().postBackgroundError(CMBackgroundError(CMReturnCode(walk), nullptr), 1);
      }
      return 0;
    }
    if (list.members.empty()) return 0;
    const int firstType = list.members.front()->item()->getType().getType();
    if (list.members.size() >= 2 &&
        (firstType == CMObjectType::kManagedSystemGroup || firstType == CMObjectType::kManagedSystem)) {
      threads = std::make_unique<CMThreadManager>(nullptr);
    }
    const int checkWindows = onDemand ? 0 : 1;
    int posted = 0;
    auto postOnce = [&](unsigned code, const CMConfigItem* item) {
      if (posted) return;
      posted = 1;
      if (configuration != nullptr) {
        configuration->background().postBackgroundError(CMBackgroundError(CMReturnCode(code), item), 1);
      }
    };
    std::vector<ThreadArgument> arguments;
    for (; dealt < list.members.size() && state.proceed.load() == 1; ++dealt) {
      ScheduledUpdateMember& member = *list.members[dealt];
      bool run = true;
      for (;;) {
        if (configuration != nullptr && configuration->runtime().isQuiescing()) {
          if (update != nullptr) {
            postOnce(cmrc::kWorkEnded, member.item());
            member.indicateFailure(*update, CMScheduledUpdate::kTargetQuiesced);
          }
          state.proceed.store(0);
          state.result.store(0);
          run = false;
          break;
        }
        if (update != nullptr && !update->isEnabled()) {
          postOnce(CMScheduledUpdate::kNotReadyToRun, member.item());
          member.indicateFailure(*update, CMScheduledUpdate::kTargetDisabled);
          state.proceed.store(0);
          state.result.store(0);
          run = false;
          break;
        }
        if (!checkWindows || !member.hasWindow()) break;
        const CMTime now = CMConfigItemAttributeSet::now();
        if (unsignedSeconds(now) < unsignedSeconds(member.windowStart())) {
          // Short steps, so a quiesce or a disabled update is seen on the way.
          const long wait = std::min<long>(member.windowStart() - now, kWindowWaitSeconds);
          CMConfigMgrThread::sleep(static_cast<int>(wait), currentSleeper());
          continue;
        }
        if (unsignedSeconds(now) > unsignedSeconds(member.windowEnd())) {
          if (update != nullptr) {
            postOnce(CMScheduledUpdate::kScheduleMissed, member.item());
            member.indicateFailure(*update, CMScheduledUpdate::kTargetLate);
          }
          state.result.store(0);
          if (stopOnFailure) state.proceed.store(0);
          run = false;
        }
        break;
      }
      if (!run) continue;
      const ThreadArgument argument{&member, update, &state, stopOnFailure, errors, type};
      if (threads) {
        threads->executeNewThread(*new CMConfigMgrThread(
            CMConfigMgrThread::getActiveThread() != nullptr ? CMConfigMgrThread::getActiveThread()->getOwner()
                                                            : nullptr,
            &ScheduleUpdateWithinThread, const_cast<ThreadArgument*>(&argument), sizeof argument, 0));
      } else {
        runMember(argument);
      }
    }
    if (threads) threads->waitForAllThreads();
    return state.result.load();
  };
  const int result = runRecoveryScope(kTrace.name(), "executeScheduledUpdate", body, [&](const CMException& caught) {
    const CMReturnCode code(caught);
    if (update != nullptr) {
      if (errors != nullptr) {
        errors->insert(new CMDefError(update->getHandle(), static_cast<int>(code.code()), 0, nullptr,
                                      CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
      }
      update->postBackgroundError(CMBackgroundError(code, update));
    }
    return 0;
  });
  if (threads) threads->waitForAllThreads();
  // Members the run never reached hear that it stopped before them.
  if (update != nullptr && state.proceed.load() == 0) {
    for (std::size_t i = dealt; i < list.members.size(); ++i) {
      list.members[i]->indicateFailure(*update, CMScheduledUpdate::kTargetNotRun);
    }
  }
  return result;
}
