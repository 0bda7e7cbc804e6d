/*
 * Gives each thread object its recovery frames, its place in the environment's thread table and an
 * optional record of traced calls. start counts the thread before it exists, registerThread turns
 * that into a listing, and deregisterThread frees the locks and ends it. callThreadEP runs the
 * base entry point inside a recovery scope, so that an exception handed to its handler becomes the
 * failure flag. saveTraceEntry feeds a table with a ring of recent records and a stack of open
 * calls, which the dumps read. That table is made only if the environment has internal tracing on
 * at construction, so its users test for null.
 */
#include "foundation/recoverable_thread.h"

#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/text_utils.h"
#include "foundation/thread_object_hold.h"
#include "host/fault_signals.h"
#include "host/thread_id.h"
#include "host/trace.h"

namespace {

const char kUnit[] = "ZEBCCMTR";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// The object the calling thread holds (foundation/thread_object_hold.h), or null.
constinit thread_local const CMRecoverableThread* heldObject = nullptr;

// Trace tables made while the environment names no size get the usual one.
constexpr int kDefaultTraceSize = 500;

// Compares just the 19 and 119 characters that an entry keeps, so a longer name still matches its
// own shortened copy. Null counts as empty, which is also how setName stores it.
bool sameNames(const CMInternalTraceEntry& entry, const char* unit, const char* function) {
  if (unit == nullptr) unit = "";
  if (function == nullptr) function = "";
  return std::strncmp(entry.getFileName(), unit, CMInternalTraceEntry::kFileNameSize - 1) == 0 &&
         std::strncmp(entry.getFunctionName(), function, CMInternalTraceEntry::kFunctionNameSize - 1) == 0;
}

}  // namespace

// ---- trace entries ----

CMInternalTraceEntry::CMInternalTraceEntry() {
  // The arrays have no default initialiser; without these terminators a fresh entry would hold
  // unreadable names.
  fileName_[0] = '\0';
  functionName_[0] = '\0';
}

CMInternalTraceEntry::CMInternalTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type,
                                           int parm)
    : type_(type), parm_(parm) {
  setName(unit, function);
}

void CMInternalTraceEntry::setName(const char* unit, const char* function) {
  CMCopyText(fileName_, kFileNameSize, unit != nullptr ? unit : "");
  CMCopyText(functionName_, kFunctionNameSize, function != nullptr ? function : "");
}

void CMInternalTraceEntry::print() const {
  // %X takes an unsigned value, hence the cast: a parm of -1 prints as FFFFFFFF.
  zebhost::tracePrintf(kUnit, "Trace Entry: File: %s  Function: %s   Type: %s  Parm: 0X%8X ", fileName_,
                       functionName_, type_ == kZEBTraceExit ? "Exit" : "Entry", static_cast<unsigned>(parm_));
}

CMStackTraceEntry::CMStackTraceEntry(const char* unit, const char* function, int depth)
    : CMInternalTraceEntry(unit, function, kZEBTraceEntry, 0), depth_(depth) {}

bool CMStackTraceEntry::operator==(const CMStackTraceEntry& other) const {
  return std::strcmp(getFileName(), other.getFileName()) == 0 &&
         std::strcmp(getFunctionName(), other.getFunctionName()) == 0;
}

void CMStackTraceEntry::print() const { zebhost::tracePrintf(kUnit, "%3i %s %s", depth_, getFileName(), getFunctionName()); }

// ---- trace table ----

CMInternalTraceTable::CMInternalTraceTable(int entries) {
  // Zero or a negative size becomes 500, so both arrays have at least one element and
  // newTraceEntry can write its first record without a check.
  if (entries <= 0) entries = kDefaultTraceSize;
  ringBegin_ = new CMInternalTraceEntry[static_cast<std::size_t>(entries)];
  ringEnd_ = ringBegin_ + entries;
  ringNext_ = ringBegin_;
  stackBegin_ = new CMStackTraceEntry[static_cast<std::size_t>(entries)];
  stackTop_ = stackBegin_;
  stackEnd_ = stackBegin_ + entries;
}

CMInternalTraceTable::~CMInternalTraceTable() {
  delete[] ringBegin_;
  delete[] stackBegin_;
}

