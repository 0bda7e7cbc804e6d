/*
 * Decodes work-unit and log records from raw bytes at fixed offsets and maps their stored codes to
 * what the conversion does, with a separate answer for unknown codes.
 */
#include "database/old_keyed_records.h"

using Word = CMKeyedRecordLayout;

CMOldWorkUnitRecord::CMOldWorkUnitRecord(const unsigned char* bytes)
    : number_(static_cast<std::int32_t>(Word::readWord(bytes))), state_(Word::readWord(bytes + 4)) {}

CMOldWorkUnitRecord::_Action CMOldWorkUnitRecord::getAction() const {
  switch (state_) {
    case 0:
    case 2:
      return kUndoLog;
    case 1:
      return kDropLog;
    default:
      return kBadState;
  }
}

// The data record follows three 4-byte words, so `bytes` must hold all kSize bytes.
CMOldLogRecord::CMOldLogRecord(const unsigned char* bytes)
    : number_(static_cast<std::int32_t>(Word::readWord(bytes))),
      sequence_(Word::readWord(bytes + 4)),
      operation_(Word::readWord(bytes + 8)),
      data_(bytes + 12) {}

CMOldLogRecord::_Undo CMOldLogRecord::getUndo() const {
  switch (operation_) {
    case 0:
      return kDeleteRecord;
    case 1:
      return kRestoreRecord;
    default:
      return kLeave;
  }
}
