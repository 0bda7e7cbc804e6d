#pragma once
// CMLogRecord: one record of the database log, the text "<work-unit id>?<update
// type>?<externalized record>" (update type 0 update, 1 insert, 2 delete). Once parsed,
// the accessors of the base answer for the third field, the record the update writes.
// Type 3 carries instead the audit rows that the unit's commit writes, as hexadecimal
// text, so that recovery can write them when it completes the unit.
// In the file a record is cut into lines of at most 251 characters, each behind a marker
// and ended by "\n". The writer escapes the record first ("\\" for a backslash, "\n",
// "\r" and "\0" for a line feed, a carriage return and a NUL byte) and marks its lines
// "+" when another line of the record follows and "=" on the last, so that every byte
// of a value survives the line format, trailing blanks included. Lines marked "C" and
// " " are of the older form, written without escapes: they are read as they stand, and
// the trailing blanks of such a record are dropped.
// A value used by one thread at a time.
//
// CMDataBaseLogReader: reads a log file back for recovery: physical lines ("\n" or
// "\r\n"), logical records, and the deferred updates and audit rows they stand for.
// Owns its file; one thread.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/deferred_update.h"
#include "database/externalized_data.h"
#include "database/work_unit_id.h"
#include "host/sequential_file.h"
#include "objectmodel/audit_row.h"

class CM_Log;

class CMLogRecord : public CMExternalizedData {
 public:
  // parse: fewer than two "?" in front of the record.
  // Characters of the record on one line.
  static constexpr std::size_t kChunkLength = 251;
  // The update type of a record that carries a unit's audit rows.
  static constexpr int kAuditRows = 3;

  CMLogRecord() = default;
  // The whole logical record, not yet parsed.
  explicit CMLogRecord(const char* text) : CMExternalizedData(text) {}
  // The record of `update` made by the unit `id`.
  CMLogRecord(const CMWorkUnitId& id, const CMDeferredUpdate& update);
  // The record of the audit rows of the unit `id`.
  CMLogRecord(const CMWorkUnitId& id, std::span<const CMLogData> auditRows);
  CMLogRecord(const CMLogRecord&) = default;
  CMLogRecord& operator=(const CMLogRecord&) = default;
  ~CMLogRecord() override = default;

  // Both parse first when the record is not parsed yet, and answer what the parse left
  // (the id also when only the update's record failed to parse).
  CMWorkUnitId getWorkUnitId();
  int getUpdateType();
  // Parses the record now: 0, cmrc::kNotLogRecord or the base's code (both widened). A record
  // of audit rows is cmrc::kNotLogRecord unless its text is whole rows in hexadecimal.
  CMReturnCode parseRecord() { return parse(); }
  // The rows of a parsed record of type kAuditRows; none for any other.
  const std::vector<CMLogData>& getAuditRows() const { return auditRows_; }

  // Appends the record's lines to `out`; an empty record has none.
  void appendLines(std::string& out) const { appendLinesOf(*this, out); }
  // Appends the lines of the record of `update` made by the unit whose id text is
  // `idText` (CMWorkUnitId::getString), as a record made of them would; `head` is room
  // for the record's fields, kept by the caller from one record to the next.
  static void appendLines(std::string_view idText, const CMDeferredUpdate& update, std::string& head,
                          std::string& out);
  // Undoes the escapes of one line's text; false for a text that no writer escaped (a
  // lone or unknown escape).
  static bool unescape(std::string_view text, std::string& out);

 protected:
  CMReturnCode parse() override;

 private:
  static void appendLinesOf(std::string_view text, std::string& out);
  // Appends the id and update type in front of a record's text.
  static void appendPrefix(std::string_view idText, int updateType, std::string& text);

  CMWorkUnitId id_;
  int updateType_ = 0;
  std::vector<CMLogData> auditRows_;
};

class CMDataBaseLogReader {
 public:
  // Its codes: cmrc::kEndOfLog for the end of the file or an empty logical record (bare
  // or widened, as each function says), cmrc::kLogNotOpened when the file cannot be
  // opened and cmrc::kNotLogRecord for a record that no writer made (both widened).
  // The line buffer: the longest line ("C", 251 characters, "\r\n") and the NUL.
  static constexpr int kLineBuffer = 255;

  explicit CMDataBaseLogReader(const CM_Log& messages) : messages_(messages) {}

  // 0, or cmrc::kLogNotOpened (widened) after message 64.
  CMReturnCode open(const std::filesystem::path& path);
  void close() { file_.close(); }

  // One line of at most size - 1 characters, without its "\n" and a "\r" before it: 0,
  // or cmrc::kEndOfLog (bare) when nothing was read.
  unsigned getNextLogicalRecord(char* buffer, int size);
  // The next logical record, unparsed, its escapes undone (an older record loses its
  // trailing blanks): 0, or cmrc::kEndOfLog (widened) at the end of the file, for an empty record and
  // for a record cut off by the end of the file; cmrc::kNotLogRecord for an escape that no
  // writer made.
  CMReturnCode getNextLogImage(CMLogRecord& record);
  // The next logged entry and its unit, an update or the unit's audit rows (the other
  // left empty): 0; cmrc::kEndOfLog (widened); or, for a record that does not parse, names no item
  // or no known update type, or whose last line was cut off, its parse code
  // (cmrc::kNotLogRecord for the last three) with `id` set as far as it was read and both
  // left empty.
  CMReturnCode getNextDeferredUpdate(std::unique_ptr<CMDeferredUpdate>& update, std::vector<CMLogData>& auditRows,
                                     CMWorkUnitId& id);

 private:
  const CM_Log& messages_;
  zebhost::SequentialFile file_;
  bool torn_ = false;  // the line read last had no line end
};