void CMInternalTraceTable::newTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type,
                                         int parm) {
  // ringNext_ is the slot to write next, and once the ring has wrapped it is also the oldest
  // record. With 500 slots, the 501st record replaces the first.
  CMInternalTraceEntry& record = *ringNext_;
  record.setName(unit, function);
  record.type_ = type;
  record.parm_ = parm;
  if (++ringNext_ == ringEnd_) {
    wrapped_ = 1;
    ringNext_ = ringBegin_;
  }
  if (type == kZEBTraceEntry) {
    if (stackTop_ != stackEnd_) {
      *stackTop_ = CMStackTraceEntry(record, static_cast<int>(stackTop_ - stackBegin_));
      ++stackTop_;
    }
    return;
  }
  // An exit closes the open calls down to its own entry; one without an entry empties it.
  while (stackTop_ != stackBegin_) {
    // stackTop_ points one past the innermost call, so it steps down before comparing. With A, B
    // and C open, an exit from B drops C, then B, and leaves A.
    --stackTop_;
    if (sameNames(*stackTop_, unit, function)) break;
  }
}

template <typename Visit>
void CMInternalTraceTable::forEachRecorded(Visit visit) const {
  // After a wrap the oldest record sits at ringNext_, so the walk starts there and then goes on
  // from the beginning. With 4 slots and 6 records, ringNext_ is slot 2: slots 2 and 3 give
  // records 3 and 4, then slots 0 and 1 give 5 and 6. Before a wrap, the slots from ringNext_ on
  // are unwritten and are left out.
  if (wrapped_) {
    for (const CMInternalTraceEntry* e = ringNext_; e != ringEnd_; ++e) visit(*e);
  }
  for (const CMInternalTraceEntry* e = ringBegin_; e != ringNext_; ++e) visit(*e);
}

void CMInternalTraceTable::print() const {
  forEachRecorded([](const CMInternalTraceEntry& e) { e.print(); });
}

std::vector<CMInternalTraceEntry> CMInternalTraceTable::entries() const {
  std::vector<CMInternalTraceEntry> all;
  forEachRecorded([&](const CMInternalTraceEntry& e) { all.push_back(e); });
  return all;
}

void CMInternalTraceTable::printStackDump() const {
  for (const CMStackTraceEntry* e = stackTop_; e != stackBegin_;) (--e)->print();
}

int CMInternalTraceTable::getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const {
  // With three calls open, levels 0 to 2 are valid: level 0 reads stackTop_[-1] and level 2 reads
  // stackTop_[-3], the outermost. On a 0 return both strings keep their old contents.
  if (level < 0 || stackDepth() <= level) return 0;
  const CMStackTraceEntry& e = stackTop_[-1 - level];
  unit = e.getFileName();
  function = e.getFunctionName();
  return 1;
}

// ---- recoverable threads ----

CMRecoverableThread::CMRecoverableThread() {
  setRecoveryStack(&recovery_);
  setThreadId(zebhost::currentThreadId());
  setCurrentThread(this);
  zebhost::ensureFaultSignalStack();
  createTraceTable();
}

CMRecoverableThread::CMRecoverableThread(EntryPoint entryPoint, void* argument, int argumentLength)
    : CMThread(entryPoint, argument, argumentLength) {
  setRecoveryStack(&recovery_);
  createTraceTable();
}

// Only the base part and the failure flag are copied. The copy has its own recovery stack and
// trace table, and starts unregistered, not expected and not marked for deletion.
CMRecoverableThread::CMRecoverableThread(const CMRecoverableThread& other) : CMThread(other), failed_(other.failed_) {
  setRecoveryStack(&recovery_);
  createTraceTable();
}

CMRecoverableThread::~CMRecoverableThread() {
  // The run uses the frames and the trace table until its very end.
  finishAndJoin();
  // Members are destroyed before the base part, so the pointer to recovery_ is withdrawn while
  // recovery_ still exists.
  setRecoveryStack(nullptr);
}

void CMRecoverableThread::createTraceTable() {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env != nullptr && env->isInternalTraceEnabled()) {
    traceTable_ = std::make_unique<CMInternalTraceTable>(env->internalTraceSize());
  }
}

bool CMRecoverableThread::isEqual(const CMCollectable* other) const {
  const auto* thread = dynamic_cast<const CMRecoverableThread*>(other);
  // dynamic_cast gives null both for a null argument and for an object that is no recoverable
  // thread, so either compares unequal.
  return thread != nullptr && thread->getThreadId() == getThreadId();
}

int CMRecoverableThread::start(CMThreadManager* manager) {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env != nullptr) {
    // Must come before CMThread::start: the new thread may reach registerThread before that call
    // returns, and setting expected_ afterwards would undo its clearing.
    env->threadStarting();
    expected_ = true;
  }
  const int started = CMThread::start(manager);
  // No thread was made to register itself, so the count taken above is given back here.
  if (!started && expected_) {
    expected_ = false;
    env->threadNotStarted();
  }
  return started;
}

