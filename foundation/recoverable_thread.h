#pragma once
// CMRecoverableThread: the thread object of every thread that runs framework code, both
// the threads the framework starts and the host threads it adopts. It adds the stack of
// recovery frames, registration in the thread table, the failure flag and the internal
// trace table. Frames and trace table belong to the object's own thread and are used
// without locks; dumps read them from the dumping thread.
//
// CMInternalTraceTable: per thread, a ring of the most recent entry and exit records of
// traced functions and a stack of the traced calls open now. Both arrays are made once
// with the table, so recording costs two fixed-size copies and no allocation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/memory_manager.h"
#include "foundation/thread.h"

class CMInternalTraceEntry : public CMMemoryManager {
 public:
  static constexpr int kFileNameSize = 20;       // 19 characters and the NUL
  static constexpr int kFunctionNameSize = 120;  // 119 characters and the NUL

  CMInternalTraceEntry();
  CMInternalTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type, int parm);
  CMInternalTraceEntry(const CMInternalTraceEntry&) = default;
  CMInternalTraceEntry& operator=(const CMInternalTraceEntry&) = default;
  ~CMInternalTraceEntry() override = default;

  const char* getFileName() const { return fileName_; }
  const char* getFunctionName() const { return functionName_; }
  _ZEBInternalTraceType getType() const { return type_; }
  int getParm() const { return parm_; }
  void print() const;

 protected:
  // Copies both names, cut to 19 and 119 characters.
  void setName(const char* unit, const char* function);

 private:
  friend class CMInternalTraceTable;

  char fileName_[kFileNameSize];
  char functionName_[kFunctionNameSize];
  _ZEBInternalTraceType type_ = kZEBTraceEntry;
  int parm_ = 0;
};

class CMStackTraceEntry : public CMInternalTraceEntry {
 public:
  CMStackTraceEntry() = default;
  CMStackTraceEntry(const char* unit, const char* function, int depth);
  CMStackTraceEntry(const CMInternalTraceEntry& entry, int depth) : CMInternalTraceEntry(entry), depth_(depth) {}
  CMStackTraceEntry(const CMStackTraceEntry&) = default;
  CMStackTraceEntry& operator=(const CMStackTraceEntry&) = default;

  // Both names equal; the depth is not compared.
  bool operator==(const CMStackTraceEntry& other) const;
  int getDepth() const { return depth_; }
  void print() const;

 private:
  int depth_ = 0;
};

class CMInternalTraceTable : public CMMemoryManager {
 public:
  explicit CMInternalTraceTable(int entries);
  ~CMInternalTraceTable() override;
  CMInternalTraceTable(const CMInternalTraceTable&) = delete;
  CMInternalTraceTable& operator=(const CMInternalTraceTable&) = delete;

  void newTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type, int parm);
  // The recorded entries once each, oldest first; nothing when none was recorded.
  void print() const;
  // The open calls, innermost first.
  void printStackDump() const;
  // Names of the open call `level` places below the innermost; 0 when there is none.
  int getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const;

  // For dumps and tests.
  int ringSize() const { return static_cast<int>(ringEnd_ - ringBegin_); }
  int stackDepth() const { return static_cast<int>(stackTop_ - stackBegin_); }
  // The recorded entries, oldest first.
  std::vector<CMInternalTraceEntry> entries() const;

 private:
  template <typename Visit>
  void forEachRecorded(Visit visit) const;

  CMInternalTraceEntry* ringBegin_;
  CMInternalTraceEntry* ringEnd_;
  CMInternalTraceEntry* ringNext_;
  int wrapped_ = 0;
  CMStackTraceEntry* stackBegin_;
  CMStackTraceEntry* stackTop_;
  CMStackTraceEntry* stackEnd_;
};

class CMRecoverableThread : public CMThread {
 public:
  // Adopts the calling thread: its id and thread-local slot at once; never started.
  // The thread gets its fault signal stack here (a started one at the start of each run,
  // CMThread::enterNewThread), so that its frames open without asking: processor faults
  // are reported on that stack, and a fault caused by a stack overflow still is.
  CMRecoverableThread();
  CMRecoverableThread(EntryPoint entryPoint, void* argument, int argumentLength);
  CMRecoverableThread(const CMRecoverableThread& other);
  ~CMRecoverableThread() override;

  bool isEqual(const CMCollectable* other) const override;
  int supposedToRegister() const override { return 1; }
  // Counts the new thread in the environment's table from before it runs: see
  // CMThreadTable::expect.
  int start(CMThreadManager* manager) override;
  void callThreadEP() override;
  int threadFailed() const override { return failed_; }
  void diagDump() const override;
  CMRecoverableThread* getRecoverableThread() override { return this; }

  // No frame open, not registered, not marked for deletion.
  virtual int canBeDeleted() const;
  virtual CMThreadRecoveryEnvironmentElement* getCurrentRecoveryElement() const;
  // Marks the object for deletion, frees its locks and drops its internal trace.
  virtual void prepareToDelete();
  virtual int getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const;

  void pushRecoveryEnvironment(const char* unit, const char* function);
  void popRecoveryEnvironment() { recovery_.pop(); }
  void saveTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type, int value);
  void printInternalTrace() const;
  void printStackDump() const;

  bool operator==(const CMRecoverableThread& other) const { return getThreadId() == other.getThreadId(); }

  int getRecoveryDepth() const { return recovery_.depth(); }
  // Frames kept for reuse, open or not.
  int getRecoveryStackSize() const { return recovery_.size(); }
  // The innermost open frame first.
  const CMThreadRecoveryEnvironmentElement* getRecoveryElement(int fromInnermost) const;
  const CMInternalTraceTable* getTraceTable() const { return traceTable_.get(); }
  int isRegistered() const { return registered_; }
  // Counted in the table by its start, not yet listed there.
  bool isExpected() const { return expected_; }
  int isMarkedForDeletion() const { return markedForDeletion_; }

 protected:
  void registerThread() override;
  void deregisterThread() override;
  void createTraceTable();

 private:
  int failed_ = 0;
  CMRecoveryStack recovery_{*this};
  std::unique_ptr<CMInternalTraceTable> traceTable_;
  int registered_ = 0;
  int markedForDeletion_ = 0;
  // Set before the thread is made, cleared by it once listed (or by the start that made
  // none): the two never run at once.
  bool expected_ = false;
};
