#include "manager/background_error_set.h"

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_event.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "objectmodel/config_handle.h"

namespace {

constexpr const char* kUnit = "ZEBCCMBE";

// Every operation runs in a recovery frame; a caught exception has been reported there
// (and quiesces the manager when it is not recoverable) and is passed on to the caller
// once the frame is closed, which is after the set's mutex was released.
template <typename Body>
auto inFrame(const char* function, Body&& body) -> decltype(body()) {
  return runRecoveryScope(kUnit, function, std::forward<Body>(body), [](const CMException& caught) {
    passOnFailure(caught);
    return decltype(body())();
  });
}

}  // namespace

CMBackgroundErrorSet::CMBackgroundErrorSet(int maxEntries) : maxEntries_(maxEntries) {}

CMBackgroundErrorSet::~CMBackgroundErrorSet() {
  for (auto& queued : errors_) queued.error->setSavedError(nullptr);
}

int CMBackgroundErrorSet::maxEntriesFromSettings() {
  // A negative bound would refuse every error, and text that is no number must not pass
  // as 0 (no limit) unnoticed: both give the default, said on standard error.
  return static_cast<int>(zebhost::decimalSettingValue("ZEB_MAX_ERROR", zebhost::findSetting("ZEB_MAX_ERROR"),
                                                       kDefaultMaxEntries, 0, INT_MAX));
}

void CMBackgroundErrorSet::resetMaxEntries(int maxEntries) {
  CMMutexLock lock(mutex_);
  maxEntries_ = maxEntries;
}

CMBackgroundError* CMBackgroundErrorSet::insert(CMBackgroundError* error) {
  if (error == nullptr) return nullptr;
  return inFrame("insert", [&]() -> CMBackgroundError* {
    CMMutexLock lock(mutex_);
    if (maxEntries_ != 0 && static_cast<int>(errors_.size()) >= maxEntries_) return nullptr;
    errors_.push_back(Queued{std::unique_ptr<CMBackgroundError>(error), ++inserted_});
    wakeReaders();
    if (!waiters_.empty()) {
      CMConfigMgrEvent* first = waiters_.front();
      waiters_.pop_front();
      first->post();
    } else if (callback_ != nullptr) {
      const CMBackgroundErrorCallback callback = callback_;
      void* data = callbackData_;
      callback_ = nullptr;
      callbackData_ = nullptr;
      callback(data);
    }
    return error;
  });
}

std::unique_ptr<CMBackgroundError> CMBackgroundErrorSet::getNextError(int wait, CMBackgroundErrorCallback callback,
                                                                      void* data) {
  return inFrame("getNextError", [&]() -> std::unique_ptr<CMBackgroundError> {
    CMMutexLock lock(mutex_);
    if (errors_.empty() && wait == 0) {
      callback_ = callback;
      callbackData_ = callback != nullptr ? data : nullptr;
      return nullptr;
    }
    for (;;) {
      if (quiesced_) return nullptr;
      if (!errors_.empty()) {
        std::unique_ptr<CMBackgroundError> oldest = std::move(errors_.front().error);
        errors_.pop_front();
        return oldest;
      }
      // The event outlives the poster's use of it: the poster posts under the mutex,
      // which this reader takes back before the event goes out of scope.
      CMConfigMgrEvent arrived;
      waiters_.push_back(&arrived);
      lock.unlock();
      arrived.wait();
      lock.lock();
    }
  });
}

std::unique_ptr<CMBackgroundError> CMBackgroundErrorSet::takeNextError(const CMBackgroundErrorFilter& mayHave,
                                                                       CMBackgroundErrorCallback callback, void* data) {
  return inFrame("takeNextError", [&]() -> std::unique_ptr<CMBackgroundError> {
    for (;;) {
      // The reader's choice may look items up and take their locks: it is made on a
      // copy of the queued items' handles, outside the mutex.
      std::vector<std::pair<std::uint64_t, CMConfigHandle>> queued;
      std::uint64_t lastSeen = 0;
      {
        CMMutexLock lock(mutex_);
        if (quiesced_) return nullptr;
        queued.reserve(errors_.size());
        for (const Queued& entry : errors_) queued.emplace_back(entry.number, entry.error->getItemHandle());
        lastSeen = inserted_;
      }
      std::optional<std::uint64_t> chosen;
      for (const auto& [number, item] : queued) {
        if (mayHave(item)) {
          chosen = number;
          break;
        }
      }
      CMMutexLock lock(mutex_);
      if (quiesced_) return nullptr;
      if (chosen) {
        for (auto it = errors_.begin(); it != errors_.end(); ++it) {
          if (it->number != *chosen) continue;
          std::unique_ptr<CMBackgroundError> taken = std::move(it->error);
          errors_.erase(it);
          return taken;
        }
        continue;  // another reader took it meanwhile: choose again
      }
      // An error inserted since the copy was not looked at: look again rather than
      // register and miss its wake-up.
      if (inserted_ != lastSeen) continue;
      if (callback != nullptr) readers_.push_back(Reader{callback, data});
      return nullptr;
    }
  });
}

void CMBackgroundErrorSet::forgetReader(const void* data) {
  CMMutexLock lock(mutex_);
  std::erase_if(readers_, [data](const Reader& reader) { return reader.data == data; });
}

int CMBackgroundErrorSet::registeredReaders() const {
  CMMutexLock lock(mutex_);
  return static_cast<int>(readers_.size());
}

void CMBackgroundErrorSet::wakeReaders() {
  // Taken out first: a callback may register again only through another thread, and
  // each registration is called at most once.
  std::vector<Reader> woken;
  woken.swap(readers_);
  for (const Reader& reader : woken) reader.callback(reader.data);
}

CMReturnCode CMBackgroundErrorSet::saveBackgroundErrors(CMBackgroundErrorStore& store) {
  return inFrame("CMBackgroundErrorSet::saveBackgroundErrors", [&]() -> CMReturnCode {
    CMMutexLock lock(mutex_);
    CMReturnCode result;
    bool unitTaken = false;
    for (auto& queued : errors_) {
      CMBackgroundError* error = queued.error.get();
      if (error->getSavedError() != nullptr) continue;
      CMSavedErrorItem* item = store.createSavedError(*error);
      if (item == nullptr) continue;
      error->setSavedError(item);
      if (!unitTaken) {
        store.beginSaving();
        unitTaken = true;
      }
      if (store.writeSavedError(item) == 0) result = CMReturnCode(CMReturnCode::kNotStored);
    }
    // A commit that fails has written nothing either: the pass must not answer success.
    if (unitTaken && store.endSaving(result.code() == 0 ? 1 : 0) == 0) {
      result = CMReturnCode(CMReturnCode::kNotStored);
    }
    return result;
  });
}

void CMBackgroundErrorSet::quiesce() {
  inFrame("CMBackgroundErrorSet::quiesce", [&] {
    CMMutexLock lock(mutex_);
    quiesced_ = 1;
    // Readers with callbacks look again and find the set closed.
    wakeReaders();
    while (!waiters_.empty()) {
      CMConfigMgrEvent* last = waiters_.back();
      waiters_.pop_back();
      last->post();
    }
  });
}

int CMBackgroundErrorSet::size() const {
  CMMutexLock lock(mutex_);
  return static_cast<int>(errors_.size());
}

int CMBackgroundErrorSet::isQuiesced() const {
  CMMutexLock lock(mutex_);
  return quiesced_;
}

int CMBackgroundErrorSet::waitingReaders() const {
  CMMutexLock lock(mutex_);
  return static_cast<int>(waiters_.size());
}
