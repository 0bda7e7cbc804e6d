#pragma once
// The records of the three keyed files of the older layout, read once when a new data
// file is set up from them. The old data file holds data-file records byte for byte
// (CMDataFileRecord, keyed by parent and handle only); the work-unit file says how far
// each unit got; the log file holds, per unit and log sequence, the data record a unit
// added or deleted, so that an unfinished unit can be undone. 32-bit numbers are
// little-endian. Plain values.

#include <cstdint>

#include "database/keyed_record_layout.h"

class CMOldWorkUnitRecord {
 public:
  static constexpr int kSize = 8;
  static constexpr int kKeySize = 4;

  // What the conversion does with a unit's logged changes.
  enum _Action {
    kUndoLog = 0,    // states 0 and 2: the unit did not finish, its changes are undone
    kDropLog = 1,    // state 1: the unit finished, its changes stay and its log goes
    kBadState = 2,   // any other state: the conversion fails
  };

  explicit CMOldWorkUnitRecord(const unsigned char* bytes);

  std::int32_t getNumber() const { return number_; }
  std::uint32_t getState() const { return state_; }
  // A negative number ends the walk of the file.
  bool endsWalk() const { return number_ < 0; }
  _Action getAction() const;

 private:
  std::int32_t number_;
  std::uint32_t state_;
};

class CMOldLogRecord {
 public:
  static constexpr int kSize = 12 + CMDataFileRecord::kSize;
  static constexpr int kKeySize = 8;

  // What undoing the logged change does to the old data file.
  enum _Undo {
    kDeleteRecord = 0,   // operation 0: the unit had added the record
    kRestoreRecord = 1,  // operation 1: the unit had deleted it
    kLeave = 2,          // any other operation: the log record stays
  };

  explicit CMOldLogRecord(const unsigned char* bytes);

  std::int32_t getNumber() const { return number_; }
  std::uint32_t getSequence() const { return sequence_; }
  std::uint32_t getOperation() const { return operation_; }
  const CMDataFileRecord& getDataRecord() const { return data_; }
  // Whether the record belongs to unit `number` of a walk that starts at (number, 0).
  bool belongsTo(std::int32_t number) const { return number_ == number && number_ >= 0; }
  _Undo getUndo() const;

 private:
  std::int32_t number_;
  std::uint32_t sequence_;
  std::uint32_t operation_;
  CMDataFileRecord data_;
};
