#include "agents/sql_resource_manager.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_event.h"
#include "foundation/message_log.h"
#include "foundation/thread.h"

namespace {

const char* const kUnit = "ZEBCSQLM";
constexpr int kInternalErrorMessage = 4;
constexpr int kBadMutexCreate = 17;
constexpr int kOpenPathFailed = 2;

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// ---- request set ----

struct CM_SQL_Request_Set::Waiter {
  CMConfigMgrEvent event;
  // Set under the set's mutex before the set's destructor posts the event; read by the
  // waiter alone afterwards, never through the set, which is gone by then.
  bool setGone = false;
};

CM_SQL_Request_Set::CM_SQL_Request_Set(int type, const char* text, CM_SQL_ThruNodePool* pool,
                                       int maximum)
    : type_(type), pool_(pool), maximum_(maximum) {
  const std::string statement = text != nullptr ? text : "";
  const char* thruNode = pool != nullptr ? pool->getThruNodeName() : nullptr;
  const std::size_t at = statement.find('@');
  if (thruNode != nullptr && at != std::string::npos) {
    text_ = statement.substr(0, at) + thruNode + statement.substr(at + 1);
  } else {
    text_ = statement;
  }
  ok_ = mutex_.OK();
  if (!ok_ && pool != nullptr && pool->getLog() != nullptr) {
    pool->getLog()->LogError(kInternalErrorMessage, kBadMutexCreate, "BAD_MUTEX_CREATE",
                             "CM_SQL_Request_Set constructor",
                             static_cast<int>(mutex_.getErrorCode()));
  }
}

CM_SQL_Request_Set::~CM_SQL_Request_Set() {
  std::deque<std::shared_ptr<Waiter>> woken;
  std::vector<std::unique_ptr<CM_SQL_EngineRequest>> requests;
  {
    CMMutexLock hold(mutex_);
    ok_ = 0;
    text_.clear();
    for (const std::shared_ptr<Waiter>& waiter : waiters_) waiter->setGone = true;
    woken.swap(waiters_);
    requests.swap(requests_);
  }
  for (const std::shared_ptr<Waiter>& waiter : woken) waiter->event.post();
}

CM_SQL_EngineRequest* CM_SQL_Request_Set::getRequest() {
  if (!ok_ || pool_ == nullptr) return nullptr;
  // The caller's event is made when it first has to wait: most borrowers find a request.
  std::shared_ptr<Waiter> waiter;
  bool woken = false;  // back from a wait, counted in woken_ until this look
  for (;;) {
    CMMutexLock hold(mutex_);
    if (woken) --woken_;
    CM_SQL_EngineRequest* request = nullptr;
    for (const std::unique_ptr<CM_SQL_EngineRequest>& entry : requests_) {
      if (!entry->inUse()) {
        request = entry.get();
        break;
      }
    }
    if (request == nullptr && static_cast<int>(requests_.size()) < maximum_) {
      // Made under the mutex, so that the set never holds more than its maximum.
      std::unique_ptr<CM_SQL_EngineRequest> made(
          CM_SQL_EngineRequest::createSQLRequest(type_, text_.c_str(), pool_->getPathHandle(),
                                                 pool_->getManager(), pool_->getLog(), this));
      if (made == nullptr || made->create(pool_->getPathHandle()) != 0 || !made->isOpen()) {
        hold.unlock();
        return nullptr;  // `made` goes with its plans; the count is unchanged
      }
      request = made.get();
      requests_.push_back(std::move(made));
    }
    if (request != nullptr) {
      // Only the request itself is ours past the mutex: another caller may grow the
      // list (moving its entries) or retire a request (shifting them) meanwhile.
      request->use(1);
      // Returns made while this caller was on its way wake no one: the next waiter is
      // woken here when a request is left for it.
      const std::shared_ptr<Waiter> next = wakeableLocked();
      hold.unlock();
      if (next) next->event.postOutsideLock();
      request->clearParmMarkerValues();
      return request;
    }
    if (!waiter) {
      waiter = std::make_shared<Waiter>();
      if (!waiter->event.OK()) return nullptr;
    }
    // A waiter woken for a request another caller took first keeps its place.
    if (woken) {
      waiters_.push_front(waiter);
    } else {
      waiters_.push_back(waiter);
    }
    hold.unlock();
    waiter->event.wait();
    if (waiter->setGone) return nullptr;
    woken = true;
  }
}

std::shared_ptr<CM_SQL_Request_Set::Waiter> CM_SQL_Request_Set::wakeableLocked() {
  // One waiter on its way at a time: a borrower coming back at once takes the request it
  // returned before a woken waiter can look, and waking a waiter at every return would
  // wake most of them for nothing, each to queue again.
  if (woken_ > 0 || waiters_.empty()) return nullptr;
  bool left = static_cast<int>(requests_.size()) < maximum_;
  for (const std::unique_ptr<CM_SQL_EngineRequest>& entry : requests_) left = left || !entry->inUse();
  if (!left) return nullptr;
  std::shared_ptr<Waiter> next = std::move(waiters_.front());
  waiters_.pop_front();
  ++woken_;
  return next;
}

void CM_SQL_Request_Set::doneWith(CM_SQL_EngineRequest* request) {
  if (request == nullptr) return;
  std::unique_ptr<CM_SQL_EngineRequest> retired;
  std::shared_ptr<Waiter> next;
  {
    CMMutexLock hold(mutex_);
    request->use(0);
    if (!request->okToReuse()) {
      for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        if (it->get() == request) {
          retired = std::move(*it);
          requests_.erase(it);
          break;
        }
      }
    }
    next = wakeableLocked();
  }
  // The engine release of a retired request and the wake-up run outside the mutex.
  retired.reset();
  // The waiter's event is shared with this call, so it may be woken past the mutex.
  if (next) next->event.postOutsideLock();
}

