#pragma once
// The host SQL path of one configuration and its pools of prepared requests.
//
// CM_SQL_ResourceManager: made by the configuration while it starts (through
// factory()) and deleted while it quiesces. Opens the one path to the host's SQL
// engine, owns a pool per thru node, and keeps the SQL trace (200 entries). Its pool
// mutex guards the pool list; its open mutex serialises every statement open of the
// process when "ZEB_SINGLE_THREAD_SQL" is YES. Safe from any thread.
//
// CM_SQL_ThruNodePool: the request sets of one thru node (null name: the host's own
// node), one set per request type; owned by the manager, guarded by its own mutex.
//
// CM_SQL_Request_Set: at most five requests of one type, lent to one borrower at a time;
// a borrower finding all five lent waits on an event of its own, the oldest waiter
// woken first by a return. One woken waiter is on its way at a time: returns made
// meanwhile wake no one, and that waiter, once it has looked, wakes the next while a
// request is left; a waiter that finds every request taken again keeps its place.
// Owned by its pool; its mutex guards the requests and the waiters.
//
// None of the three mutexes is held while another is taken, while a caller waits or
// while a statement runs.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/sql_engine_request.h"
#include "agents/sql_trace.h"
#include "foundation/collectable.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/mutex.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_thread_dump_port.h"

class CM_Log;
class CM_SQL_ThruNodePool;
class CM_SQL_ResourceManager;

class CM_SQL_Request_Set : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32752;

  // `text` is the statement; the pool's thru-node name replaces its first "@".
  CM_SQL_Request_Set(int type, const char* text, CM_SQL_ThruNodePool* pool, int maximum);
  // Wakes every waiter (each then gets null) and deletes the requests.
  ~CM_SQL_Request_Set() override;
  CM_SQL_Request_Set(const CM_SQL_Request_Set&) = delete;
  CM_SQL_Request_Set& operator=(const CM_SQL_Request_Set&) = delete;

  // A free request, marked in use with its markers cleared; a new one while the set has
  // room; else waits for a return. Null when the set is not usable, a new request
  // cannot be made in the engine, or the set goes away while the caller waits.
  CM_SQL_EngineRequest* getRequest();
  // Takes a request back: deletes it when it may not be reused, then wakes the oldest
  // waiter unless a woken one is still on its way.
  void doneWith(CM_SQL_EngineRequest* request);

  const char* getThruNodeName() const;
  CM_SQL_ThruNodePool* getThruNodePool() const { return pool_; }
  int OK() const { return ok_; }
  int getRequestType() const { return type_; }
  // The statement as the set's requests are prepared from it.
  const std::string& getText() const { return text_; }
  // Requests held, and callers waiting (for dumps and tests).
  int requests() const;
  int waiting() const;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Sets are equal when their request types are.
  bool isEqual(const CMCollectable* other) const override;

 private:
  // One caller waiting: shared with the set's queue so that the event outlives the post
  // of whoever wakes it, and told whether the set went away meanwhile.
  struct Waiter;

  // The oldest waiter, taken from the queue and counted as on its way, when none is on
  // its way and a request is free or may be made; else null. Under the mutex.
  std::shared_ptr<Waiter> wakeableLocked();

  mutable CMMutex mutex_;
  std::vector<std::unique_ptr<CM_SQL_EngineRequest>> requests_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  // Waiters woken and not yet back under the mutex.
  int woken_ = 0;
  const int type_;
  CM_SQL_ThruNodePool* const pool_;
  const int maximum_;
  std::string text_;
  int ok_ = 0;
};

class CM_SQL_ThruNodePool : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32744;
  // Requests per set.
  static constexpr int kRequestsPerSet = 5;
  // Asked for, this type makes a new set of type 1 every time.
  static constexpr int kAlwaysNewSetType = 666;

  CM_SQL_ThruNodePool(CM_SQL_ResourceManager* manager, const char* thruNodeName);
  ~CM_SQL_ThruNodePool() override;
  CM_SQL_ThruNodePool(const CM_SQL_ThruNodePool&) = delete;
  CM_SQL_ThruNodePool& operator=(const CM_SQL_ThruNodePool&) = delete;

  // A request of the set of that type, made with `text` when the set is new.
  CM_SQL_EngineRequest* getRequest(int type, const char* text);
  // Closes the statement when open and gives the request back to its set.
  void doneWith(CM_SQL_EngineRequest* request);

  void startOpen() const;
  void doneOpen() const;
  const CM_Log* getLog() const;
  const CMSQLEngineHandle* getPathHandle() const;
  int isSQLPathOpen() const;
  const char* getThruNodeName() const { return hasName_ ? name_.c_str() : nullptr; }
  CM_SQL_ResourceManager* getManager() const { return manager_; }
  int OK() const { return ok_; }
  // Sets held (for dumps and tests).
  int sets() const;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Pools are equal when both names are null or both are the same text.
  bool isEqual(const CMCollectable* other) const override;
  bool isFor(const char* thruNodeName) const;

 private:
  mutable CMMutex mutex_;
  // Made and never taken; the pool's OK flag counts it.
  CMMutex spareMutex_;
  std::vector<std::unique_ptr<CM_SQL_Request_Set>> sets_;
  CM_SQL_ResourceManager* const manager_;
  std::string name_;
  bool hasName_;
  int ok_;
};

