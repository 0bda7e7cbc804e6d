#pragma once
// CMConfigWorkUnit: one thread's database work unit. Items queue the inserts, updates
// and deletes of their records in it and the audit records of their changes; nothing
// reaches the database until the outermost nesting level ends. Each record keeps one
// write: the one that takes the stored record from its state before the unit to its
// state after the last write (see the .cpp). At the outermost level the unit commits
// (hands every write and audit record to the database in one batch) when every level
// succeeded, and backs out (drops them and runs what the writers asked to run on a
// back-out) otherwise. A unit without writes commits nothing, and its audit records
// are dropped unwritten.
// Owned by its thread (foundation/config_mgr_thread.h) and used only by it: no lock.
//
// CMWorkUnitOwner: what a unit needs of the configuration it belongs to. Implementations
// are safe to call from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/thread_work_unit.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/store_port.h"
#include "objectmodel/sym_parm.h"

class CMAuditLogRecord;
class CMDataBaseServices;

class CMWorkUnitOwner {
 public:
  virtual ~CMWorkUnitOwner() = default;

  // The database units commit into; null while there is none.
  virtual CMDataBaseServices* getDataBase() const = 0;
  // Non-zero while the configuration stops because of an error: writes are refused and
  // nothing commits.
  virtual int isQuiescingBecauseOfError() const = 0;
  // Reports a database failure met in `where` (message 41) and stops the configuration
  // (quiesce code 6711).
  virtual void dataBaseError(const char* where) = 0;
  // Runs `commit`, which stores a unit together with the global variables it carries,
  // and when it answers non-zero adds the variables to the configuration's own, with no
  // save of the global attributes in between (such a save would store the set without
  // them while the unit is stored). Answers what `commit` answered.
  virtual int commitGlobalVariables(const CMSymParmSet& variables, const std::function<int()>& commit) {
    return commit();
  }
};

class CMConfigWorkUnit : public CMItemWorkUnit, public CMThreadWorkUnit {
 public:
  // A unit of no configuration: it commits into the database given to leaveLevel and
  // refuses writes only while told so (setStoppingOnError).
  CMConfigWorkUnit();
  // A unit of the configuration: it also refuses writes while the owner stops because of
  // an error, and reports a commit the database refuses to the owner.
  explicit CMConfigWorkUnit(CMWorkUnitOwner* owner);
  CMConfigWorkUnit(const CMConfigWorkUnit&) = delete;
  CMConfigWorkUnit& operator=(const CMConfigWorkUnit&) = delete;
  ~CMConfigWorkUnit() override;

  // Queue a deferred update, insert or delete of the record, merged with an earlier
  // write of the same record. 1 when queued; 0 when the unit is not active (no level
  // open), a level already failed, or the configuration stops because of an error:
  // nothing is queued and no database error is raised for it.
  int insert(CMReturnedDataRecord record) override;
  int update(CMReturnedDataRecord record) override;
  int Delete(CMReturnedDataRecord record) override;
  // Keeps a clone of the record; it is written when the unit commits writes, and only then.
  void saveAuditLogRecord(const CMAuditLogRecord& record) override;
  // Runs when the unit backs out (or its commit fails) instead of committing; lets a
  // writer take back what it assumed stored. Called on the unit's thread.
  void onBackOut(std::function<void()> action) override;
  // A part that can be backed out alone (see CMItemWorkUnit). The global variables the
  // unit carries are not part of it.
  void beginPart() override;
  void backOutPart() override;
  void endPart() override;
  // Global variables that the unit adds (those whose names are not there yet): stored in
  // the step that commits the unit and then added to the configuration's, or dropped
  // with the unit when it backs out (the import's variables, one file one unit).
  void carryGlobalVariables(const CMSymParmSet& variables);
  const CMSymParmSet& getCarriedGlobalVariables() const { return variables_; }
  // Room for `writes` more writes: a writer that knows how many records it will queue
  // (an import) lets the unit's lists grow once instead of step by step.
  void reserve(std::size_t writes);

  // One nesting level deeper.
  void enterLevel() override;
  // Ends one level; success 0 fails the whole unit. Answers 1 when this was the
  // outermost level: the unit then committed into `database` or backed out, is empty,
  // and `result` says how it ended: 0 committed; 6033 backed out (a level failed, or the
  // configuration stops because of an error); 6007 the commit failed (no database, or
  // the database refused it, which the owner is told as a database error). Answers 0 at
  // inner levels and without an open level. The writers' back-out steps are only kept
  // for runBackOutActions, so that the caller can first let go of the unit.
  int endLevel(int success, CMDataBaseServices* database, CMReturnCode& result);
  // endLevel into the owner's database (none without an owner): how its thread ends it.
  int endThreadLevel(int success, CMReturnCode& result) override;
  // Runs the back-out steps kept by the last outermost end, newest first.
  void runBackOutActions() override;
  // endLevel and runBackOutActions in one: 1 when the level ended without a back-out or
  // a failed commit, else 0 (also without an open level).
  int leaveLevel(int success, CMDataBaseServices* database);
  // Drops every write and audit record and keeps the back-out steps for
  // runBackOutActions: the unit of a thread that goes away with the unit still open.
  void abandon() override;
  // Fails the unit: further writes are refused and the outermost level backs out.
  void setFailed() { failed_ = 1; }
  int hasFailed() const { return failed_; }