const char* CM_SQL_Request_Set::getThruNodeName() const {
  return pool_ != nullptr ? pool_->getThruNodeName() : nullptr;
}

int CM_SQL_Request_Set::requests() const {
  CMMutexLock hold(mutex_);
  return static_cast<int>(requests_.size());
}

int CM_SQL_Request_Set::waiting() const {
  CMMutexLock hold(mutex_);
  return static_cast<int>(waiters_.size());
}

bool CM_SQL_Request_Set::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         static_cast<const CM_SQL_Request_Set*>(other)->type_ == type_;
}

// ---- thru-node pool ----

CM_SQL_ThruNodePool::CM_SQL_ThruNodePool(CM_SQL_ResourceManager* manager, const char* thruNodeName)
    : manager_(manager),
      name_(thruNodeName != nullptr ? thruNodeName : ""),
      hasName_(thruNodeName != nullptr) {
  ok_ = mutex_.OK() && spareMutex_.OK() ? 1 : 0;
}

CM_SQL_ThruNodePool::~CM_SQL_ThruNodePool() = default;

CM_SQL_EngineRequest* CM_SQL_ThruNodePool::getRequest(int type, const char* text) {
  CM_SQL_Request_Set* set = nullptr;
  {
    CMMutexLock hold(mutex_);
    const bool alwaysNew = type == kAlwaysNewSetType;
    if (alwaysNew) type = CMSQLStatements::kNodeStatusSpecific;
    if (!alwaysNew) {
      for (const std::unique_ptr<CM_SQL_Request_Set>& candidate : sets_) {
        if (candidate->getRequestType() == type) {
          set = candidate.get();
          break;
        }
      }
    }
    if (set == nullptr) {
      auto made = std::make_unique<CM_SQL_Request_Set>(type, text, this, kRequestsPerSet);
      if (!made->OK()) return nullptr;
      set = made.get();
      sets_.push_back(std::move(made));
    }
  }
  return set->getRequest();
}

void CM_SQL_ThruNodePool::doneWith(CM_SQL_EngineRequest* request) {
  if (request == nullptr) return;
  if (request->isRequestOpen()) request->Close();
  if (CM_SQL_Request_Set* set = request->getRequestSet()) set->doneWith(request);
}

void CM_SQL_ThruNodePool::startOpen() const {
  if (manager_ != nullptr) manager_->startOpen();
}

void CM_SQL_ThruNodePool::doneOpen() const {
  if (manager_ != nullptr) manager_->doneOpen();
}

const CM_Log* CM_SQL_ThruNodePool::getLog() const {
  return manager_ != nullptr ? manager_->getLog() : nullptr;
}

const CMSQLEngineHandle* CM_SQL_ThruNodePool::getPathHandle() const {
  return manager_ != nullptr ? manager_->getEngineHandle() : nullptr;
}

int CM_SQL_ThruNodePool::isSQLPathOpen() const {
  return manager_ != nullptr ? manager_->isSQLPathOpen() : 0;
}

int CM_SQL_ThruNodePool::sets() const {
  CMMutexLock hold(mutex_);
  return static_cast<int>(sets_.size());
}

bool CM_SQL_ThruNodePool::isFor(const char* thruNodeName) const {
  if (thruNodeName == nullptr || !hasName_) return thruNodeName == nullptr && !hasName_;
  return name_ == thruNodeName;
}

bool CM_SQL_ThruNodePool::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return isFor(static_cast<const CM_SQL_ThruNodePool*>(other)->getThruNodeName());
}

// ---- manager ----

CM_SQL_ResourceManager::CM_SQL_ResourceManager(const char* serverName, const CM_Log* log,
                                               Services services)
    : services_(std::move(services)), trace_(kTraceEntries) {
  if (!poolMutex_.OK()) {
    if (log != nullptr) {
      log->LogError(kInternalErrorMessage, kBadMutexCreate, "BAD_MUTEX_CREATE",
                    "CM_SQL_ResourceManager Constructor",
                    static_cast<int>(poolMutex_.getErrorCode()));
    }
    return;
  }
  log_ = log;
  const std::string single =
      services_.setting ? services_.setting("ZEB_SINGLE_THREAD_SQL", "NO") : std::string("NO");
  singleThreadSQL_ = equalsIgnoringCase(single, "YES") ? 1 : 0;
  if (serverName == nullptr || services_.engine == nullptr) return;
  serverName_ = serverName;
  const std::uint32_t interface = services_.engine->interfaceValue(&pathHandle_);
  const int status = services_.engine->openPath(serverName_.c_str(), interface, &pathHandle_);
  if (status == 0) {
    pathOpen_ = 1;
  } else if (log_ != nullptr) {
    log_->LogError(kInternalErrorMessage, kOpenPathFailed, "SQL_OPENPATH_FAIL",
                   "CM_SQL_ResourceManager Constructor", status);
  }
}