class CM_SQL_ResourceManager : public CMMemoryManager, public CMSQLPathPort, public CMSQLThreadDumpPort {
 public:
  static constexpr int kTraceEntries = 200;

  // What the manager asks of its configuration and host; each may be empty.
  struct Services {
    // Whether the host server is shutting down (no open is started then).
    std::function<int()> isCMSShuttingDown;
    // Whether the SQL component trace records opens and fetches.
    std::function<int()> traceIsActive;
    // The host's value of a setting, else the default.
    std::function<std::string(const char* name, const char* defaultValue)> setting;
    // How a fetch that finds its row not ready waits a second (the thread's pause).
    CMConfigMgrThread::Sleeper sleeper;
    // The engine the path opens on.
    CMSQLEngine* engine = nullptr;
  };

  // Reads "ZEB_SINGLE_THREAD_SQL" and opens the path on the named server; without a
  // name, or when the engine refuses, the path stays closed (message 4 for a refusal).
  CM_SQL_ResourceManager(const char* serverName, const CM_Log* log, Services services);
  // Releases the path, then deletes every pool; requests deleted then make no engine call.
  ~CM_SQL_ResourceManager() override;
  CM_SQL_ResourceManager(const CM_SQL_ResourceManager&) = delete;
  CM_SQL_ResourceManager& operator=(const CM_SQL_ResourceManager&) = delete;

  // The path the configuration opens: a manager with these services.
  static CMSQLPathFactory factory(Services services);

  // CMSQLPathPort. A closed path lends no request.
  int isPathOpen() const override { return pathOpen_; }
  void* getPathHandle() const override {
    return pathOpen_ ? const_cast<CMSQLEngineHandle*>(&pathHandle_) : nullptr;
  }
  CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) override;
  void doneWith(CM_SQL_Request* request) override;
  // Prints the whole SQL trace to the host trace; answers a line on the path and pools.
  std::string diagDump() const override;

  // The borrowing road with the engine-backed type, for callers inside this folder.
  CM_SQL_EngineRequest* getEngineRequest(int requestType, const char* text, const char* thruNode);
  void doneWith(CM_SQL_EngineRequest* request);

  void startOpen() const;
  void doneOpen() const;
  int isCMSShuttingDown() const;
  // CMSQLThreadDumpPort: prints the calling thread's entries of the SQL trace.
  void diagDumpForCurrentThread() const override;
  int internalTraceIsActive() const;
  // The trace owns the entry from then on.
  void newTraceEntry(CM_SQL_InternalTraceEntry* entry);
  void sleepSeconds(int seconds) const;

  const CM_Log* getLog() const { return log_; }
  const CMSQLEngineHandle* getEngineHandle() const { return &pathHandle_; }
  CMSQLEngine* getEngine() const { return services_.engine; }
  int isSQLPathOpen() const { return pathOpen_; }
  int isSingleThreadSQL() const { return singleThreadSQL_; }
  // Whether the calling thread holds the open mutex (inside a serialised open).
  bool openMutexHeld() const { return openMutex_.heldByCurrentThread(); }
  const CM_SQL_InternalTraceTable& trace() const { return trace_; }
  // Pools held (for dumps and tests).
  int pools() const;

 private:
  mutable CMMutex poolMutex_;
  mutable CMMutex openMutex_;
  std::vector<std::unique_ptr<CM_SQL_ThruNodePool>> pools_;
  const CM_Log* log_ = nullptr;
  Services services_;
  std::string serverName_;
  CMSQLEngineHandle pathHandle_{};
  int pathOpen_ = 0;
  int singleThreadSQL_ = 0;
  CM_SQL_InternalTraceTable trace_;
};