  // Told by a configuration that has no owner interface: writes are refused while set.
  void setStoppingOnError(int stopping) { stoppingOnError_ = stopping; }

  int getLevel() const { return level_; }
  int isActive() const { return level_ > 0; }
  const std::vector<CMDeferredUpdate>& getPendingWrites() const { return writes_; }
  std::size_t getPendingAuditRecords() const { return auditRecords_.size(); }

 private:
  int queue(CMDeferredUpdate::_Kind kind, CMReturnedDataRecord&& record, const char* operation);
  int isStopping() const;
  CMReturnCode commit(CMDataBaseServices* database);
  // Keeps the back-out steps and empties the unit.
  void backout();
  void clear();

  // The lists' storage, which a thread keeps from one unit for its next (see the .cpp).
  struct Storage;
  struct SpareOwner;
  static thread_local Storage* spare_;
  static thread_local bool threadEnding_;
  // Exchanges the unit's lists with `other`'s.
  void swapStorage(Storage& other);
  void takeSpareStorage();
  void keepStorageAsSpare();

  CMWorkUnitOwner* owner_ = nullptr;
  int level_ = 0;
  int failed_ = 0;
  int stoppingOnError_ = 0;
  std::vector<CMDeferredUpdate> writes_;
  // Per write (same index): the kind of the first write of its record in this unit,
  // which says whether the record was stored before the unit.
  std::vector<CMDeferredUpdate::_Kind> firstKinds_;
  // Where each record's write stands in the writes, so that a unit of many writes (an
  // import) finds a record's earlier write without walking them all. Open addressing
  // over the positions alone: the keys are read from the writes themselves, so adding a
  // write allocates nothing and a unit's end frees two arrays, not a node per write.
  class WriteIndex {
   public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The position of the write of the record with this key; kNone when there is none.
    std::size_t find(const CMDataBaseKey& key, const std::vector<CMDeferredUpdate>& writes) const;
    // Takes up the last of the writes, whose record has no write before it.
    void addLast(const std::vector<CMDeferredUpdate>& writes);
    // Takes out the write at `position` and moves the later ones down by one, as erasing
    // it from the writes does; called while it is still there.
    void dropAt(std::size_t position, const std::vector<CMDeferredUpdate>& writes);
    // Indexes the writes anew.
    void rebuild(const std::vector<CMDeferredUpdate>& writes);
    // Room for `entries` writes in all without growing.
    void reserve(std::size_t entries);
    // Empty; an index of a usual size keeps its arrays for the writes to come.
    void clear();

   private:
    // The key's hash is kept beside its write's position: a probe reads a write only
    // when its hash matches, and growing reads none.
    struct Slot {
      std::uint64_t hash = 0;
      std::size_t held = 0;  // position + 1; 0 marks an empty slot
    };
    static std::uint64_t hashOf(const CMDataBaseKey& key);
    void place(const Slot& slot);
    void put(std::size_t i, const Slot& slot);
    void resize(std::size_t length);

    std::vector<Slot> slots_;
    // Each slot's tag: a probe walks this small array and reads a slot only where the
    // tag matches, so the new records of an import, which match none, are looked up
    // without touching the large one.
    std::vector<std::uint8_t> tags_;
    std::size_t used_ = 0;
  };
  WriteIndex positions_;
  std::vector<std::unique_ptr<CMAuditLogRecord>> auditRecords_;
  CMSymParmSet variables_;
  std::vector<std::function<void()>> backOutActions_;
  std::vector<std::function<void()>> pendingBackOut_;
  // The open part: how much of the unit came before it, and the writes from before it
  // that it changed, each as it was, in order, so that they can be restored newest first.
  struct EarlierWrite {
    std::size_t index;
    CMDeferredUpdate write;
    CMDeferredUpdate::_Kind firstKind;
    bool dropped;  // the part took the write out of the unit
  };
  struct Part {
    bool open = false;
    std::size_t writes = 0;  // writes from before the part still in the unit
    std::size_t auditRecords = 0;
    std::size_t backOutActions = 0;
    int failed = 0;
    std::vector<EarlierWrite> changed;
  };
  Part part_;
};