void CMRecoverableThread::registerThread() {
  CMTraceScope trace(kTrace, "CMRecoverableThread::registerThread", kTraceLevelPrivate);
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  env->registerThread(this);
  expected_ = false;
  registered_ = 1;
}

void CMRecoverableThread::deregisterThread() {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  {
    // Closed before the thread leaves the table: its exit record is written through the
    // environment, which a shutdown may delete as soon as the table is empty.
    CMTraceScope trace(kTrace, "CMRecoverableThread::deregisterThread", kTraceLevelPrivate);
    freeAllLocks();
  }
  env->deregisterThread(this);
  // Touches only this object, because the environment may be gone once the thread has left the
  // table.
  registered_ = 0;
}

void CMRecoverableThread::callThreadEP() {
  CMTraceScope trace(kTrace, "CMRecoverableThread::callThreadEP", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "CMRecoverableThread::callThreadEP",
      [this] {
        // The qualified name selects the base version; a plain call would come back to this
        // override and recurse.
        CMThread::callThreadEP();
        return 0;
      },
      [this](const CMException&) {
        // Makes threadFailed answer 1. Nothing in this class resets it, so the failure outlasts
        // the run.
        failed_ = 1;
        return 0;
      });
}

int CMRecoverableThread::canBeDeleted() const {
  // heldObject is thread-local, so the last test sees only a hold by the calling thread.
  return recovery_.depth() == 0 && !registered_ && !markedForDeletion_ && heldObject != this;
}

// A thread has room for one held object: a second hold replaces the first, and the release clears
// whichever is there.
void cmHoldThreadObject(const CMRecoverableThread* thread) { heldObject = thread; }

void cmReleaseThreadObject() { heldObject = nullptr; }

// The null test matters: with nothing held, heldObject is null too and would otherwise equal a
// null argument.
bool cmHoldsThreadObject(const CMRecoverableThread* thread) { return thread != nullptr && heldObject == thread; }

CMThreadRecoveryEnvironmentElement* CMRecoverableThread::getCurrentRecoveryElement() const {
  return recovery_.frame(0);
}

const CMThreadRecoveryEnvironmentElement* CMRecoverableThread::getRecoveryElement(int fromInnermost) const {
  return recovery_.frame(fromInnermost);
}

void CMRecoverableThread::prepareToDelete() {
  markedForDeletion_ = 1;
  freeAllLocks();
  // From here on saveTraceEntry and the trace dumps do nothing, and name lookups answer 0.
  traceTable_.reset();
}

int CMRecoverableThread::getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const {
  return traceTable_ ? traceTable_->getSourceFileAndFunctionName(unit, function, level) : 0;
}

void CMRecoverableThread::pushRecoveryEnvironment(const char* unit, const char* function) {
  // Tries to reopen a frame kept from an earlier scope; push runs only when pushKept could not
  // serve the request.
  if (recovery_.pushKept(unit, function)) return;
  recovery_.push(unit, function);
}

void CMRecoverableThread::saveTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type,
                                         int value) {
  if (traceTable_) traceTable_->newTraceEntry(unit, function, type, value);
}

void CMRecoverableThread::printInternalTrace() const {
  if (!traceTable_) return;
  zebhost::tracePrintf(kUnit, "   Internal Trace for thread id %i follows", static_cast<int>(getThreadId()));
  traceTable_->print();
}

void CMRecoverableThread::printStackDump() const {
  if (!traceTable_) return;
  zebhost::tracePrintf(kUnit, "   Stack dump for thread id %i follows", static_cast<int>(getThreadId()));
  traceTable_->printStackDump();
}

void CMRecoverableThread::diagDump() const {
  CMTraceScope trace(kTrace, "CMRecoverableThread::diagDump", kTraceLevelPrivate);
  CMThread::diagDump();
  // Another thread's frames and trace stack change under the dump (they may even grow
  // into new storage), so only the calling thread lists its own.
  if (!isThisCurrentThread()) {
    zebhost::tracePrintf(kUnit, "   Recovery stack of a running thread not listed");
    return;
  }
  zebhost::tracePrintf(kUnit, "   Recovery stack follows");
  // Index 0 is the innermost frame, so the list runs outwards.
  for (int i = 0; i < recovery_.depth(); ++i) {
    const CMThreadRecoveryEnvironmentElement* frame = getRecoveryElement(i);
    if (frame == nullptr) break;
    // A frame may carry null names, and passing null to %s is undefined, so they print as empty
    // text.
    zebhost::tracePrintf(kUnit, "%s %s", frame->getUnit() ? frame->getUnit() : "",
                         frame->getFunction() ? frame->getFunction() : "");
  }
  printStackDump();
}