CM_SQL_ResourceManager::~CM_SQL_ResourceManager() {
  if (pathOpen_) services_.engine->release(pathHandle_);
  pathOpen_ = 0;
  serverName_.clear();
  std::vector<std::unique_ptr<CM_SQL_ThruNodePool>> pools;
  {
    CMMutexLock hold(poolMutex_);
    pools.swap(pools_);
  }
}

CMSQLPathFactory CM_SQL_ResourceManager::factory(Services services) {
  return [services](const char* serverInfo, CM_Log* log) -> std::unique_ptr<CMSQLPathPort> {
    return std::make_unique<CM_SQL_ResourceManager>(serverInfo, log, services);
  };
}

CM_SQL_Request* CM_SQL_ResourceManager::getRequest(int requestType, const char* text,
                                                   const char* thruNode) {
  return getEngineRequest(requestType, text, thruNode);
}

CM_SQL_EngineRequest* CM_SQL_ResourceManager::getEngineRequest(int requestType, const char* text,
                                                               const char* thruNode) {
  // A path that never opened has no handle to prepare on.
  if (!pathOpen_) return nullptr;
  // Storage running out on the way is a recoverable 6159 for the caller's frame; the
  // brackets give back whatever mutex was held.
  return runRecoveryScope(
      kUnit, "CM_SQL_ResourceManager::getRequest",
      [&]() -> CM_SQL_EngineRequest* {
        CM_SQL_ThruNodePool* pool = nullptr;
        {
          CMMutexLock hold(poolMutex_);
          for (const std::unique_ptr<CM_SQL_ThruNodePool>& candidate : pools_) {
            if (candidate->isFor(thruNode)) {
              pool = candidate.get();
              break;
            }
          }
          if (pool == nullptr) {
            auto made = std::make_unique<CM_SQL_ThruNodePool>(this, thruNode);
            if (!made->OK()) return nullptr;
            pool = made.get();
            pools_.push_back(std::move(made));
          }
        }
        return pool->getRequest(requestType, text);
      },
      [](const CMException& caught) -> CM_SQL_EngineRequest* {
        passOnFailure(caught);
        return nullptr;
      });
}

void CM_SQL_ResourceManager::doneWith(CM_SQL_Request* request) {
  // Every request this manager lends is one of its engine requests.
  doneWith(static_cast<CM_SQL_EngineRequest*>(request));
}

void CM_SQL_ResourceManager::doneWith(CM_SQL_EngineRequest* request) {
  if (request == nullptr) return;
  runRecoveryScope(
      kUnit, "CM_SQL_ResourceManager::doneWith",
      [&] {
        if (request->isRequestOpen()) request->Close();
        if (CM_SQL_ThruNodePool* pool = request->getThruNodePool()) pool->doneWith(request);
      },
      [](const CMException& caught) { passOnFailure(caught); });
}

void CM_SQL_ResourceManager::startOpen() const {
  if (singleThreadSQL_ && openMutex_.OK()) openMutex_.get();
}

void CM_SQL_ResourceManager::doneOpen() const {
  if (singleThreadSQL_ && openMutex_.OK()) openMutex_.release();
}

int CM_SQL_ResourceManager::isCMSShuttingDown() const {
  return services_.isCMSShuttingDown ? services_.isCMSShuttingDown() : 0;
}

std::string CM_SQL_ResourceManager::diagDump() const {
  trace_.print();
  char line[96];
  std::snprintf(line, sizeof line, "SQL path %s, %i thru-node pools", pathOpen_ ? "open" : "closed",
                pools());
  return line;
}

void CM_SQL_ResourceManager::diagDumpForCurrentThread() const {
  const std::uint32_t threadId = CMThread::getCurrentThreadId();
  trace_.printForThread(&threadId);
}

int CM_SQL_ResourceManager::internalTraceIsActive() const {
  return services_.traceIsActive ? services_.traceIsActive() : 0;
}

void CM_SQL_ResourceManager::newTraceEntry(CM_SQL_InternalTraceEntry* entry) {
  trace_.insert(entry);
}

void CM_SQL_ResourceManager::sleepSeconds(int seconds) const {
  if (services_.sleeper) {
    CMConfigMgrThread::sleep(seconds, services_.sleeper);
  } else {
    CMConfigMgrThread::sleep(seconds);
  }
}

int CM_SQL_ResourceManager::pools() const {
  CMMutexLock hold(poolMutex_);
  return static_cast<int>(pools_.size());
}
